// SPDX-License-Identifier: BSD-2-Clause
#include "sim/app/pty_device.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/real/serial_posix.h"

namespace quastro::sim::app {

namespace {

// The event after `p` in a batch read from an inotify descriptor.
const char* NextEvent(const char* p) {
  // `len` counts the name after the header with its padding, so the sum lands on the next event.
  return p + sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(p)->len;
}

// Whether an opening is among the events [from, end).
bool OpensIn(const char* from, const char* end) {
  // For the last event of a batch `from` equals `end`, and the answer is false.
  for (const char* p = from; p < end; p = NextEvent(p))
    if (reinterpret_cast<const inotify_event*>(p)->mask & IN_OPEN) return true;
  return false;
}

}  // namespace

// Reads errno, so it has to be called before anything else can change it.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

LineSettings ComputerLine(int master, const LineSettings& receiver) {
  LineSettings line = receiver;
  termios t{};
  // On failure the receiver's own setting is returned, which then compares as a match.
  if (tcgetattr(master, &t) != 0) return line;
  const long baud = SpeedBaud(cfgetospeed(&t));
  // A speed without a known rate leaves the receiver's rate in place.
  if (baud > 0) line.baud = baud;
  line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return line;
}

std::size_t WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, std::min(bytes.size() - done, kChunk));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EAGAIN (full) or EIO: dropped
    }
  }
  return done;
}

std::unique_ptr<Device> Device::PlugIn(const LineSettings& line, const std::string& link,
                                       std::string& error) {
  // The constructor is private, out of reach of make_unique. On an early return `d` closes what
  // was opened so far.
  std::unique_ptr<Device> d(new Device);
  auto failed = [&](const std::string& what) {
    error = Failure(what);
    return nullptr;
  };
  d->master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!d->master_) return failed("posix_openpt");
  if (grantpt(d->master()) != 0 || unlockpt(d->master()) != 0) return failed("grantpt");
  const char* name = ptsname(d->master());
  if (!name) return failed("ptsname");
  // Copied at once, because ptsname returns a buffer that a later call may overwrite.
  d->slavePath_ = name;
  d->keep_ = UniqueFd(open(d->slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!d->keep_) return failed("open slave");
  termios raw{};
  tcgetattr(d->keep(), &raw);
  // Raw mode turns off echo, line editing and the translation of line ends, so bytes cross
  // unchanged.
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (line.stopBits == 2) raw.c_cflag |= CSTOPB;
  speed_t speed = B9600;
  SpeedCode(line.baud, speed);  // checked with the options
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  tcsetattr(d->keep(), TCSANOW, &raw);

  // The watch is set after our own opening of the slave, which would otherwise count as one by the
  // other side.
  d->watch_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // A failure here is not an error: the server then treats the port as always open.
  d->watching_ =
      d->watch_ && inotify_add_watch(d->watch_.get(), d->slavePath_.c_str(),
                                             IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0;

  if (!link.empty()) {
    struct stat st {};
    // Only a symbolic link is replaced; any other file at the path makes symlink() fail, and the
    // plugging in with it.
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    if (symlink(d->slavePath_.c_str(), link.c_str()) != 0) return failed(link);
    // Set only after success, so the destructor does not touch a path that was never ours.
    d->link_ = link;
  }
  return d;
}

Device::~Device() {
  // The link goes only if it still points to this device.
  if (link_.empty()) return;
  char target[4096];
  const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  // readlink adds no terminator, so its length bounds the comparison. A link that now leads
  // elsewhere stays.
  if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slavePath_)
    unlink(link_.c_str());
}

void Device::readUses(const std::function<void(const DeviceUse&)>& use) {
  // Aligned because the bytes are read in place as inotify_event.
  alignas(inotify_event) char events[kChunk];
  ssize_t n;
  // The descriptor does not block, so read fails once the queue is empty and ends the loop.
  while ((n = read(watch_.get(), events, sizeof events)) > 0) {
    const char* end = events + n;
    for (const char* p = events; p < end; p = NextEvent(p)) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      use({.opened = (e->mask & IN_OPEN) != 0,
           .closed = (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0,
           .reopenFollows = OpensIn(NextEvent(p), end)});
    }
  }
}

}  // namespace quastro::sim::app
