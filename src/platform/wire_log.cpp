// SPDX-License-Identifier: BSD-2-Clause
#include "platform/wire_log.h"

#include <cstdio>

namespace quastro {

// Turns the bytes of a serial line into lines of text for a log. feed() gathers escaped bytes into
// one open line, and flush() hands that line to the sink after an LF, a turn of direction or a
// pause. The time stamp, the direction and the garbled mark belong to the open line and are set
// anew at its first byte.
std::string WireLog::ShowByte(unsigned char byte) {
  switch (byte) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\\': return "\\\\";
    default: break;
  }
  if (byte >= 32 && byte < 127) return std::string(1, static_cast<char>(byte));
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

std::string WireLog::Prefix(MonoTime at, WireDirection direction) {
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(at).count();
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%06lld %c ", micros / 1'000'000, micros % 1'000'000,
                static_cast<char>(direction));
  return text;
}

void WireLog::feed(WireDirection direction, std::string_view bytes, MonoTime at, bool garbled) {
  if (bytes.empty()) return;
  if (open_ && direction != direction_) flush();
  // Done before the new bytes are added, so that a late chunk begins a line with its own stamp
  // instead of joining the old one.
  flushIfIdle(at);
  for (char c : bytes) {
    if (!open_) {
      open_ = true;
      direction_ = direction;
      start_ = at;
      garbled_ = false;
      text_.clear();
    }
    garbled_ = garbled_ || garbled;
    text_ += ShowByte(static_cast<unsigned char>(c));
    if (c == '\n') flush();
  }
}

void WireLog::flush() {
  if (!open_) return;
  open_ = false;
  std::string line = Prefix(start_, direction_);
  if (garbled_) line += "<garbled> ";
  line += text_;
  text_.clear();
  if (sink_) sink_(line);
}

void WireLog::flushIfIdle(MonoTime now) {
  if (open_ && now - start_ > kPause) flush();
}

std::optional<MonoTime> WireLog::idleDeadline() const {
  if (!open_) return std::nullopt;
  // flushIfIdle() wants strictly more than kPause, so one tick is added: a wait that ends exactly
  // here finds the line due.
  return start_ + kPause + MonoTime(1);
}

}  // namespace quastro
