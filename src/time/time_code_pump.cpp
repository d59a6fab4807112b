// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code_pump.h"

#include "base/text.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// "Mmm dd yyyy" of the compiler's __DATE__ as a day.
constexpr std::chrono::sys_days ParseBuildDate(const char* text) {
  constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  unsigned month = 1;
  for (unsigned m = 0; m < 12; ++m)
    if (text[0] == kMonths[3 * m] && text[1] == kMonths[3 * m + 1] && text[2] == kMonths[3 * m + 2])
      month = m + 1;
  unsigned day = (text[4] == ' ' ? 0u : static_cast<unsigned>(text[4] - '0')) * 10 +
                 static_cast<unsigned>(text[5] - '0');
  int year = 0;
  for (int i = 7; i < 11; ++i) year = year * 10 + (text[i] - '0');
  return std::chrono::sys_days{std::chrono::year_month_day{
      std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}};
}

// A reproducible build takes its day from SOURCE_DATE_EPOCH, through CMake.
#ifdef QUASTRO_BUILD_EPOCH
constexpr std::chrono::sys_days kBuildDay = std::chrono::floor<std::chrono::days>(
    std::chrono::sys_seconds{std::chrono::seconds{QUASTRO_BUILD_EPOCH}});
#else
constexpr std::chrono::sys_days kBuildDay = ParseBuildDate(__DATE__);
#endif

}  // namespace

std::chrono::sys_days BuildDay() { return kBuildDay; }

TimeCodePump::TimeCodePump(Session& session, std::int16_t hourOffset, Rule rule)
    : session_(session),
      hourOffset_(hourOffset),
      rule_(rule),
      run_(hourOffset, session.platform.now(), CharacterTime(session)) {}

void TimeCodePump::restart() {
  run_ = TimeCodeRun(hourOffset_, session_.platform.now(), CharacterTime(session_));
  carried_.reset();
}

PumpedLine TimeCodePump::next() { return rule_ == Rule::kDisplay ? display() : accept(); }

bool TimeCodePump::readLine(PumpedLine& out) {
  const Reply reply = ReadReply(session_);
  if (reply.esc()) {
    out.verdict = Verdict::kEscPressed;
    return false;
  }
  if (reply.timedOut()) {
    out.verdict = Verdict::kSilent;
    return false;
  }
  out.bytes = reply.line;
  out.started = reply.started;
  out.whole = session_.platform.now();
  out.timeCode = reply.line.size() == kTimeCodeLength;
  return true;
}

PumpedLine TimeCodePump::display() {
  PumpedLine line;
  if (!readLine(line)) {
    line.decoded = shown_;
    return line;
  }
  if (line.timeCode) {
    DecodeTimeCode(TrimLeft(line.bytes), hourOffset_, 0, shown_);
    line.nextByteInTime =
        AwaitNextByte(session_, kBoundaryWaitLimit, false).outcome == ByteWait::kByte;
  }
  line.decoded = shown_;
  return line;
}

PumpedLine TimeCodePump::accept() {
  using Next = TimeCodeRun::Next;
  if (carried_) {
    // The code that confirmed the last accepted one is the next one due.
    PumpedLine line = std::move(*carried_);
    carried_.reset();
    run_.carryOn();
    line.decoded = run_.result();
    return atBoundary(std::move(line));
  }
  PumpedLine line;
  if (!readLine(line)) {
    line.decoded = run_.result();
    return line;
  }
  const Next next = run_.line(line.bytes, line.whole, line.started);
  line.decoded = run_.result();
  if (next == Next::kBadCode) {
    line.verdict = Verdict::kRefused;
    line.why = Refusal::kOutOfRange;
    return line;
  }
  if (next != Next::kAwaitBoundary) return line;
  return atBoundary(std::move(line));
}

PumpedLine TimeCodePump::atBoundary(PumpedLine line) {
  using Next = TimeCodeRun::Next;
  Platform& platform = session_.platform;
  const MonoTime waitStart = platform.now();
  const NextByte wait = AwaitNextByte(session_, kBoundaryWaitLimit, true);
  if (wait.outcome == ByteWait::kTimedOut) {
    line.verdict = Verdict::kSilent;
    return line;
  }
  line.verdict = Verdict::kRefused;
  if (wait.outcome == ByteWait::kOldLine) {
    // Setting from it would put the clock behind by the stall.
    run_.stalled(platform.now());
    line.why = Refusal::kHeldUp;
    return line;
  }
  run_.boundary(waitStart, wait.arrival, wait.started);

  PumpedLine confirming;
  if (!readLine(confirming)) {
    line.verdict = confirming.verdict;
    return line;
  }
  const Next next = run_.line(confirming.bytes, confirming.whole, confirming.started);
  confirming.decoded = run_.result();
  if (next != Next::kSetClock) {
    line.why = Refusal::kUnconfirmed;
    return line;
  }
  line.instant = run_.setInstant();
  line.onLine = run_.setStart();
  if (rule_ == Rule::kFeed) carried_ = std::move(confirming);
  if (std::chrono::floor<std::chrono::days>(line.instant) < BuildDay()) {
    line.why = Refusal::kBeforeBuild;
    return line;
  }
  line.verdict = Verdict::kAccepted;
  line.why = Refusal::kNone;
  return line;
}

}  // namespace quastro
