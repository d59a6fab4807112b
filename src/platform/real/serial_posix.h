// SPDX-License-Identifier: BSD-2-Clause
// A serial device opened through termios: the receiver's port.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/real/unique_fd.h"

namespace quastro {

// The device that stands for COM`port`: the path in `override` when it is
// given (QUASTRO_COM1, QUASTRO_COM2), else /dev/ttyS0 for COM1, /dev/ttyS1
// for COM2.
std::string SerialDevicePath(int port, const char* override);

// The termios speed of `baud` (false when termios has none for it), and the
// baud rate of a termios speed (0 for none).
bool SpeedCode(long baud, speed_t& code);
long SpeedBaud(speed_t code);

// Owns one open serial device. Every operation reports failures as numbers;
// a device that hangs up (a pseudo-terminal whose other end closed, a USB
// adapter pulled out) is lost: its descriptor is closed at once (a USB
// adapter keeps its name, /dev/ttyUSB0, only when nothing holds the old one
// when it is plugged in again), the device still counts as open, it is not
// polled, reads and writes fail with 57 and no bytes are waiting.
class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice() { close(); }
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens `path` exclusively, raw, at `line`, with DTR on and RTS off, and
  // empties what the device still holds. Closes any device open before.
  SerialOpenResult open(const std::string& path, const LineSettings& line);
  bool isOpen() const { return fd_ || lost_; }
  // The descriptor to poll for received bytes, -1 when closed or lost.
  int pollFd() const { return fd_.get(); }
  bool lost() const { return lost_; }
  void markLost();

  // Sends all of `bytes`. Returns 0 or a failure number.
  int write(std::string_view bytes);
  // Bytes waiting, at most kReceiveBufferBytes.
  std::size_t waiting();
  // Appends up to `count` waiting bytes to `out`. Returns 0 or a failure
  // number.
  int read(std::size_t count, std::string& out);
  // Lets queued bytes go out (for a bounded time), then releases the device.
  // Besides the kernel's output queue this waits out the wire time of what
  // was written: a pseudo-terminal or a USB adapter reports its queue empty
  // while the bytes are still on their way.
  void close();
  const LineSettings& settings() const { return line_; }

  // A lost device (an adapter pulled out) is opened again at the same path
  // and settings, at most once every kReopenInterval, so that a plugged-in
  // adapter comes back by itself. True when it is back.
  bool reopenIfLost(std::chrono::nanoseconds now);
  // When the next attempt of reopenIfLost is due.
  std::chrono::nanoseconds nextReopen() const { return nextReopen_; }
  // Between two attempts to open a lost device again.
  static constexpr std::chrono::seconds kReopenInterval{1};

 private:
  UniqueFd fd_;
  std::string path_;
  std::chrono::nanoseconds nextReopen_{0};
  bool lost_ = false;
  LineSettings line_;
  // When the last byte written will have left the wire, at the line's
  // character time (monotonic clock).
  std::chrono::nanoseconds wireFreeAt_{0};
};

}  // namespace quastro
