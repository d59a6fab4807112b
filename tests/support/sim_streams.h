// SPDX-License-Identifier: BSD-2-Clause
// The local stream sockets of the simulated platform: listeners by path and
// connections between two ends, both ends in the same process (the test
// plays the watchers through the same Platform calls as the program). Each
// end's receive buffer holds a set number of bytes, as the kernel's does; a
// sender finds it full until the other end reads.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quastro::sim {

class SimStreams {
 public:
  // What a listener made at its path: the mode and group of the socket file.
  struct SocketFile {
    unsigned mode = 0;
    std::string group;
  };
  // Connections waiting at a listener beyond this many are refused.
  static constexpr std::size_t kBacklog = 16;

  StreamOpened listen(const std::string& path, const std::string& group);
  StreamOpened accept(StreamId listener);
  StreamOpened connect(const std::string& path);
  PlatformError send(StreamId stream, std::string_view bytes, std::size_t& sent);
  PlatformError receive(StreamId stream, std::string& out);
  void close(StreamId stream);
  // True when the stream has something to take: a connection at a
  // listener, or bytes or the end on a connection.
  bool ready(StreamId stream) const;

  // The bytes each end's receive buffer holds (set before connecting).
  void setBufferSize(std::size_t bytes) { bufferSize_ = bytes; }
  // The user id an accepted connection reports of its peer, for the
  // connections made from now on.
  void setUser(long user) { user_ = user; }

  // What the test's watchers do, each at its virtual instant: the
  // platform's waits advance virtual time to the next one and run it (a
  // connection, a request, a whole client run), in the order scheduled.
  void at(MonoTime when, std::function<void()> event);
  // The instant of the earliest event not yet run, kForever when none.
  MonoTime nextEvent() const;
  // Runs the events due by `now`; true when one ran.
  bool runDue(MonoTime now);
  const std::map<std::string, SocketFile>& socketFiles() const { return files_; }
  // The streams open now, listeners included.
  std::size_t openCount() const { return ends_.size(); }

 private:
  struct End {
    bool listener = false;
    std::string path;                // a listener's
    std::deque<StreamId> waiting;    // a listener's connections not yet taken
    StreamId peer = kNoStream;       // a connection's other end
    bool peerClosed = false;
    std::string inbox;               // sent by the peer, not yet received
    std::size_t capacity = 0;
    long user = -1;                  // a connection's peer, as accept() tells it
  };
  End* find(StreamId stream);
  std::map<StreamId, End> ends_;
  std::map<std::string, SocketFile> files_;
  std::map<std::string, StreamId> listeners_;
  StreamId next_ = 100;  // clear of small numbers that could pass for descriptors
  std::size_t bufferSize_ = 16 * 1024;
  long user_ = 1000;
  std::multimap<MonoTime, std::function<void()>> events_;
};

}  // namespace quastro::sim
