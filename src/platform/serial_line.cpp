// SPDX-License-Identifier: BSD-2-Clause
#include "platform/serial_line.h"

#include <algorithm>
#include <utility>

namespace quastro {

namespace {

// Puts time limits, a wire log and a lost state around a raw port. write() moves wireFreeAt_
// forward by the wire time of its bytes, and close() waits for that moment before releasing the
// device. When the device fails, markLost() closes the port but keeps path_ and line_, from which
// reopenIfLost() opens it again; close() ends the lost state, and with it the reopening.
MonoTime WireTime(const LineSettings& line, std::size_t bytes) {
  return std::chrono::nanoseconds(line.characterNanos()) * static_cast<long>(bytes);
}

}  // namespace

void SerialLine::setLog(std::unique_ptr<WireLog> log) {
  flushLog();
  log_ = std::move(log);
}

SerialOpenResult SerialLine::open(const std::string& path, const LineSettings& line) {
  close();
  SerialOpenResult result = port_.open(path, line);
  if (result.error.failed()) return result;
  path_ = path;
  line_ = line;
  wireFreeAt_ = MonoTime{0};
  return result;
}

void SerialLine::markLost() {
  port_.close();
  lost_ = true;
}

PlatformError SerialLine::write(std::string_view bytes) {
  if (lost_) return SerialError(ErrorKind::kDeviceLost);
  if (!port_.isOpen()) return SerialError(ErrorKind::kNotOpen);
  if (bytes.empty()) return {};
  const MonoTime started = port_.now();
  const MonoTime onWire = WireTime(line_, bytes.size());
  // At 9600 8N1, 960 bytes need about 1 s on the wire, so the port gets about 3.01 s in all.
  PlatformError error = port_.write(bytes, started + kWriteStallLimit + onWire + kWireMargin);
  // Only a lost device closes the port; after a stall it stays open. Either failure skips the wire
  // time and the log below.
  if (error.kind == ErrorKind::kDeviceLost) markLost();
  if (error.failed()) return error;
  // Bytes queue behind those still on the wire, while an idle line counts from now. Two quick
  // writes of 0.1 s each end 0.2 s after the first.
  wireFreeAt_ = std::max(started, wireFreeAt_) + onWire;
  if (log_) log_->feed(WireDirection::kSent, bytes, started);
  return {};
}

std::size_t SerialLine::waiting() {
  if (lost_ || !port_.isOpen()) return 0;
  std::size_t count = 0;
  if (port_.waiting(count).failed()) {
    markLost();
    return 0;
  }
  return std::min(count, kReceiveBufferBytes);
}

PlatformError SerialLine::read(std::size_t count, std::string& out) {
  if (lost_) return SerialError(ErrorKind::kDeviceLost);
  if (!port_.isOpen()) return SerialError(ErrorKind::kNotOpen);
  const std::size_t before = out.size();
  // No more than the receive buffer holds, as on a system that keeps it.
  PlatformError error = port_.read(std::min(count, kReceiveBufferBytes), out);
  const bool got = out.size() > before;
  if (log_ && got) log_->feed(WireDirection::kReceived, std::string_view(out).substr(before), port_.now());
  if (!error.failed()) return {};
  markLost();
  // The failure is not dropped: the line is now lost, so the next read reports it.
  if (got) return {};
  return error;
}

void SerialLine::close() {
  flushLog();
  lost_ = false;
  if (!port_.isOpen()) return;
  // Draining in the system's own way (tcdrain, FlushFileBuffers) could wait
  // without end on a device that stopped sending: the output queue is
  // watched instead, for a bounded time.
  const MonoTime giveUp = port_.now() + kDrainLimit;
  while (port_.queuedOutput() > 0) {
    if (port_.now() >= giveUp) {
      port_.discardOutput();
      break;
    }
    port_.pause(kDrainPollInterval);
  }
  // Both waits share the one deadline, so time spent on the queue shortens this one.
  const MonoTime until = std::min<MonoTime>(wireFreeAt_ + kWireMargin, giveUp);
  for (MonoTime t = port_.now(); t < until; t = port_.now()) port_.pause(until - t);
  port_.close();
}

bool SerialLine::reopenIfLost(MonoTime now) {
  if (!lost_ || now < nextReopen_) return false;
  // Set before the attempt, so that a failed one also waits the full interval.
  nextReopen_ = now + kReopenInterval;
  if (port_.open(path_, line_).error.failed()) return false;  // still gone: reads go on failing
  lost_ = false;
  wireFreeAt_ = MonoTime{0};
  return true;
}

}  // namespace quastro
