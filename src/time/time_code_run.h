// SPDX-License-Identifier: BSD-2-Clause
// The row of time codes the computer's clock may be set from, and the rules
// that keep a late or damaged code from ever setting it. Pure: fed the lines
// as the reply reader gives them and the instants at which the caller saw
// them, it says what to do next and, in the end, to what instant the clock
// goes and when that instant was on the line.
//
// The rules:
// - a code counts only when it and the two before it are whole codes (17
//   positions), each decoded in range, each naming the second after the one
//   before (line noise can change a digit and leave a code that still
//   decodes; a code that names no real instant breaks the row);
// - a code read less than kSettleTime after the run began is not used: the
//   receiver may still be sending codes of its old zone;
// - the accepted code's instant is the start of the next code: the caller
//   waits for that code's first byte (the boundary), and the clock is set only
//   when that byte came most of a second after the accepted code and begins a
//   whole code that names the second after it;
// - and only when the boundary byte's start is to be trusted: it lies within
//   a narrow window of a second after the accepted code's first byte. The
//   window is two character times, widened by how far the row's own codes
//   strayed from a steady second (a USB adapter hands bytes over in packets),
//   never wider than kBoundaryWindowMost. A byte outside it was seen late (the
//   program was held up: a stall, a frozen machine) or early, and setting the
//   clock from it would put the clock wrong by as much;
// - output already waiting when the boundary wait began is old: the row
//   starts again, with the limits counted afresh;
// - a code out of range once the row has counted up ends the attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "time/time_code.h"

namespace quastro {

// A time code counts only after this many good ones before it.
constexpr std::int16_t kSkipLines = 3;
// A time code read sooner than this after the run began is not used.
constexpr std::chrono::milliseconds kSettleTime{1000};
// The next time code begins a second after the accepted one, which took a
// fraction of that second to arrive (0.16 s at 1200 baud): a byte sooner
// than this after the accepted line is not its start.
constexpr std::chrono::milliseconds kBoundaryGapLeast{500};
// The widest window a boundary byte's start may fall in: a USB adapter's
// latency timer holds bytes up to 16 ms.
constexpr std::chrono::milliseconds kBoundaryWindowMost{20};

class TimeCodeRun {
 public:
  enum class Next {
    kReadLine,       // read the next line and feed it to line()
    kAwaitBoundary,  // wait for the next code's first byte, then boundary() or stalled()
    kReadConfirming, // read the line that byte begins and feed it to line()
    kSetClock,       // set the clock to setInstant(), as it stood at setArrival()
    kBadCode,        // a code out of range after a good row: the attempt fails
  };

  // `hourOffset` gives the local texts; the run begins at `start`; a
  // character takes `characterTime` on the line.
  TimeCodeRun(std::int16_t hourOffset, MonoTime start, std::chrono::nanoseconds characterTime);

  // A line of the reply reader, whole at `at`, its first byte started on the
  // wire at `started` (none when that is not known).
  Next line(std::string_view text, MonoTime at, const std::optional<TimeSample>& started);
  // After kAwaitBoundary: the first byte after the accepted code, waited for
  // from `waitStart`, was seen at `arrival` and started at `started`.
  Next boundary(MonoTime waitStart, const SerialArrival& arrival,
                const std::optional<TimeSample>& started);
  // True when a byte that started at `started` is to be trusted as the start
  // of the code after the row's last one (the window above).
  bool boundaryTrusted(const std::optional<TimeSample>& started) const;
  // After kAwaitBoundary: output was already waiting (the program was held
  // up after the code came): the row starts again from `at`.
  Next stalled(MonoTime at);

  // When the run's limits count from: its start, or its restart after a stall.
  MonoTime start() const { return start_; }
  // The last decoded code's texts (an error keeps the last good ones).
  const TimeCodeResult& result() const { return result_; }
  // For kSetClock: the accepted code's instant, and the clocks as that
  // instant was on the line (the boundary byte's start).
  std::chrono::sys_seconds setInstant() const { return *accepted_; }
  const TimeSample& setStart() const { return *boundaryStart_; }

 private:
  Next countLine(std::string_view text, MonoTime at, const std::optional<TimeSample>& started);
  Next confirmLine(std::string_view text, const std::optional<TimeSample>& started);
  void restartRow() { lineCounter_ = -kSkipLines; }
  // Keeps the code of `instant` as the row's newest; `restarted` when the
  // row began again with it.
  void keepInRow(const std::optional<std::chrono::sys_seconds>& instant,
                 const std::optional<TimeSample>& started, bool restarted);

  struct RowCode {
    std::chrono::sys_seconds instant;
    std::optional<TimeSample> started;
  };

  std::int16_t hourOffset_;
  MonoTime start_;
  std::chrono::nanoseconds characterTime_;
  std::vector<RowCode> row_;  // the good codes of the present row, oldest first
  TimeCodeResult result_;
  std::int16_t lineCounter_ = -kSkipLines;
  std::optional<std::chrono::sys_seconds> previous_;  // the last good code's instant
  std::optional<std::chrono::sys_seconds> accepted_;  // the code awaiting its boundary
  bool confirming_ = false;                           // the boundary came: line() confirms
  bool boundaryLate_ = false;  // that byte came late enough after the accepted code
  std::optional<TimeSample> boundaryStart_;  // and started then, when trusted
};

}  // namespace quastro

namespace quastro {

// The row of time codes that mark their second by their own first byte: the
// family's T2 and T1 codes, each sent a fixed time after the 1PPS edge
// before the second it names. A code is accepted when the kSkipLines codes
// before it named the seconds before it, the run has settled, and its first
// byte started within the window of a second after the code before it (the
// same window as a boundary byte's: two character times, widened by how far
// the row strayed, never wider than kBoundaryWindowMost). A code whose bytes
// were waiting already (the program was held up) starts the row again.
class MarkedCodeRow {
 public:
  enum class Next {
    kCounted,    // in the row; nothing to use yet
    kAccept,     // its start marks its second
    kHeldUp,     // its arrival was not seen: the row and its limits start again
    kUntrusted,  // it started outside the window: the row starts again from it
  };

  MarkedCodeRow(MonoTime start, std::chrono::nanoseconds characterTime)
      : start_(start), characterTime_(characterTime) {}

  // A code naming `named`, whole at `at`, whose first byte started at
  // `started` (none when its arrival was not seen).
  Next code(std::chrono::sys_seconds named, MonoTime at, const std::optional<TimeSample>& started);
  // The row starts again; its limits count from `at`.
  void restart(MonoTime at) {
    row_.clear();
    start_ = at;
  }
  MonoTime start() const { return start_; }

 private:
  struct Code {
    std::chrono::sys_seconds named;
    TimeSample started;
  };
  MonoTime start_;
  std::chrono::nanoseconds characterTime_;
  std::vector<Code> row_;  // oldest first, at most kSkipLines + 1
};

}  // namespace quastro
