// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/local_streams.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/real/clocks.h"

namespace quastro {

namespace {

// Connections waiting to be accepted; more are refused until the keeper
// takes some (it takes them in every wait).
constexpr int kListenBacklog = 16;
// A listener whose queue is full is tried again this often until the
// connection's deadline.
constexpr long kConnectRetryNs = 10'000'000;

PlatformError Failure(ErrorKind kind, const std::string& text) { return {kind, 0, text}; }

// The address of `path`, or false when it does not fit.
bool AddressOf(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

const sockaddr* Raw(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

// True when something answers at the socket `address`: a listener's queue,
// even a full one, means a live keeper.
bool SomeoneAnswers(const sockaddr_un& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  if (::connect(probe.get(), Raw(address), sizeof address) == 0) return true;
  return errno == EAGAIN || errno == EINPROGRESS;
}

// Makes the missing directories above `path`, outermost first, each with
// `mode` and (when `gid` is not -1) the group.
int MakeParents(const std::string& path, mode_t mode, gid_t gid) {
  std::vector<std::string> missing;
  for (std::string dir = path.substr(0, path.rfind('/')); !dir.empty();
       dir = dir.substr(0, dir.rfind('/'))) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) break;
    if (errno != ENOENT) return errno;
    missing.push_back(dir);
    if (dir.find('/') == std::string::npos) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return errno;
    // The mode as asked, not as the umask left it.
    if (::chmod(it->c_str(), mode) != 0) return errno;
    if (gid != static_cast<gid_t>(-1) && ::chown(it->c_str(), static_cast<uid_t>(-1), gid) != 0)
      return errno;
  }
  return 0;
}

}  // namespace

StreamOpened LocalStreams::listen(const std::string& path, const std::string& group) {
  sockaddr_un address;
  if (!AddressOf(path, address)) return {kNoStream, ErrnoError(ENAMETOOLONG)};
  gid_t gid = static_cast<gid_t>(-1);
  if (!group.empty()) {
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return {kNoStream, Failure(ErrorKind::kNotFound, "no group named " + group)};
    gid = found->gr_gid;
  }
  // 0750 with a group or without: the group reads the folder (the
  // process's own when none is named).
  if (const int error = MakeParents(path, 0750, gid); error != 0)
    return {kNoStream, ErrnoError(error)};

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {kNoStream, ErrnoError(errno)};
  // The file is made with 0660 from the start: no moment in which others
  // may connect.
  const mode_t mask = ::umask(0117);
  int bound = ::bind(fd.get(), Raw(address), sizeof address);
  int error = bound == 0 ? 0 : errno;
  if (error == EADDRINUSE) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      if (SomeoneAnswers(address)) {
        ::umask(mask);
        return {kNoStream, Failure(ErrorKind::kInUse, "in use: another program serves " + path)};
      }
      // Left over from a run that ended without removing it.
      ::unlink(path.c_str());
      bound = ::bind(fd.get(), Raw(address), sizeof address);
      error = bound == 0 ? 0 : errno;
    } else {
      error = EEXIST;  // a file that is no socket is not ours to remove
    }
  }
  ::umask(mask);
  if (error != 0) return {kNoStream, ErrnoError(error)};
  Stream stream;
  struct stat st;
  if (::chmod(path.c_str(), 0660) != 0 || ::stat(path.c_str(), &st) != 0 ||
      (gid != static_cast<gid_t>(-1) && ::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    error = errno;
    ::unlink(path.c_str());
    return {kNoStream, ErrnoError(error)};
  }
  stream.path = path;
  stream.device = st.st_dev;
  stream.inode = st.st_ino;
  const StreamId id = fd.get();
  stream.fd = std::move(fd);
  streams_[id] = std::move(stream);
  return {id, {}};
}

StreamOpened LocalStreams::accept(StreamId listener) {
  if (!holds(listener)) return {kNoStream, ErrnoError(EBADF)};
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      streams_[fd].fd = UniqueFd(fd);
      StreamOpened opened{fd, {}};
      ucred peer{};
      socklen_t length = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer)
        opened.peerUser = static_cast<long>(peer.uid);
      return opened;
    }
    if (errno == EINTR) continue;
    // None waiting, or one that gave up before it was taken.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return {};
    return {kNoStream, ErrnoError(errno)};
  }
}

StreamOpened LocalStreams::connect(const std::string& path, MonoTime deadline) {
  sockaddr_un address;
  if (!AddressOf(path, address)) return {kNoStream, ErrnoError(ENAMETOOLONG)};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {kNoStream, ErrnoError(errno)};
  for (;;) {
    if (::connect(fd.get(), Raw(address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    // A full queue: the listener is there but busy. Anything else is final.
    if (errno != EAGAIN) return {kNoStream, ErrnoError(errno)};
    if (MonotonicNow() >= deadline)
      return {kNoStream, Failure(ErrorKind::kNotListening, "no answer in time")};
    const timespec pause{0, kConnectRetryNs};
    ::nanosleep(&pause, nullptr);
  }
  const StreamId id = fd.get();
  streams_[id].fd = std::move(fd);
  return {id, {}};
}

PlatformError LocalStreams::send(StreamId stream, std::string_view bytes, std::size_t& sent) {
  sent = 0;
  if (!holds(stream)) return ErrnoError(EBADF);
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a watcher that went away is a failure of this call, never
    // a SIGPIPE for the program.
    const ssize_t n = ::send(stream, bytes.data() + sent, bytes.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return ErrnoError(errno, ErrorKind::kEnded);
    return ErrnoError(n < 0 ? errno : EIO);
  }
  return {};
}

PlatformError LocalStreams::receive(StreamId stream, std::string& out) {
  if (!holds(stream)) return ErrnoError(EBADF);
  char buffer[kStreamReceiveMost];
  for (;;) {
    const ssize_t n = ::recv(stream, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return {};
    }
    if (n == 0) return {ErrorKind::kEnded, 0, "the other end closed the stream"};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    if (errno == ECONNRESET) return ErrnoError(errno, ErrorKind::kEnded);
    return ErrnoError(errno);
  }
}

void LocalStreams::close(StreamId stream) {
  auto it = streams_.find(stream);
  if (it == streams_.end()) return;
  const Stream& s = it->second;
  struct stat st;
  if (!s.path.empty() && ::lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.device &&
      st.st_ino == s.inode)
    ::unlink(s.path.c_str());
  streams_.erase(it);
}

}  // namespace quastro
