// SPDX-License-Identifier: BSD-2-Clause
// The HTTP server of `quastro web`: a TCP listener (LocalSockets::
// networkListen) and its connections, served from inside every wait of the
// program (a StreamService, as the keeper's watchers are): no thread, no
// pool. It never waits itself: it takes the sockets and the clock alone.
// A request is answered by the handler and its connection closed once the
// answer is sent; an event stream (server-sent events) stays open and gets
// every event broadcast().
//
// The rules, before the handler sees a request: GET and HEAD only (405);
// a Host header that names this server (HostAllowed, else 421); a head of
// at most kLongestHttpHead bytes (431), read within kRequestWait (408).
// At most kMostEventStreams event streams at once (one more: 503), at most
// kMostConnections connections in all (one more is closed at once). Every
// send is non-blocking: what a socket does not take waits in that
// connection's queue, and an event stream that falls kMostQueued bytes
// behind is dropped, the others going on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "web/http.h"

namespace quastro {

// What the handler answers.
struct WebResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string extraHeaders;  // whole lines, each with its CR LF
  // An event stream: the head, then `body` as its first events, and the
  // connection stays open for broadcast().
  bool eventStream = false;
};
using WebHandler = std::function<WebResponse(const HttpRequest&)>;

class HttpServer final : public StreamService {
 public:
  static constexpr std::size_t kMostEventStreams = 16;
  static constexpr std::size_t kMostConnections = 64;
  static constexpr std::size_t kMostQueued = 256 * 1024;
  static constexpr std::chrono::seconds kRequestWait{10};
  // A comment line on every event stream this often: a browser gone
  // without a word is found out, and no proxy closes an idle stream.
  static constexpr std::chrono::seconds kKeepAliveEvery{15};
  // How soon a send is tried again while a queue holds bytes.
  static constexpr std::chrono::milliseconds kRetryEvery{20};

  HttpServer(LocalSockets& sockets, Clock& clock) : sockets_(sockets), clock_(clock) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens at `address` and `port`; the Host rule takes `allowedNames`
  // besides the names of the loopback.
  PlatformError listen(const std::string& address, int port, std::vector<std::string> allowedNames);
  void setHandler(WebHandler handler) { handler_ = std::move(handler); }

  // Queues `event` (whole event lines, with the blank line that ends it) to
  // every event stream, sending what each takes now.
  void broadcast(std::string_view event);

  // One pass without waiting: takes new connections, reads and answers
  // requests, sends what the queues hold, closes what is done or late.
  void service();
  std::size_t eventStreams() const;
  std::size_t connections() const { return connections_.size(); }
  // Event streams dropped for falling behind, since the start.
  std::size_t dropped() const { return dropped_; }

  std::vector<StreamId> servedStreams() const override;
  void serveStreams() override { service(); }
  MonoTime serviceDue() const override;

 private:
  struct Connection {
    StreamId stream = kNoStream;
    std::string received;
    std::string queued;
    bool answered = false;    // the answer is queued: close once it is sent
    bool eventStream = false;
    bool gone = false;
    MonoTime deadline = kForever;  // the request, or the answer, by then
    MonoTime keepAliveAt = kForever;
  };
  void accept();
  void read(Connection& c);
  void drain(Connection& c);
  void answer(Connection& c, const HttpRequest& request);
  void refuse(Connection& c, int status, std::string_view extra = "");
  void queue(Connection& c, std::string_view bytes);
  void send(Connection& c);
  void close(Connection& c);

  LocalSockets& sockets_;
  Clock& clock_;
  StreamId listener_ = kNoStream;
  std::string address_;
  int port_ = 0;
  std::vector<std::string> allowedNames_;
  WebHandler handler_;
  std::vector<Connection> connections_;
  std::size_t dropped_ = 0;
  bool inService_ = false;  // connections_ is being walked: nothing removed
};

}  // namespace quastro
