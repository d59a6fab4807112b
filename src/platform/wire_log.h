// SPDX-License-Identifier: BSD-2-Clause
// The wire log: every byte that crosses the serial line, as text, one line of
// the log for each line on the wire. quastro (--log) and quastro-sim (--log)
// write the same format, both from the computer's point of view and both
// stamped with CLOCK_MONOTONIC, so that their two logs read side by side:
//
//   <seconds> <direction> [<garbled> ]<text>
//
//   seconds    the monotonic clock when the line's first byte was seen, in
//              seconds with six decimals
//   direction  '>' for bytes the computer sent, '<' for bytes it received
//   <garbled>  (quastro-sim only) the line went out at another rate or frame
//              than the receiver's: it could not read it
//   text       the bytes, printable ASCII as it is, a backslash doubled, CR
//              and LF as \r and \n, every other byte below 32 or from 127 on
//              as \xNN (two lower-case hex digits)
//
//   12.345678 > :ptim:tcod:cont 0\r\n
//   12.362402 < :ptim:tcod:cont 0\r\n
//   13.001042 < \x00\x02\x00\x02\x04\x01\x02\x03\x04\x05\x06\x01\x08\x00\x00\x00\x00\r\n
//
// A line of the log ends after each LF in the stream. A line without its LF
// is written as it stands when the direction changes, when the next bytes
// come more than kPause after its first one (or flushIfIdle() finds it that
// old), and by flush(): at the port's close and at the end of the program.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quastro {

enum class WireDirection : char {
  kSent = '>',      // the computer to the receiver
  kReceived = '<',  // the receiver to the computer
};

class WireLog {
 public:
  // Receives each finished line of the log, without a line end.
  using Sink = std::function<void(const std::string& line)>;

  // A line without its end is written as it stands once this much time has
  // passed since its first byte.
  static constexpr MonoTime kPause = std::chrono::milliseconds(200);

  explicit WireLog(Sink sink) : sink_(std::move(sink)) {}
  ~WireLog() { flush(); }
  WireLog(const WireLog&) = delete;
  WireLog& operator=(const WireLog&) = delete;

  // `bytes` crossed the line in `direction` at `at`. `garbled` marks the
  // line they belong to as sent at a wrong rate or frame.
  void feed(WireDirection direction, std::string_view bytes, MonoTime at, bool garbled = false);
  // Writes the line without its end, if there is one.
  void flush();
  // Writes the line without its end if it began more than kPause before `now`.
  void flushIfIdle(MonoTime now);
  // When flushIfIdle() will write the unfinished line; none when there is none.
  std::optional<MonoTime> idleDeadline() const;

  // One byte as it stands in the text of a line ("\r", "\x1a", "\\", "A").
  static std::string ShowByte(unsigned char byte);
  // The start of a line: "12.345678 > ".
  static std::string Prefix(MonoTime at, WireDirection direction);

 private:
  Sink sink_;
  bool open_ = false;  // a line has begun and not been written
  WireDirection direction_ = WireDirection::kSent;
  MonoTime start_{0};
  bool garbled_ = false;
  std::string text_;
};

}  // namespace quastro
