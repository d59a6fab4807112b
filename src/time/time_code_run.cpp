// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code_run.h"

#include <algorithm>

#include "base/text.h"

namespace quastro {

namespace {

using std::chrono::seconds;

// The instant a good time code names; none for any other line.
std::optional<std::chrono::sys_seconds> GoodInstant(std::string_view line,
                                                    const TimeCodeResult& result) {
  if (line.size() != kTimeCodeLength || !result.ok()) return std::nullopt;
  return result.utcInstant;
}

}  // namespace

TimeCodeRun::TimeCodeRun(std::int16_t hourOffset, MonoTime start,
                         std::chrono::nanoseconds characterTime)
    : hourOffset_(hourOffset), start_(start), characterTime_(characterTime) {}

TimeCodeRun::Next TimeCodeRun::line(std::string_view text, MonoTime at,
                                    const std::optional<TimeSample>& started) {
  // confirming_ is set by boundary() and cleared in confirmLine(), so exactly one line after a
  // boundary goes to confirmation.
  return confirming_ ? confirmLine(text, started) : countLine(text, at, started);
}

void TimeCodeRun::keepInRow(const std::optional<std::chrono::sys_seconds>& instant,
                            const std::optional<TimeSample>& started, bool restarted) {
  if (restarted || !instant) row_.clear();
  if (instant) row_.push_back({*instant, started});
}

TimeCodeRun::Next TimeCodeRun::countLine(std::string_view text, MonoTime at,
                                         const std::optional<TimeSample>& started) {
  ++lineCounter_;
  const std::string line = TrimLeft(text);
  // result_ still holds the previous line's decode here, so this code starts a new count after a
  // failed one. A line of the wrong length puts the counter below zero and so can't end in
  // kBadCode.
  if (!result_.ok() || line.size() != kTimeCodeLength) restartRow();
  DecodeTimeCode(line, hourOffset_, 0, result_);
  const std::optional<std::chrono::sys_seconds> instant = GoodInstant(line, result_);
  // An error is left out of this test on purpose: restarting here would take the counter below
  // zero and hide kBadCode from a row that had counted up.
  if (result_.ok() && (!instant || (previous_ && *instant != *previous_ + seconds(1))))
    restartRow();
  // After a line that is no good code this is empty, so the next code has nothing to be compared
  // with.
  previous_ = instant;
  keepInRow(instant, started, lineCounter_ == -kSkipLines);

  if (lineCounter_ < 0) return Next::kReadLine;
  if (!result_.ok()) return Next::kBadCode;
  // The counter stays at zero or above, so the next good code in the row is tried again at once.
  if (at - start_ <= kSettleTime) return Next::kReadLine;
  accepted_ = instant;
  return Next::kAwaitBoundary;
}

bool TimeCodeRun::boundaryTrusted(const std::optional<TimeSample>& started) const {
  // The newest code must have a seen start, as the due time is built on it; this also means the
  // loop below sets least and most at least once.
  if (!started || row_.empty() || !row_.back().started) return false;
  // How far the row's codes strayed from a steady second (those whose
  // arrival was not seen tell nothing).
  MonoTime least = MonoTime::max(), most = MonoTime::min();
  for (const RowCode& code : row_) {
    if (!code.started) continue;
    const MonoTime stray = code.started->mono - (code.instant - row_.front().instant);
    least = std::min(least, stray);
    most = std::max(most, stray);
  }
  // With 1 ms characters and starts at 0, 1.003 and 2.001 s, the strays are 0, 3 and 1 ms: the
  // window is 2 + 3 = 5 ms, and a byte from 2.996 to 3.006 s is trusted.
  const MonoTime window =
      std::min<MonoTime>(2 * characterTime_ + (most - least), kBoundaryWindowMost);
  const MonoTime due = row_.back().started->mono + seconds(1);
  return started->mono >= due - window && started->mono <= due + window;
}

TimeCodeRun::Next TimeCodeRun::boundary(MonoTime waitStart, const SerialArrival& arrival,
                                        const std::optional<TimeSample>& started) {
  // Neither test decides here: both results are kept until confirmLine() has read the line this
  // byte begins.
  boundaryLate_ = arrival.at.mono - waitStart >= kBoundaryGapLeast;
  boundaryStart_ = boundaryTrusted(started) ? started : std::nullopt;
  confirming_ = true;
  return Next::kReadConfirming;
}

TimeCodeRun::Next TimeCodeRun::stalled(MonoTime at) {
  // previous_ survives, so a next code that doesn't name the second after it restarts the count
  // once more.
  restartRow();
  row_.clear();
  start_ = at;
  return Next::kReadLine;
}

TimeCodeRun::Next TimeCodeRun::confirmLine(std::string_view text,
                                           const std::optional<TimeSample>& started) {
  confirming_ = false;
  // The byte counts only as the start of the next code: a changed line feed,
  // or a byte of it, comes right behind the accepted line.
  const bool whole = text.empty() || text[0] != ' ';
  const std::string next = TrimLeft(text);
  // Decoding into a copy leaves result() with the accepted code's texts when the clock is to be
  // set.
  TimeCodeResult nextResult = result_;
  DecodeTimeCode(next, hourOffset_, 0, nextResult);
  const std::optional<std::chrono::sys_seconds> nextInstant = GoodInstant(next, nextResult);
  if (boundaryLate_ && boundaryStart_ && whole && nextInstant &&
      *nextInstant == *accepted_ + seconds(1)) {
    return Next::kSetClock;
  }
  // Not the code that was due, or not seen when it came: the count starts
  // again from it.
  result_ = nextResult;
  // The code read for confirmation becomes the first of the new row, at -kSkipLines, so three more
  // must follow it. start_ is unchanged, so the settling time isn't counted again.
  previous_ = nextInstant;
  restartRow();
  keepInRow(nextInstant, started, true);
  return Next::kReadLine;
}

}  // namespace quastro

namespace quastro {

MarkedCodeRow::Next MarkedCodeRow::code(std::chrono::sys_seconds named, MonoTime at,
                                        const std::optional<TimeSample>& started) {
  if (!started) {
    restart(at);
    return Next::kHeldUp;
  }
  // A repeated second clears the row just as a skipped one does.
  if (!row_.empty() && named != row_.back().named + seconds(1)) row_.clear();
  bool trusted = false;
  if (!row_.empty()) {
    MonoTime least = MonoTime::max(), most = MonoTime::min();
    for (const Code& c : row_) {
      const MonoTime stray = c.started.mono - (c.named - row_.front().named);
      least = std::min(least, stray);
      most = std::max(most, stray);
    }
    // The window is worked out before this code joins the row, so its own stray can't widen the
    // window it is judged by.
    const MonoTime window =
        std::min<MonoTime>(2 * characterTime_ + (most - least), kBoundaryWindowMost);
    const MonoTime due = row_.back().started.mono + seconds(1);
    trusted = started->mono >= due - window && started->mono <= due + window;
  }
  const bool counted = row_.size() >= static_cast<std::size_t>(kSkipLines);
  // A late start in a shorter row is not refused; it joins, and its stray widens later windows up
  // to the cap.
  if (counted && !trusted) {
    row_.assign(1, Code{named, *started});
    return Next::kUntrusted;
  }
  row_.push_back({named, *started});
  // Codes naming seconds 10, 11 and 12 make 13 the first that can be accepted; from 14 on the
  // oldest drops out and four remain.
  if (row_.size() > static_cast<std::size_t>(kSkipLines) + 1) row_.erase(row_.begin());
  if (!counted || at - start_ <= kSettleTime) return Next::kCounted;
  return Next::kAccept;
}

}  // namespace quastro
