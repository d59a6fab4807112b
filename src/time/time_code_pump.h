// SPDX-License-Identifier: BSD-2-Clause
// The time-code pump: the one loop that reads the receiver's time code, for
// the clock display (F9), the clock setting (F10, autoset) and the reference
// clock. Each call of next() reads one line (and, where the rules ask, waits
// for the byte that begins the next one) and says what it was: its bytes,
// when they came, its decode, and the verdict of the acceptance rules on it.
//
// The codes: the 17-position code of the Z3816A, and the T2 and T1 codes of
// its siblings (time_code_forms.h), each line recognised by its form. The
// rules: the clock setting reads the 17-position code to the boundary of the
// next one and that code's confirmation (TimeCodeRun); the reference clock,
// and every T2 or T1 code, by each code's own first byte in a row of codes a
// second apart (MarkedCodeRow). The display draws after every time code
// whose next byte comes within kBoundaryWaitLimit (a T2 or T1 code as the
// second it names begins); the clock setting and the reference clock step or
// feed only accepted seconds, and only of codes that name a real instant
// whose flags say it is valid and whose date is within reach (a date one
// rollover period behind is corrected).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/session.h"
#include "time/time_code.h"
#include "time/time_code_forms.h"
#include "time/time_code_run.h"

namespace quastro {

// The next time code's first byte is due a second after the last one; a
// wait this long means the receiver stopped.
constexpr std::chrono::milliseconds kBoundaryWaitLimit{2000};

// The day this build of the program was made.
std::chrono::sys_days BuildDay();
// A receiver date before this day is a receiver fault (a GPS week-number
// rollover puts some units 1024 weeks back), never the true date: the build
// day less kRolloverPivotMargin, so that a build runs on a machine whose
// clock is a little behind.
constexpr std::chrono::days kRolloverPivotMargin{30};
std::chrono::sys_days RolloverPivot();

// The family's T2 and T1 codes leave about 20 ms after the 1PPS edge before
// the second they name, so the named second starts this long after the
// code's first byte began. From the receivers' manuals: a code is sent "980
// to 20 ms before the 1PPS it names", and the units answer at the early
// end. A feed whose receiver answers later is corrected by chrony's
// refclock offset option.
constexpr std::chrono::milliseconds kCodeLeadsNamedSecond{980};

enum class Verdict {
  kCounted,     // read and decoded; nothing to set from (yet)
  kAccepted,    // a second to set or feed from: instant and onLine
  kRefused,     // a code that came to its boundary, or out of range: why
  kSilent,      // no line, or no byte after one, in time
  kEscPressed,  // Esc while reading
  kTerminated,  // a termination request while reading
};

enum class Refusal {
  kNone,
  kHeldUp,       // output was already waiting at the boundary: the program was held up
  kUnconfirmed,  // the boundary was not trusted, or the next code not the one due
  kOutOfRange,   // a code out of range after a good row
  kDateOutOfReach,  // a date more than one rollover period before the build, or after it
  kNotReal,      // a code that names no real instant (day 0, hour 24, a byte above 9)
  kNotValid,     // the receiver says its time is not valid (its flags)
  kChecksum,     // a T2 or T1 code whose checksum fails, or of a broken form
  kNoGpsUtc,     // a code in GPS time while the receiver gives no GPS-UTC offset
};

// What the pump made of one line.
struct PumpedLine {
  Verdict verdict = Verdict::kCounted;
  Refusal why = Refusal::kNone;
  std::string bytes;                  // the line as received ("" for kSilent, kEscPressed)
  std::optional<TimeSample> started;  // when its first byte started on the wire, when seen
  // When the code itself began (its first byte after any prompt), when seen.
  std::optional<TimeSample> codeStarted;
  MonoTime whole{0};                  // when the line was whole
  // The decoded texts after this line (an error keeps those of the last
  // good code; before the first good one they are empty).
  TimeCodeResult decoded;
  bool timeCode = false;  // a time code: of the 17-position code's length, or a T2 or T1 code
  // The UTC second the code names (a rollover corrected), once it is read
  // as a real instant; the 17-position code names the second it starts on,
  // T1 and T2 the one after.
  std::optional<std::chrono::sys_seconds> named;
  CodeForm form = CodeForm::kNone;
  std::optional<CodeFlags> flags;  // a T2 or T1 code's flags
  // The day the receiver named, when its date was a rollover period behind
  // and was corrected (instant and decoded hold the corrected one).
  std::optional<std::chrono::sys_days> reportedDay;
  // The display's rule: a time code whose next byte came within
  // kBoundaryWaitLimit (false when it did not, or for another line).
  bool nextByteInTime = false;
  // For kAccepted: the true time (UTC) as the clocks read onLine.
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};
  TimeSample onLine{};
};

// The receiver's second in which `line` was sent, and the gap after it lies:
// the 17-position code starts on the second it names, T1 and T2 come a
// second before theirs. None for a line that names no second.
std::optional<std::chrono::sys_seconds> SecondSentIn(const PumpedLine& line);

// A refusal in a few words ("held up", "not confirmed", ...).
std::string_view RefusalText(Refusal why);

class TimeCodePump {
 public:
  enum class Rule {
    kDisplay,  // every time code and the byte after it (F9)
    kSetOnce,  // to the first accepted second (F10, autoset)
    kFeed,     // one accepted second after another (the reference clock)
  };

  // The receiver's time code runs in UTC; `hourOffset` gives the local texts.
  TimeCodePump(Session& session, std::int16_t hourOffset, Rule rule);

  PumpedLine next();

  // When the acceptance rules' limits count from: the run's start, or its
  // restart after a stall.
  MonoTime start() const { return run_.start(); }
  // Starts the row afresh (after a code out of range, for a run that goes on).
  void restart();

 private:
  PumpedLine display();
  PumpedLine accept();
  // A T2 or T1 code: its checks, and the row of codes that mark their
  // second by their own start.
  PumpedLine acceptMarked(PumpedLine line);
  // The feed's 17-position code: its line begins on the second it names,
  // so it is read as the family's codes are, by its own start.
  PumpedLine acceptPositionsByOwnStart(PumpedLine line);
  // A code naming `named` in the row of codes marked by their own start;
  // the named second starts `lead` after the code's first byte.
  PumpedLine inRow(PumpedLine line, std::chrono::sys_seconds named, std::chrono::milliseconds lead);
  // The UTC second a T2 or T1 code names (the receiver's zone is zero where
  // codes are accepted), with its rollover corrected; none with `why` set.
  std::optional<std::chrono::sys_seconds> namedSecond(const RecognisedCode& code, PumpedLine& line);
  // A positions code's date checked against the rollover pivot: false when
  // out of reach; a corrected one moves `line`'s instant and texts.
  bool checkDate(std::chrono::sys_seconds& instant, PumpedLine& line);
  // The wait for the boundary after an accepted code, and the code that
  // confirms it, for `line` (the accepted code's record).
  PumpedLine atBoundary(PumpedLine line);
  // Reads one line into a record; none after Esc or a silence (`out` says).
  // A receiver that sends its time code only when asked is asked first.
  bool readLine(PumpedLine& out);

  Session& session_;
  std::int16_t hourOffset_;
  Rule rule_;
  TimeCodeRun run_;
  MarkedCodeRow marked_;
  TimeCodeResult shown_;  // the display's decode
  TimeCodeResult fed_;  // the feed's last decode
  // The feed's last line was a family code: the next one, like it, comes
  // with the receiver's prompt behind it.
  bool promptFollows_ = false;
};

}  // namespace quastro
