// SPDX-License-Identifier: BSD-2-Clause
// The little HTTP/1.1 that `quastro web` speaks: a request's head read from
// the bytes a browser sent, the rule on its Host header, and a response's
// head. Requests have no body here (GET and HEAD only); every response
// closes its connection but an event stream, which stays open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quastro {

struct HttpRequest {
  std::string method;   // as sent: "GET", "HEAD", ...
  std::string target;   // "/history?span=24h"
  std::string path;     // "/history"
  std::string query;    // "span=24h"
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

enum class HttpParse {
  kIncomplete,  // the head has not ended yet
  kDone,        // a whole head, in `request`
  kBad,         // no request (400)
  kTooLarge,    // a head longer than kLongestHttpHead (431)
};

// The longest request head taken.
inline constexpr std::size_t kLongestHttpHead = 8192;

// Reads the head at the start of `bytes` (up to the blank line).
HttpParse ParseHttpRequest(std::string_view bytes, HttpRequest& request);

// The value of header `name` (lower case), "" when there is none.
std::string HeaderValue(const HttpRequest& request, std::string_view name);
// The value of `name` in a query (name=value&...), "" when it is not there.
std::string QueryValue(std::string_view query, std::string_view name);

// Whether a request with this Host header may be answered by a server that
// listens at `address` (numeric, IPv6 without brackets) and `port`: the
// host must be that address, localhost, 127.0.0.1, [::1] or one of
// `allowedNames`, each with the port (which may be left out only for port
// 80). Letter case does not count. Without the rule a name that some DNS
// server points at this machine would let a foreign page read ours.
bool HostAllowed(std::string_view host, std::string_view address, int port,
                 const std::vector<std::string>& allowedNames);

// True for an address of the loopback (127.0.0.0/8, ::1).
bool LoopbackAddress(std::string_view address);

// The reason phrase of a status code.
const char* ReasonPhrase(int status);
// A response head: the status line, Content-Type, Content-Length (none
// when `length` is npos), the headers every answer carries (no caching, no
// framing by other sites, no sniffing), `extra` (whole lines with their
// CR LF), and the blank line.
std::string ResponseHead(int status, std::string_view contentType, std::size_t length,
                         std::string_view extra = "");

}  // namespace quastro
