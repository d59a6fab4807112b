// SPDX-License-Identifier: BSD-2-Clause
// Local (AF_UNIX) stream sockets: the listener the keeper serves its
// watchers on and the connections to it, numbered by their descriptors.
// Every call returns at once; RealPlatform::streamsReady() is the wait.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/real/unique_fd.h"

namespace quastro {

class LocalStreams {
 public:
  // The operations of Platform::streamListen() and the others.
  StreamOpened listen(const std::string& path, const std::string& group);
  // A TCP listener (network_streams.cpp): its connections are taken and
  // served as the local ones.
  StreamOpened listenNetwork(const std::string& address, int port);
  StreamOpened accept(StreamId listener);
  StreamOpened connect(const std::string& path, MonoTime deadline);
  PlatformError send(StreamId stream, std::string_view bytes, std::size_t& sent);
  PlatformError receive(StreamId stream, std::string& out);
  void close(StreamId stream);
  // True for a stream this owner holds open.
  bool holds(StreamId stream) const { return streams_.count(stream) != 0; }

 private:
  struct Stream {
    UniqueFd fd;
    // A listener's socket file, and which file it is: closing removes it
    // only while it is still this listener's (not one made anew since).
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::map<StreamId, Stream> streams_;
};

}  // namespace quastro
