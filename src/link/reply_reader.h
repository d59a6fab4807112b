// The reply line reader: the one place where the program waits for the
// receiver and takes characters out of channel 1.
#pragma once

#include <chrono>
#include <string>

#include "app/program.h"

namespace quastro {

// The time limit for one reply line, counted from the entry time rounded to
// a whole second, so that it ends 2.5 to 3.5 seconds after entry.
constexpr double kReplyTimeLimitSeconds = 3.0;
// The keyboard is looked at once every this many passes of the wait.
constexpr int kKeyboardPassInterval = 20;
// A line that never ends keeps at most this many of its newest characters
// (the size of the receive buffer).
constexpr std::size_t kMaxPendingLine = 3000;

// Returns the next line the receiver sent (the text before the first CR, one
// leading LF removed), or "Time Out" (errorCode 1000) when no complete line
// came within the limit, or "ESC PRESSED" when Esc was pressed while waiting.
// F1 while waiting shows the usage pages and restores the screen.
std::string ReadReply(Program& program);

// A receiver answers a command within a few lines; a device that keeps
// sending complete lines that are never the one awaited (a GPS talking NMEA,
// a modem) for this long is not answering.
constexpr std::chrono::seconds kReplySearchLimit{10};

enum class ReadUntilOutcome {
  kAccepted,
  kEscKey,
  kTimedOut,     // no reply within a reply's time limit
  kLimitPassed,  // replies for kReplySearchLimit, none accepted
};

// Reads replies into `reply` until `accept(reply)` holds, Esc, or a time-out;
// `other()` runs for every reply not accepted, before the next read. Past
// kReplySearchLimit the search ends as a time-out: `reply` is then
// "Time Out" and errorCode 1000.
template <typename Accept, typename Other>
ReadUntilOutcome ReadUntil(Program& program, std::string& reply, Accept accept, Other other) {
  const MonoTime start = program.platform.now();
  for (;;) {
    reply = ReadReply(program);
    if (reply == kEscPressed) return ReadUntilOutcome::kEscKey;
    if (reply == kTimeOut) return ReadUntilOutcome::kTimedOut;
    if (accept(reply)) return ReadUntilOutcome::kAccepted;
    if (program.platform.now() - start > kReplySearchLimit) {
      reply = kTimeOut;
      program.errorCode = kErrorTimeOut;
      return ReadUntilOutcome::kLimitPassed;
    }
    other();
  }
}

}  // namespace quastro
