// SPDX-License-Identifier: BSD-2-Clause
// The receiver's end of the serial line in quastro-sim: a pseudo-terminal
// pair, as a USB adapter that can be pulled out and plugged in again, the
// other side's setting as the pseudo-terminal shows it, and its opens and
// closes as an inotify watch sees them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/real/unique_fd.h"
#include "platform/serial_options.h"

namespace quastro::sim::app {

// Largest read from, and write to, the master at a time.
constexpr std::size_t kChunk = 4096;

// "what: the error's text" for the failure errno tells of.
std::string Failure(const std::string& what);

// The other side's setting as far as the pseudo-terminal shows it: its speed
// and stop bits; data bits and parity are taken to be the receiver's.
LineSettings ComputerLine(int master, const LineSettings& receiver);

// Writes all of `bytes` that the other side has room for; what does not fit
// is lost, as characters are on a real line whose receiver is full. Returns
// how many went out.
std::size_t WriteAll(int fd, std::string_view bytes);

// One open or close of the device by the other side, as the watch saw it.
struct DeviceUse {
  bool opened = false;
  bool closed = false;
  // An open follows among the events the watch gave together with this one.
  bool reopenFollows = false;
};

// The receiver's end of the serial line: a pseudo-terminal pair. It is
// plugged in for as long as it exists. Destroying it pulls it out: closing
// the master hangs the slave up, so the other side's reads fail and its poll
// reports POLLHUP; the link goes with it.
class Device {
 public:
  // A new pseudo-terminal at `line`, with `link` (unless empty) pointing to
  // its slave. Null, with `error` telling what failed, when it cannot be
  // made; nothing is left open then.
  static std::unique_ptr<Device> PlugIn(const LineSettings& line, const std::string& link,
                                        std::string& error);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  int master() const { return master_.get(); }
  int keep() const { return keep_.get(); }
  // The watch of the device's opens and closes; -1 when they cannot be seen.
  int watch() const { return watching_ ? watch_.get() : -1; }
  bool watching() const { return watching_; }
  const std::string& slavePath() const { return slavePath_; }
  // Reads all that the watch has seen, calling `use` for each open or close
  // in order.
  void readUses(const std::function<void(const DeviceUse&)>& use);

 private:
  Device() = default;

  // Closed in the reverse order: the watch, our slave descriptor, the master.
  UniqueFd master_;
  // Our own descriptor of the slave keeps the pair alive while the other side
  // has it closed: the master then neither hangs up nor fails with EIO.
  UniqueFd keep_;
  // Opens and closes of the device by others: the port's opening and release.
  UniqueFd watch_;
  bool watching_ = false;
  std::string slavePath_;
  std::string link_;  // set once it points to the slave
};

}  // namespace quastro::sim::app
