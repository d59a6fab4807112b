// SPDX-License-Identifier: BSD-2-Clause
#include "web/http_server.h"

#include <algorithm>

namespace quastro {

// Serves HTTP in short passes that the program's waits call for, using servedStreams() and
// serviceDue() to know when. A pass in service() accepts connections, then takes each through
// read(), answer() or refuse(), which only put bytes in its queue; send() moves them to the socket
// and close() marks the connection gone. Gone connections stay in connections_ until the walk is
// over, because the methods hold references into that vector. The destructor closes what is still
// open.
HttpServer::~HttpServer() {
  for (Connection& c : connections_) sockets_.streamClose(c.stream);
  if (listener_ != kNoStream) sockets_.streamClose(listener_);
}

PlatformError HttpServer::listen(const std::string& address, int port,
                                 std::vector<std::string> allowedNames) {
  // The members are set only after the socket is open, so a failed call changes nothing. The
  // address and port are kept for the Host rule in answer().
  const StreamOpened opened = sockets_.networkListen(address, port);
  if (opened.error.failed()) return opened.error;
  listener_ = opened.id;
  address_ = address;
  port_ = port;
  allowedNames_ = std::move(allowedNames);
  return {};
}

std::vector<StreamId> HttpServer::servedStreams() const {
  std::vector<StreamId> streams;
  if (listener_ != kNoStream) streams.push_back(listener_);
  for (const Connection& c : connections_) streams.push_back(c.stream);
  return streams;
}

// The earliest moment at which a pass has work even if no socket stirs; kForever when there is
// none. A queue that still holds bytes brings it to 20 ms from now, however far off the deadline
// is.
MonoTime HttpServer::serviceDue() const {
  MonoTime due = kForever;
  const MonoTime now = clock_.now();
  for (const Connection& c : connections_) {
    due = std::min({due, c.deadline, c.keepAliveAt});
    if (!c.queued.empty()) due = std::min(due, now + kRetryEvery);
  }
  return due;
}

// A stream closed during the current pass still counts until it is erased at the end.
std::size_t HttpServer::eventStreams() const {
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                [](const Connection& c) { return c.eventStream; }));
}

void HttpServer::accept() {
  if (listener_ == kNoStream) return;
  for (;;) {
    const StreamOpened opened = sockets_.streamAccept(listener_);
    if (opened.error.failed() || opened.id == kNoStream) return;
    // Taken and closed rather than left waiting: a pending connection would keep the listener
    // readable and wake every wait.
    if (connections_.size() >= kMostConnections) {
      sockets_.streamClose(opened.id);
      continue;
    }
    Connection c;
    c.stream = opened.id;
    // Runs from the accept, and read() never extends it, so a request that trickles in gets no
    // more time than a silent one.
    c.deadline = clock_.now() + kRequestWait;
    connections_.push_back(std::move(c));
  }
}

void HttpServer::service() {
  // The handler runs inside this walk and may call broadcast(), which must then not erase from the
  // vector.
  inService_ = true;
  // Before the walk, since adding to the vector could move the connections it refers to. A new
  // connection is read in this same pass.
  accept();
  const MonoTime now = clock_.now();
  // By index: an answer may not add connections, but the vector is not
  // touched while one is referred to either way.
  for (Connection& c : connections_) {
    // A broadcast() from an earlier connection's handler may have closed this one.
    if (c.gone) continue;
    if (!c.answered) {
      read(c);
    } else {
      drain(c);
    }
    if (c.gone) continue;
    // The comment line goes through queue(), so it too can push a stream that is far behind over
    // the limit and close it.
    if (c.eventStream && now >= c.keepAliveAt) {
      queue(c, ": keep-alive\n\n");
      c.keepAliveAt = now + kKeepAliveEvery;
    }
    send(c);
    if (c.gone) continue;
    // An ordinary answer is complete once its queue is empty. An event stream is left open here,
    // and its deadline of kForever keeps it out of the next branch.
    if (c.answered && !c.eventStream && c.queued.empty()) {
      close(c);
    } else if (now >= c.deadline) {
      // No whole request in time: told so, as far as the socket takes it;
      // or an answer nobody takes.
      if (!c.answered) {
        // refuse() sets a new deadline, but it has no effect here: the answer gets one send and
        // the connection closes.
        refuse(c, 408);
        send(c);
      }
      close(c);
    }
  }
  inService_ = false;
  std::erase_if(connections_, [](const Connection& c) { return c.gone; });
}

void HttpServer::read(Connection& c) {
  // A few reads a pass: one flood does not keep the others waiting.
  for (int i = 0; i < 4 && c.received.size() <= kLongestHttpHead; ++i) {
    // Received bytes are added to what is there, so an unchanged size means the socket has no more
    // for now.
    const std::size_t before = c.received.size();
    const PlatformError error = sockets_.streamReceive(c.stream, c.received);
    if (error.failed()) {
      close(c);
      return;
    }
    if (c.received.size() == before) break;
  }
  HttpRequest request;
  // The head is parsed from its first byte each time, which the size limit keeps cheap. One
  // request is taken per connection; bytes after its head are ignored.
  switch (ParseHttpRequest(c.received, request)) {
    case HttpParse::kIncomplete: return;
    case HttpParse::kBad: refuse(c, 400); return;
    case HttpParse::kTooLarge: refuse(c, 431); return;
    case HttpParse::kDone: answer(c, request); return;
  }
}

void HttpServer::drain(Connection& c) {
  // What a browser sends after its request (nothing, as a rule) is read and
  // dropped: a socket left readable would wake every wait. Its end closes
  // the connection.
  for (int i = 0; i < 4; ++i) {
    std::string bytes;
    if (sockets_.streamReceive(c.stream, bytes).failed()) {
      close(c);
      return;
    }
    if (bytes.empty()) return;
  }
}

void HttpServer::refuse(Connection& c, int status, std::string_view extra) {
  const std::string body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
  queue(c, ResponseHead(status, "text/plain; charset=utf-8", body.size(),
                        std::string(extra) + "Connection: close\r\n") +
               body);
  c.answered = true;
  // The wait starts again, now for the client to take the answer.
  c.deadline = clock_.now() + kRequestWait;
}

void HttpServer::answer(Connection& c, const HttpRequest& request) {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return refuse(c, 405, "Allow: GET, HEAD\r\n");
  // Checked before the handler is called, so no page is made for a foreign name.
  if (!HostAllowed(HeaderValue(request, "host"), address_, port_, allowedNames_))
    return refuse(c, 421);
  WebResponse response =
      handler_ ? handler_(request) : WebResponse{404, "text/plain; charset=utf-8", "404 Not Found\n", "", false};
  if (response.eventStream && !head) {
    // This connection is not counted yet: with 16 streams open, the next one gets the 503.
    if (eventStreams() >= kMostEventStreams) return refuse(c, 503, "Retry-After: 10\r\n");
    // Queued before eventStream is set, so the limit in queue() does not apply to the first
    // events.
    queue(c, ResponseHead(200, "text/event-stream", std::string::npos, response.extraHeaders) +
                 response.body);
    c.answered = true;
    c.eventStream = true;
    c.deadline = kForever;
    c.keepAliveAt = clock_.now() + kKeepAliveEvery;
    return;
  }
  // Only a HEAD request for an event stream gets this far: it receives the stream's type without a
  // length or body, and is closed like any ordinary answer.
  if (response.eventStream) response.contentType = "text/event-stream";
  const std::size_t length = response.eventStream ? std::string::npos : response.body.size();
  // For HEAD the length is still that of the body GET would bring; only the body is left out.
  queue(c, ResponseHead(response.status, response.contentType, length,
                        response.extraHeaders + "Connection: close\r\n") +
               (head ? std::string() : response.body));
  c.answered = true;
  c.deadline = clock_.now() + kRequestWait;
}

void HttpServer::broadcast(std::string_view event) {
  for (Connection& c : connections_)
    if (c.eventStream && !c.gone) {
      queue(c, event);
      send(c);
    }
  // Called from the handler, it leaves removal to the end of service(); called from elsewhere, it
  // removes here.
  if (!inService_) std::erase_if(connections_, [](const Connection& c) { return c.gone; });
}

void HttpServer::queue(Connection& c, std::string_view bytes) {
  if (c.gone) return;
  c.queued.append(bytes);
  // Only event streams are limited; an ordinary answer is queued whole, whatever its size. After
  // this call the connection may be gone, so callers test `gone` or call send(), which does.
  if (c.eventStream && c.queued.size() > kMostQueued) {
    ++dropped_;
    close(c);
  }
}

void HttpServer::send(Connection& c) {
  if (c.gone || c.queued.empty()) return;
  std::size_t sent = 0;
  const PlatformError error = sockets_.streamSend(c.stream, c.queued, sent);
  // The socket may take only a part: of 1000 bytes queued and 600 sent, the last 400 stay at the
  // front for the next try.
  c.queued.erase(0, sent);
  if (error.failed()) close(c);
}

// Marks and does not erase, as callers still hold a reference. A second call does nothing, so a
// stream is not closed twice.
void HttpServer::close(Connection& c) {
  if (c.gone) return;
  sockets_.streamClose(c.stream);
  c.gone = true;
  c.queued.clear();
}

}  // namespace quastro
