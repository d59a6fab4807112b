// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/serial_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "platform/failures.h"
#include "platform/real/clocks.h"

namespace quastro {

namespace {

// How long a write may wait for room in the device's output queue before it
// counts as failed: a line without flow control always drains, so a queue
// that stays full this long belongs to a device that has stopped working.
constexpr std::chrono::milliseconds kWriteStallLimit{2000};
// How long closing waits for queued bytes to go out before discarding them:
// a stuck device must not hold the program at its exit.
constexpr std::chrono::milliseconds kDrainLimit{1000};
// How often closing looks at the output queue while it drains.
constexpr std::chrono::milliseconds kDrainPollInterval{5};
// What the far end may take beyond the wire time to have the last bytes:
// its own latency in taking them from the device.
constexpr std::chrono::milliseconds kWireMargin{10};

// The termios code of each of kStandardSpeeds, in the same order. (The
// unit tests hold each against the C library's own reading of the number.)
constexpr speed_t kSpeedCodes[] = {
    B50,      B75,      B110,     B134,     B150,     B200,     B300,     B600,
    B1200,    B1800,    B2400,    B4800,    B9600,    B19200,   B38400,   B57600,
    B115200,  B230400,  B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
    B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};
static_assert(std::size(kSpeedCodes) == std::size(kStandardSpeeds));
// Both go from the slowest speed to the fastest, so that a code out of its
// place shows as a break in the order.
static_assert(std::ranges::adjacent_find(kSpeedCodes, std::greater_equal<>()) ==
              std::end(kSpeedCodes));
static_assert(std::ranges::adjacent_find(kStandardSpeeds, std::greater_equal<>(),
                                         &StandardSpeed::baud) == std::end(kStandardSpeeds));

OpenFailure ReasonOfOpenError(int error) {
  switch (error) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return OpenFailure::kNoSuchDevice;
    case EACCES: case EPERM: case EROFS: return OpenFailure::kPermissionDenied;
    case EBUSY: return OpenFailure::kBusy;
    case EISDIR: return OpenFailure::kNotATerminal;
    default: return OpenFailure::kOther;
  }
}

// The frame and speed of `line` in `t`; false when termios cannot express it.
bool ApplyLine(termios& t, const LineSettings& line) {
  speed_t speed;
  if (!SpeedCode(line.baud, speed)) return false;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL: the carrier line is not watched; HUPCL: DTR goes off at close.
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  switch (line.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (line.parity) {
    case 'N': break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // parity bit always 1
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;           // parity bit always 0
    default: return false;
  }
  if (line.stopBits == 2)
    t.c_cflag |= CSTOPB;
  else if (line.stopBits != 1)
    return false;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

}  // namespace

bool SpeedCode(long baud, speed_t& code) {
  for (std::size_t i = 0; i < std::size(kStandardSpeeds); ++i) {
    if (kStandardSpeeds[i].baud == baud) {
      code = kSpeedCodes[i];
      return true;
    }
  }
  return false;
}

long SpeedBaud(speed_t code) {
  for (std::size_t i = 0; i < std::size(kSpeedCodes); ++i)
    if (kSpeedCodes[i] == code) return kStandardSpeeds[i].baud;
  return 0;
}

std::string SerialDevicePath(int port, const char* override) {
  if (override && *override) return override;
  if (port < 1) return {};
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialOpenResult SerialDevice::open(const std::string& path, const LineSettings& line) {
  close();
  SerialOpenResult result;
  result.device = path;
  // The descriptor of an opening that fails is closed on the way out.
  auto fail = [&](int number, OpenFailure reason, int error) {
    result.failure = number;
    result.reason = reason;
    result.detail = std::strerror(error);
    return result;
  };
  if (path.empty()) return fail(failure::kDeviceUnavailable, OpenFailure::kNoSuchDevice, ENOENT);

  UniqueFd opened(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!opened) return fail(failure::kDeviceUnavailable, ReasonOfOpenError(errno), errno);
  const int fd = opened.get();
  if (!isatty(fd)) return fail(failure::kDeviceUnavailable, OpenFailure::kNotATerminal, ENOTTY);
  // Exclusive use: the lock keeps out every program that locks its ports
  // this way (and a second quastro); TIOCEXCL keeps out any other opening
  // except a privileged one.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return fail(failure::kDeviceUnavailable, OpenFailure::kBusy, EBUSY);
  ioctl(fd, TIOCEXCL);

  termios t;
  if (tcgetattr(fd, &t) != 0)
    return fail(failure::kDeviceUnavailable, OpenFailure::kNotATerminal, errno);
  if (!ApplyLine(t, line)) return fail(failure::kBadFileName, OpenFailure::kBadSettings, EINVAL);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int error = errno;
    if (error == ENOTTY)
      return fail(failure::kDeviceUnavailable, OpenFailure::kNotATerminal, error);
    return fail(failure::kBadFileName, OpenFailure::kBadSettings, error);
  }
  // tcsetattr succeeds when any part of the change took; the speed must
  // have. (A pseudo-terminal keeps the speed but always carries 8 data bits
  // without parity, so the frame is not checked.)
  termios now;
  speed_t speed = B0;
  SpeedCode(line.baud, speed);
  if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != speed)
    return fail(failure::kBadFileName, OpenFailure::kBadSettings, EINVAL);

  // A new opening starts with nothing received: drop what the device kept.
  // (Only the input: flushing the output of a pseudo-terminal would also
  // take back what the last opening sent and the other end has not read.)
  tcflush(fd, TCIFLUSH);
  // DTR on, RTS off; devices without modem lines refuse, harmlessly.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &dtr);
  ioctl(fd, TIOCMBIC, &rts);

  fd_ = std::move(opened);
  lost_ = false;
  path_ = path;
  line_ = line;
  wireFreeAt_ = std::chrono::nanoseconds(0);
  return result;
}

void SerialDevice::markLost() {
  fd_.reset();
  lost_ = true;
}

int SerialDevice::write(std::string_view bytes) {
  if (lost_) return failure::kDeviceIoError;
  if (!fd_) return failure::kBadFileMode;
  const auto started = MonotonicNow();
  const auto giveUp = started + kWriteStallLimit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = giveUp - MonotonicNow();
      if (left <= decltype(left)::zero()) return failure::kDeviceIoError;
      pollfd p{fd_.get(), POLLOUT, 0};
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      int r = poll(&p, 1, ms);
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        markLost();
        return failure::kDeviceIoError;
      }
      continue;
    }
    markLost();  // EIO, EPIPE, ENXIO: the device is gone
    return failure::kDeviceIoError;
  }
  const auto onWire = std::chrono::nanoseconds(line_.characterNanos()) * static_cast<long>(bytes.size());
  wireFreeAt_ = std::max(started, wireFreeAt_) + onWire;
  return 0;
}

std::size_t SerialDevice::waiting() {
  if (!fd_) return 0;
  int n = 0;
  if (ioctl(fd_.get(), FIONREAD, &n) != 0) {
    markLost();
    return 0;
  }
  return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), kReceiveBufferBytes);
}

int SerialDevice::read(std::size_t count, std::string& out) {
  if (lost_) return failure::kDeviceIoError;
  if (!fd_) return failure::kBadFileMode;
  std::size_t got = 0;
  char buffer[1024];
  while (got < count) {
    ssize_t n = ::read(fd_.get(), buffer, std::min(sizeof buffer, count - got));
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of file or EIO: the other end hung up.
    markLost();
    return got > 0 ? 0 : failure::kDeviceIoError;
  }
  return 0;
}

bool SerialDevice::reopenIfLost(std::chrono::nanoseconds now) {
  if (!lost_ || now < nextReopen_) return false;
  nextReopen_ = now + kReopenInterval;
  const std::string path = path_;
  const LineSettings line = line_;
  if (open(path, line).failure != 0) {
    lost_ = true;  // still gone: the channel stays open, its reads fail
    return false;
  }
  return true;
}

void SerialDevice::close() {
  lost_ = false;
  if (!fd_) return;
  // tcdrain() could block without end on a device that stopped sending;
  // watch the output queue instead, for a bounded time.
  const auto giveUp = MonotonicNow() + kDrainLimit;
  for (;;) {
    int queued = 0;
    if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (MonotonicNow() >= giveUp) {
      tcflush(fd_.get(), TCOFLUSH);
      break;
    }
    poll(nullptr, 0, static_cast<int>(kDrainPollInterval.count()));
  }
  const auto until = std::min(wireFreeAt_ + kWireMargin, giveUp);
  for (auto now = MonotonicNow(); now < until; now = MonotonicNow()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    poll(nullptr, 0, static_cast<int>(left.count()));
  }
  fd_.reset();
}

}  // namespace quastro
