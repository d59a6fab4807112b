// SPDX-License-Identifier: BSD-2-Clause
// The serial line as the platform serves it, the same on every system: the
// limits on writing and draining, the wire time of what was written, the
// reopening of a lost device, and the wire log. Below it, SerialPort is the
// handful of system calls that each realisation makes for it (termios,
// Win32 COM ports).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/platform_error.h"
#include "platform/wire_log.h"

namespace quastro {

// One realisation's serial device, raw: it opens, reads, writes and closes,
// and keeps no state of the line's own. Failures of reads and writes are
// kDeviceLost (the device is gone: the line closes it and tries it again
// later) or kDeviceStalled (it took no bytes in time).
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens `path` at `line` for this program alone, with DTR on and RTS off,
  // and nothing received. An opening that fails leaves nothing open.
  virtual SerialOpenResult open(const std::string& path, const LineSettings& line) = 0;
  // True while a device is open.
  virtual bool isOpen() const = 0;
  // Writes all of `bytes`, waiting for room until `giveUp` (the monotonic
  // clock of now()).
  virtual PlatformError write(std::string_view bytes, MonoTime giveUp) = 0;
  // The number of received bytes waiting, without waiting for any; a
  // failure when the device is gone.
  virtual PlatformError waiting(std::size_t& count) = 0;
  // Appends up to `count` waiting bytes to `out`, without waiting. On a
  // failure `out` keeps the bytes appended before it.
  virtual PlatformError read(std::size_t count, std::string& out) = 0;
  // The bytes written that the device has not sent yet (0 when it cannot
  // tell), and their discarding.
  virtual std::size_t queuedOutput() = 0;
  virtual void discardOutput() = 0;
  // Releases the device. Harmless when none is open.
  virtual void close() = 0;

  // The monotonic clock, and a pause of at least `duration`.
  virtual MonoTime now() = 0;
  virtual void pause(std::chrono::nanoseconds duration) = 0;
};

// The line over one SerialPort. A device that fails (a pseudo-terminal whose
// other end closed, a USB adapter pulled out) is lost: it is closed at once
// (an adapter gets its old name again only when nothing holds the old one),
// the line still counts as open, reads and writes fail with kDeviceLost and
// no bytes are waiting, and reopenIfLost() opens it again.
class SerialLine {
 public:
  // How long a write may take beyond the wire time of its bytes before it
  // counts as failed: a line without flow control always drains, so a
  // device that takes no bytes this long has stopped working.
  static constexpr std::chrono::milliseconds kWriteStallLimit{2000};
  // How long closing waits for queued bytes to go out before discarding
  // them: a stuck device must not hold the program at its exit.
  static constexpr std::chrono::milliseconds kDrainLimit{1000};
  // How often closing looks at the output queue while it drains.
  static constexpr std::chrono::milliseconds kDrainPollInterval{5};
  // What the far end may take beyond the wire time to have the last bytes:
  // its own latency in taking them from the device.
  static constexpr std::chrono::milliseconds kWireMargin{10};
  // Between two attempts to open a lost device again.
  static constexpr std::chrono::seconds kReopenInterval{1};

  explicit SerialLine(SerialPort& port) : port_(port) {}
  ~SerialLine() { close(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // From now on every byte written and read goes to `log` (none: to no
  // log); the last log's unfinished line is written out first.
  void setLog(std::unique_ptr<WireLog> log);

  // Closes the line (as close() does), then opens `path` at `line`.
  SerialOpenResult open(const std::string& path, const LineSettings& line);
  bool isOpen() const { return port_.isOpen() || lost_; }
  bool lost() const { return lost_; }
  // Closes the device of a line that failed; the line stays open as lost.
  void markLost();

  // Sends all of `bytes`.
  PlatformError write(std::string_view bytes);
  // Bytes waiting, at most kReceiveBufferBytes.
  std::size_t waiting();
  // Appends up to `count` waiting bytes (at most kReceiveBufferBytes) to
  // `out`. A device that fails after
  // some bytes came gives those bytes, without a failure.
  PlatformError read(std::size_t count, std::string& out);
  // Lets queued bytes go out, for at most kDrainLimit, and waits out the
  // wire time of what was written (a pseudo-terminal or a USB adapter
  // reports its queue empty while the bytes are still on their way), then
  // releases the device. The log's unfinished line is written out.
  void close();
  // The settings of the last opening that succeeded.
  const LineSettings& settings() const { return line_; }

  // A lost device is opened again at the same path and settings, at most
  // once every kReopenInterval, so that an adapter plugged in again comes
  // back by itself. True when it is back.
  bool reopenIfLost(MonoTime now);
  // When the next attempt of reopenIfLost is due.
  MonoTime nextReopen() const { return nextReopen_; }

 private:
  void flushLog() {
    if (log_) log_->flush();
  }

  SerialPort& port_;
  std::unique_ptr<WireLog> log_;
  std::string path_;
  LineSettings line_;
  bool lost_ = false;
  MonoTime nextReopen_{0};
  // When the last byte written will have left the wire, at the line's
  // character time.
  MonoTime wireFreeAt_{0};
};

}  // namespace quastro
