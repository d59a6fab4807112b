// SPDX-License-Identifier: BSD-2-Clause
#include "web/http.h"

#include <algorithm>
#include <cctype>

namespace quastro {

namespace {

// Turns the bytes a client sent into an HttpRequest, judges its Host header and writes response
// heads, all as plain functions that keep no state between calls. ParseHttpRequest is given
// everything received so far and starts again from the first byte on each call, so a caller adds
// bytes and calls again while it says kIncomplete. It stores header names in lower case, which
// HeaderValue relies on. HostAllowed then takes the Host value, and ResponseHead writes the head
// that goes before a body.
std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives a view into `text`, not a copy, so the result lives no longer than the bytes it was given.
// Text of blanks alone comes out empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The test for a method or a header name: at least one character, and no control, blank, separator
// or byte outside ASCII. "Host" passes; "Host " with a blank before the colon does not.
bool Token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

HttpParse ParseHttpRequest(std::string_view bytes, HttpRequest& request) {
  // Blank lines before a request are passed over, as RFC 9112 allows.
  std::size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == '\r' && bytes[start + 1] == '\n') start += 2;
  // The head ends at a blank line; a bare LF is taken for CR LF too (some
  // tools send it).
  const std::size_t headEnd = std::min(bytes.find("\r\n\r\n", start), bytes.find("\n\n", start));
  // npos is the largest size_t, so the minimum above is whichever end was found, and npos only
  // when both are missing. Without an end, more bytes may still help up to the limit, but not
  // beyond it.
  if (headEnd == std::string_view::npos)
    return bytes.size() > kLongestHttpHead ? HttpParse::kTooLarge : HttpParse::kIncomplete;
  // Counted from the start of `bytes`, so blank lines passed over count towards the limit too.
  if (headEnd > kLongestHttpHead) return HttpParse::kTooLarge;
  std::string_view head = bytes.substr(start, headEnd - start);

  // Cleared only once a whole head is there: kIncomplete and kTooLarge leave the caller's request
  // as it was, while kBad may leave it partly filled.
  request = HttpRequest{};
  bool first = true;
  while (!head.empty()) {
    std::size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    // The last line has no LF, as the head was cut before the blank line; it leaves `head` empty,
    // which ends the loop.
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The CR of the line end is gone by now, so one found here stands inside the line; neither it
    // nor a NUL may reach a stored value.
    for (char c : line)
      if (c == '\0' || c == '\r') return HttpParse::kBad;
    if (first) {
      first = false;
      const std::size_t a = line.find(' ');
      // A missing first blank carries npos over to b, so the one test below catches none, one, or
      // more than two blanks.
      const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
        return HttpParse::kBad;
      request.method = std::string(line.substr(0, a));
      request.target = std::string(line.substr(a + 1, b - a - 1));
      request.version = std::string(line.substr(b + 1));
      if (!Token(request.method) || request.target.empty() ||
          (request.version != "HTTP/1.1" && request.version != "HTTP/1.0"))
        return HttpParse::kBad;
      // The first "?" divides: "/a?b?c" gives the path "/a" and the query "b?c". Nothing is
      // percent-decoded.
      const std::size_t q = request.target.find('?');
      request.path = request.target.substr(0, q);
      request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
      continue;
    }
    // Obsolete line folding is refused, as RFC 9112 allows.
    if (line.front() == ' ' || line.front() == '\t') return HttpParse::kBad;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !Token(line.substr(0, colon))) return HttpParse::kBad;
    request.headers.emplace_back(Lower(line.substr(0, colon)),
                                 std::string(TrimBlanks(line.substr(colon + 1))));
  }
  // No request line was seen, as with "\n\n" alone, where the head is empty.
  if (first) return HttpParse::kBad;
  // More than one Host header is refused: which one counts is not clear.
  int hosts = 0;
  // Each match adds 1. Names are in lower case already, so "Host" and "HOST" count as two. None at
  // all passes here; HostAllowed refuses the empty value.
  for (const auto& [name, value] : request.headers) hosts += name == "host";
  if (hosts > 1) return HttpParse::kBad;
  return HttpParse::kDone;
}

// The first header of that name counts. `name` is compared as given, so capitals in it never
// match.
std::string HeaderValue(const HttpRequest& request, std::string_view name) {
  for (const auto& [n, value] : request.headers)
    if (n == name) return value;
  return "";
}

// The first match counts and is returned undecoded: in "a=1&a=2" the value of a is "1", and
// "a=b=c" gives "b=c". A name without "=" gives "", the same as a missing one.
std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

bool LoopbackAddress(std::string_view address) {
  return address.substr(0, 4) == "127." || address == "::1";
}

bool HostAllowed(std::string_view host, std::string_view address, int port,
                 const std::vector<std::string>& allowedNames) {
  const std::string h = Lower(TrimBlanks(host));
  // A request without a Host header ends here, HTTP/1.0 or not.
  if (h.empty()) return false;
  // The name and the port: "[::1]:7386", "localhost:7386", "localhost".
  std::string name = h, portText;
  // An IPv6 address has colons of its own, so only one after the "]" starts the port. The brackets
  // stay part of the name.
  if (h.front() == '[') {
    const std::size_t close = h.find(']');
    if (close == std::string::npos) return false;
    name = h.substr(0, close + 1);
    const std::string rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
      name = h.substr(0, colon);
      portText = h.substr(colon + 1);
    }
  }
  // A colon with nothing after it, "localhost:", is not taken for a port left out.
  if (portText.empty() && h.find(':') != std::string::npos && h.front() != '[') return false;
  if (portText.empty()) {
    if (port != 80) return false;
  } else if (portText != std::to_string(port)) {
    return false;
  }
  std::string listen = Lower(address);
  // The listening address comes without brackets, the name has them: "::1" becomes "[::1]" to
  // compare equal.
  if (listen.find(':') != std::string::npos) {
    listen.insert(listen.begin(), '[');
    listen += ']';
  }
  if (name == listen || name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  // The port is already off the name, so an entry written with one, "box:7386", matches nothing.
  for (const std::string& allowed : allowedNames)
    if (name == Lower(allowed)) return true;
  return false;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string ResponseHead(int status, std::string_view contentType, std::size_t length,
                         std::string_view extra) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  if (!contentType.empty()) head += "Content-Type: " + std::string(contentType) + "\r\n";
  // Without a length the client reads until the connection closes, which is what an event stream
  // needs.
  if (length != std::string::npos) head += "Content-Length: " + std::to_string(length) + "\r\n";
  // The policy starts from nothing and opens single kinds: a page may use inline script and style,
  // data: images and connections to its own origin. A page that loads a script from a file needs a
  // change here.
  head +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'\r\n";
  // Each line in `extra` must bring its CR LF; otherwise the one added next would only end that
  // line, and the head would have no blank line.
  head += extra;
  head += "\r\n";
  return head;
}

}  // namespace quastro
