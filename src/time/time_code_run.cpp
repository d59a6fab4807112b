#include "time/time_code_run.h"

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

TimeCodeRun::TimeCodeRun(std::int16_t hourOffset, MonoTime start)
    : hourOffset_(hourOffset), start_(start) {}

TimeCodeRun::Next TimeCodeRun::line(std::string_view text, MonoTime at) {
  return confirming_ ? confirmLine(text) : countLine(text, at);
}

TimeCodeRun::Next TimeCodeRun::countLine(std::string_view text, MonoTime at) {
  ++lineCounter_;
  const std::string line = TrimLeft(text);
  if (!result_.ok() || line.size() != kTimeCodeLength) restartRow();
  DecodeTimeCode(line, hourOffset_, 0, result_);
  const std::optional<std::chrono::sys_seconds> instant = GoodInstant(line, result_);
  if (result_.ok() && (!instant || (previous_ && *instant != *previous_ + seconds(1))))
    restartRow();
  previous_ = instant;

  if (lineCounter_ < 0) return Next::kReadLine;
  if (!result_.ok()) return Next::kBadCode;
  if (at - start_ <= kSettleTime) return Next::kReadLine;
  accepted_ = instant;
  return Next::kAwaitBoundary;
}

TimeCodeRun::Next TimeCodeRun::boundary(MonoTime waitStart, const SerialArrival& arrival) {
  arrival_ = arrival;
  boundaryLate_ = arrival.at.mono - waitStart >= kBoundaryGapLeast;
  confirming_ = true;
  return Next::kReadConfirming;
}

TimeCodeRun::Next TimeCodeRun::stalled(MonoTime at) {
  restartRow();
  start_ = at;
  return Next::kReadLine;
}

TimeCodeRun::Next TimeCodeRun::confirmLine(std::string_view text) {
  confirming_ = false;
  // The byte counts only as the start of the next code: a changed line feed,
  // or a byte of it, comes right behind the accepted line.
  const bool whole = text.empty() || text[0] != ' ';
  const std::string next = TrimLeft(text);
  TimeCodeResult nextResult = result_;
  DecodeTimeCode(next, hourOffset_, 0, nextResult);
  const std::optional<std::chrono::sys_seconds> nextInstant = GoodInstant(next, nextResult);
  if (boundaryLate_ && whole && nextInstant && *nextInstant == *accepted_ + seconds(1))
    return Next::kSetClock;
  // Not the code that was due: the count starts again from it.
  result_ = nextResult;
  previous_ = nextInstant;
  restartRow();
  return Next::kReadLine;
}

}  // namespace quastro
