// SPDX-License-Identifier: BSD-2-Clause
// The reply line reader: the one place where the program waits for the
// receiver and takes characters out of channel 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/outcome.h"
#include "link/line_framer.h"
#include "link/session.h"

namespace quastro {

// The time limit for one reply line, counted from the entry time rounded to
// a whole second, so that it ends 2.5 to 3.5 seconds after entry.
constexpr double kReplyTimeLimitSeconds = 3.0;
// The keyboard is looked at once every this many passes of the wait.
constexpr int kKeyboardPassInterval = 20;

// The screens' words for the two outcomes that are not a line.
inline constexpr const char* kTimeOutText = "Time Out";
inline constexpr const char* kEscPressedText = "ESC PRESSED";

// One reply: a line, or why there is none.
struct Reply {
  // kDone (a line), kTimedOut, kEscPressed or kTerminated
  Outcome outcome = Outcome::kDone;
  std::string line;                  // the line; empty for the other outcomes
  // When the line's first byte started on the wire; none when its arrival
  // was not seen (it was waiting already) or the line is empty.
  std::optional<TimeSample> started;
  // The same for the first byte after the prompts at the line's head (a
  // receiver that does not echo puts its prompt there).
  std::optional<TimeSample> textStarted;

  bool esc() const { return outcome == Outcome::kEscPressed; }
  bool timedOut() const { return outcome == Outcome::kTimedOut; }
  bool terminated() const { return outcome == Outcome::kTerminated; }
  bool stops() const { return Stops(outcome); }  // Esc or a termination request
  // The line, or the screens' word for the outcome.
  std::string shown() const {
    if (timedOut()) return kTimeOutText;
    if (esc()) return kEscPressedText;
    return line;
  }
};

// How long one character of the open line takes on the wire.
std::chrono::nanoseconds CharacterTime(Session& session);

// Returns the next line the receiver sent (the text before the first CR, one
// leading LF removed), or kTimedOut when no complete line came within the
// limit, or kEscPressed when Esc was pressed while waiting, or kTerminated;
// after any of those pendingInput is as it was at entry. F1 while waiting shows the usage
// pages (session.usagePages) on display page 1 and puts page 0 back as it was.
Reply ReadReply(Session& session);
// The same, with its own limit: no complete line by `deadline` (on the
// platform's monotonic clock) is kTimedOut.
Reply ReadReplyBy(Session& session, MonoTime deadline);

// A wake should be worth its cost: once the first bytes of a line have come
// (and were stamped as they came), the readers wait for the rest of the
// line as a whole rather than for each byte.
//
// The first this many bytes of a line's text (after its prompts) that
// begins after a quiet (kEdgeQuiet) are each waited for as they come: each
// bounds when the line began, and the first one's wake, after a quiet
// second, is often the slowest of them.
constexpr std::size_t kLineStartBytes = 3;
// The rest is expected to be as long as the last line was (a line longer
// than that: as long again as it is so far), at most this many bytes: the
// widest line a receiver sends, a row of its status page. Nothing behind
// the line's CR is awaited with it: a byte there may be the next code's
// first, to be stamped as it comes.
constexpr std::size_t kLineRestMost = 80;
// The wait for the rest ends this many character times after the rest's
// wire time, so that a last byte a little late is still in it.
constexpr double kLineRestMarginCharacters = 0.5;

// When the rest of the unfinished line `unfinished` (what was received
// behind the last line end) will have come: the wire time of the bytes
// expected, counted from when bytes last came. None when no rest is awaited:
// fewer than kLineStartBytes of the text of a line that began after a
// quiet have come; the last read filled the receive buffer (more waits than
// the wire could have brought: the device is not paced by it) or the text
// is longer than kLineRestMost (no line: a burst); prompts stand
// alone (what comes next begins something new, whose first bytes are
// stamped as they come), or the time has passed (the line has gone quiet:
// its next byte is waited for as it comes). The rest of a prompt's head
// ("scp") is the prompt's.
//
// `behind` bytes that the sender is known to put behind the line's CR (the
// line feed and prompt after a family code) are awaited with the rest.
std::optional<MonoTime> RestOfLineDue(Session& session, std::string_view unfinished,
                                      std::size_t behind = 0);
// How many bytes the line `framed` took of `taken` (the text it was cut
// from) as RestOfLineDue counts a line: without a leading LF and without
// the prompts at its head (a code shares its line with the prompt before
// it, and the next code may come without one).
std::size_t LineTextBytes(std::string_view taken, const FramedLine& framed);

// ReadReply for a line the receiver follows with its prompt (a family time
// code: the code, CR LF, the prompt): the one wait for the line's rest
// takes the line feed and the prompt with it, and leaves them pending.
Reply ReadReplyAndPrompt(Session& session);

// After a line the receiver follows with its prompt (a family time code:
// the code, CR LF, the prompt), one wait for the line feed and the whole
// prompt, counted from when bytes last came, rather than a wake for the
// prompt's first byte and another for its rest. Nothing is awaited when
// what is pending is no head of them. What came is kept for ReadReply, not
// seen arriving (a prompt marks no instant). kTerminated on a termination
// request, else kDone.
Outcome AwaitPromptAfterLine(Session& session);

enum class ByteWait {
  kByte,      // a byte came
  kTimedOut,  // nothing within the limit
  kOldLine,   // more output was waiting already: the line just read is old
  kTerminated,  // a termination request
};
struct NextByte {
  ByteWait outcome = ByteWait::kTimedOut;
  SerialArrival arrival;              // for kByte: when that byte was seen
  std::optional<TimeSample> started;  // for kByte: when it started on the wire
};
// Waits up to `limit` for the first byte after the line ReadReply just gave.
// The line feed that closes that line does not count when it comes alone.
// With `refuseOldLine`, output already waiting when the wait begins, or a
// byte whose arrival was not seen, gives kOldLine. The keyboard is not looked
// at. Received bytes stay for ReadReply.
NextByte AwaitNextByte(Session& session, std::chrono::nanoseconds limit, bool refuseOldLine);

// A receiver answers a command within a few lines; a device that keeps
// sending complete lines that are never the one awaited (a GPS talking NMEA,
// a modem) for this long is not answering.
constexpr std::chrono::seconds kReplySearchLimit{10};

// Reads replies until `accept(line)` holds (kDone), Esc (kEscPressed), a
// time-out (kTimedOut) or a termination request (kTerminated); `other()` runs
// for every line not accepted, before the next read (an `other` that returns
// a bool says false after a termination request). Past kReplySearchLimit the
// search ends with kLimitPassed.
template <typename Accept, typename Other>
Outcome ReadUntil(Session& session, Accept accept, Other other) {
  const MonoTime start = session.platform.now();
  for (;;) {
    const Reply reply = ReadReply(session);
    if (reply.outcome != Outcome::kDone) return reply.outcome;
    if (accept(reply.line)) return Outcome::kDone;
    if (session.platform.now() - start > kReplySearchLimit) return Outcome::kLimitPassed;
    if constexpr (std::is_same_v<std::invoke_result_t<Other&>, bool>) {
      if (!other()) return Outcome::kTerminated;
    } else {
      other();
    }
  }
}

// Between two resends of a command in a loop that waits for its echo: a
// device that answers every line at once must not be flooded.
constexpr std::chrono::milliseconds kResendInterval{100};

// The `other` of ReadUntil for the loops that send their command again for
// every reply that is not the one awaited: at most once every
// kResendInterval. False after a termination request while it waited: then
// nothing was sent.
class PacedResend {
 public:
  PacedResend(Session& session, std::string text);
  bool operator()();

 private:
  Session* session_;
  std::string text_;
  MonoTime lastSent_;
};

}  // namespace quastro
