// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/latency_timer.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quastro {

namespace {

constexpr int kLowestTimer = 1;  // milliseconds

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The value in the file, -1 when it cannot be read.
int ReadNumber(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // One byte of the zeroed buffer is never read into, so strtol always finds a terminating zero.
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // A trailing newline is accepted, so "16\n" gives 16; text without leading digits, a negative
  // number or anything above 255 gives -1, the same as an unreadable file.
  return end == text || value < 0 || value > 255 ? -1 : static_cast<int>(value);
}

// 0 or an errno value.
int WriteNumber(const std::string& file, int value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  const std::string text = std::to_string(value) + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Kept before the close, which may change errno.
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  return error;
}

// Sets the port's low-latency flag; true when the driver took it.
bool SetLowLatencyFlag(int fd, bool on) {
  if (fd < 0) return false;
  // The driver's present settings are read first and written back with one bit changed, so the
  // port's other settings stay as they are.
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  if (on)
    serial.flags |= ASYNC_LOW_LATENCY;
  else
    serial.flags &= ~ASYNC_LOW_LATENCY;
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

}  // namespace

std::string LatencyTimerFile(const std::string& device, const std::string& sysfsRoot) {
  std::string resolved = device;
  // When the path cannot be resolved, the name is taken from `device` as given. The resolved
  // string is malloc'd by realpath and must be freed here.
  if (char* real = ::realpath(device.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  const std::size_t slash = resolved.rfind('/');
  const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  // The name becomes a folder in the paths below, where "." or ".." would lead to another place in
  // the tree.
  if (name.empty() || name == "." || name == "..") return "";
  // For /dev/ttyUSB0 the first candidate is /sys/bus/usb-serial/devices/ttyUSB0/latency_timer.
  for (const std::string& candidate :
       {sysfsRoot + "/bus/usb-serial/devices/" + name + "/latency_timer",
        sysfsRoot + "/class/tty/" + name + "/device/latency_timer"})
    if (Exists(candidate)) return candidate;
  return "";
}

std::string LatencyTimer::lower(int fd, const std::string& device, const std::string& sysfsRoot) {
  const std::string file = LatencyTimerFile(device, sysfsRoot);
  if (file.empty()) return "";
  const int previous = ReadNumber(file);
  // Nothing is recorded here, so restore() leaves a timer that already stood at 1 ms alone.
  if (previous == kLowestTimer) return "";
  const int error = WriteNumber(file, kLowestTimer);
  // The value is read back because a write that succeeds does not prove that the timer took it.
  if (error == 0 && ReadNumber(file) == kLowestTimer) {
    file_ = file;
    previous_ = previous;
    return "";
  }
  // The driver lowers the timer itself for a port with the flag set.
  if (SetLowLatencyFlag(fd, true)) {
    flagSet_ = true;
    // A timer that cannot be read counts as lowered, since the driver took the flag. If it still
    // reads higher, the message follows, but flagSet_ stays true so that restore() clears the
    // flag.
    if (ReadNumber(file) == kLowestTimer || ReadNumber(file) < 0) return "";
  }
  return device + ": the adapter holds received bytes for up to " +
         (previous > 0 ? std::to_string(previous) : std::string("16")) +
         " ms (its latency timer), which puts the time off by as much; quastro may not set it to "
         "1 ms (" + std::strerror(error != 0 ? error : EPERM) +
         "): add the udev rule of the README (Setting the clock), or run "
         "echo 1 > " + file + " as root";
}

void LatencyTimer::restore(int fd) {
  if (flagSet_) SetLowLatencyFlag(fd, false);
  // An old value that could not be read is -1 and is not written back.
  if (!file_.empty() && previous_ > 0) WriteNumber(file_, previous_);
  file_.clear();
  flagSet_ = false;
}

}  // namespace quastro
