// SPDX-License-Identifier: BSD-2-Clause
// A realisation's serial device with the wire log beside it: every byte
// that is written and read goes to the log (once one is started), and the
// log's unfinished line is written out before the device is opened anew
// or closed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/wire_log.h"

namespace quastro {

// Device: open(path, line), close(), write(bytes), read(count, out),
// each as the platform's serial operations have them.
template <class Device>
class LoggedSerial {
 public:
  using Clock = MonoTime (*)();
  explicit LoggedSerial(Clock now) : now_(now) {}

  // The device itself, for what the log does not see (waiting bytes, a
  // lost device, the handle the wait watches).
  Device& device() { return device_; }
  // From now on the bytes go to `log` (none: to no log).
  void setLog(std::unique_ptr<WireLog> log) {
    flushLog();
    log_ = std::move(log);
  }

  SerialOpenResult open(const std::string& path, const LineSettings& line) {
    flushLog();
    device_.close();
    return device_.open(path, line);
  }
  int write(std::string_view bytes) {
    const MonoTime at = now_();
    const int result = device_.write(bytes);
    if (result == 0 && log_) log_->feed(WireDirection::kSent, bytes, at);
    return result;
  }
  int read(std::size_t count, std::string& out) {
    const std::size_t before = out.size();
    const int result = device_.read(count, out);
    if (log_ && out.size() > before)
      log_->feed(WireDirection::kReceived, std::string_view(out).substr(before), now_());
    return result;
  }
  void close() {
    flushLog();
    device_.close();
  }

 private:
  void flushLog() {
    if (log_) log_->flush();
  }

  Clock now_;
  std::unique_ptr<WireLog> log_;  // destroyed after the device: its last line is kept
  Device device_;
};

}  // namespace quastro
