// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code_pump.h"

#include "base/text.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The UTC day of the build, as CMake gives it (SOURCE_DATE_EPOCH, else the
// day the build was configured).
constexpr std::chrono::sys_days kBuildDay = std::chrono::floor<std::chrono::days>(
    std::chrono::sys_seconds{std::chrono::seconds{QUASTRO_BUILD_EPOCH}});

// The texts of the UTC second `utc`, the local ones `hourOffset` hours on.
void FillTexts(std::chrono::sys_seconds utc, std::int16_t hourOffset, TimeCodeResult& result) {
  result = ClockTexts(utc, hourOffset);
}

bool IsMarkedCode(CodeForm form) { return form == CodeForm::kT2 || form == CodeForm::kT1; }

}  // namespace

std::chrono::sys_days BuildDay() { return kBuildDay; }

std::chrono::sys_days RolloverPivot() { return kBuildDay - kRolloverPivotMargin; }

std::optional<std::chrono::sys_seconds> SecondSentIn(const PumpedLine& line) {
  if (!line.named) return std::nullopt;
  return line.form == CodeForm::kPositions ? *line.named : *line.named - std::chrono::seconds(1);
}

std::string_view RefusalText(Refusal why) {
  switch (why) {
    case Refusal::kNone:
      return "";
    case Refusal::kHeldUp:
      return "held up";
    case Refusal::kUnconfirmed:
      return "not confirmed";
    case Refusal::kOutOfRange:
      return "out of range";
    case Refusal::kDateOutOfReach:
      return "dated out of reach";
    case Refusal::kNotReal:
      return "names no real instant";
    case Refusal::kNotValid:
      return "not valid";
    case Refusal::kChecksum:
      return "checksum";
    case Refusal::kNoGpsUtc:
      return "no GPS-UTC offset";
  }
  return "";
}

TimeCodePump::TimeCodePump(Session& session, std::int16_t hourOffset, Rule rule)
    : session_(session),
      hourOffset_(hourOffset),
      rule_(rule),
      run_(hourOffset, session.platform.now(), CharacterTime(session)),
      marked_(session.platform.now(), CharacterTime(session)) {}

void TimeCodePump::restart() {
  run_ = TimeCodeRun(hourOffset_, session_.platform.now(), CharacterTime(session_));
  marked_.restart(session_.platform.now());
}

PumpedLine TimeCodePump::next() { return rule_ == Rule::kDisplay ? display() : accept(); }

bool TimeCodePump::readLine(PumpedLine& out) {
  if (session_.dialect.polledTimeCode) RequestTimeCode(session_);
  // In the feed a family code brings its prompt behind it: the next code
  // is awaited with its prompt too.
  const Reply reply = promptFollows_ ? ReadReplyAndPrompt(session_) : ReadReply(session_);
  promptFollows_ = false;
  if (reply.esc()) {
    out.verdict = Verdict::kEscPressed;
    return false;
  }
  if (reply.terminated()) {
    out.verdict = Verdict::kTerminated;
    return false;
  }
  if (reply.timedOut()) {
    out.verdict = Verdict::kSilent;
    return false;
  }
  out.bytes = reply.line;
  out.started = reply.started;
  out.whole = session_.platform.now();
  out.codeStarted = reply.textStarted;
  // The 17-position code is read as it comes, prompt and all; the family's
  // codes after the prompt at their head.
  if (reply.line.size() == kTimeCodeLength) {
    out.form = CodeForm::kPositions;
  } else {
    const RecognisedCode code = RecogniseTimeCode(reply.line);
    // The feed reads the 17-position code after a prompt too (the first
    // code after the time code is switched on shares the prompt's line, and
    // so does each after a health query), when it holds digits only: an
    // echo of 17 characters is no code.
    if (IsMarkedCode(code.form) ||
        (code.form == CodeForm::kPositions && code.wellFormed && rule_ == Rule::kFeed))
      out.form = code.form;
  }
  out.timeCode = out.form != CodeForm::kNone;
  // The feed takes the prompt after a family code in one wait: the next
  // code, a second on, is the next thing whose first byte is stamped.
  if (rule_ == Rule::kFeed && IsMarkedCode(out.form)) {
    if (AwaitPromptAfterLine(session_) == Outcome::kTerminated) {
      out.verdict = Verdict::kTerminated;
      return false;
    }
    promptFollows_ = !session_.dialect.polledTimeCode;
  }
  return true;
}

std::optional<std::chrono::sys_seconds> TimeCodePump::namedSecond(const RecognisedCode& code,
                                                                  PumpedLine& line) {
  line.flags = code.flags;
  if (!code.checksumOk || !code.wellFormed) {
    line.why = Refusal::kChecksum;
    return std::nullopt;
  }
  std::optional<std::chrono::sys_seconds> named;
  if (code.form == CodeForm::kT2) {
    named = T2NamedSecond(code, 0, 0);
  } else {
    if (!session_.gpsUtcSeconds && AskGpsUtcOffset(session_) == Outcome::kTerminated) {
      line.verdict = Verdict::kTerminated;
      return std::nullopt;
    }
    if (!session_.gpsUtcSeconds) {
      line.why = Refusal::kNoGpsUtc;
      return std::nullopt;
    }
    named = T1NamedSecond(code, *session_.gpsUtcSeconds);
  }
  if (!named) {
    line.why = Refusal::kNotReal;
    return std::nullopt;
  }
  if (!checkDate(*named, line)) return std::nullopt;
  return named;
}

bool TimeCodePump::checkDate(std::chrono::sys_seconds& instant, PumpedLine& line) {
  const RolloverResult date = CheckRollover(instant, RolloverPivot());
  if (date.check == DateCheck::kRefused) {
    line.why = Refusal::kDateOutOfReach;
    FillTexts(instant, hourOffset_, line.decoded);  // the date refused, to be named
    return false;
  }
  if (date.check == DateCheck::kCorrected) {
    line.reportedDay = std::chrono::floor<std::chrono::days>(instant);
    instant = date.instant;
  }
  return true;
}

PumpedLine TimeCodePump::display() {
  PumpedLine line;
  if (!readLine(line)) {
    line.decoded = shown_;
    return line;
  }
  if (line.form == CodeForm::kPositions) {
    DecodeTimeCode(TrimLeft(line.bytes), hourOffset_, 0, shown_);
    // A date a rollover period behind is shown corrected.
    if (shown_.ok() && shown_.utcInstant) {
      std::chrono::sys_seconds instant = *shown_.utcInstant;
      if (checkDate(instant, line) && line.reportedDay) FillTexts(instant, hourOffset_, shown_);
    }
    const ByteWait next = AwaitNextByte(session_, kBoundaryWaitLimit, false).outcome;
    if (next == ByteWait::kTerminated) line.verdict = Verdict::kTerminated;
    line.nextByteInTime = next == ByteWait::kByte;
  } else if (IsMarkedCode(line.form)) {
    // Drawn as its second begins.
    const RecognisedCode code = RecogniseTimeCode(line.bytes);
    if (const std::optional<std::chrono::sys_seconds> named = namedSecond(code, line)) {
      FillTexts(*named, hourOffset_, shown_);
      if (line.codeStarted &&
          WaitUntil(session_.platform, line.codeStarted->mono + kCodeLeadsNamedSecond, 0)
              .terminated)
        line.verdict = Verdict::kTerminated;
    } else if (line.verdict == Verdict::kTerminated) {
      return line;
    } else if (line.why == Refusal::kChecksum) {
      line.timeCode = false;  // a broken line: passed over
    }
    line.why = Refusal::kNone;
    line.nextByteInTime = true;
  }
  line.decoded = shown_;
  return line;
}

PumpedLine TimeCodePump::accept() {
  using Next = TimeCodeRun::Next;
  PumpedLine line;
  if (!readLine(line)) {
    line.decoded = run_.result();
    return line;
  }
  if (IsMarkedCode(line.form)) return acceptMarked(std::move(line));
  if (rule_ == Rule::kFeed && line.form == CodeForm::kPositions)
    return acceptPositionsByOwnStart(std::move(line));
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

PumpedLine TimeCodePump::acceptMarked(PumpedLine line) {
  line.decoded = run_.result();
  line.verdict = Verdict::kRefused;
  const RecognisedCode code = RecogniseTimeCode(line.bytes);
  // A receiver that says its time is not valid is not asked for more.
  if (code.checksumOk && code.wellFormed && code.flags && !FlagsUsable(*code.flags)) {
    line.flags = code.flags;
    line.why = Refusal::kNotValid;
    marked_.restart(line.whole);
    return line;
  }
  const std::optional<std::chrono::sys_seconds> named = namedSecond(code, line);
  if (!named) {
    marked_.restart(line.whole);
    return line;
  }
  line.named = named;
  FillTexts(*named, hourOffset_, line.decoded);
  return inRow(std::move(line), *named, kCodeLeadsNamedSecond);
}

PumpedLine TimeCodePump::acceptPositionsByOwnStart(PumpedLine line) {
  line.verdict = Verdict::kRefused;
  const std::string text = RecogniseTimeCode(line.bytes).text;
  DecodeTimeCode(text, hourOffset_, 0, fed_);
  line.decoded = fed_;
  if (!fed_.ok() || !fed_.utcInstant) {
    line.why = Refusal::kOutOfRange;
    marked_.restart(line.whole);
    return line;
  }
  if (!PositionsNameRealInstant(text)) {
    line.why = Refusal::kNotReal;
    marked_.restart(line.whole);
    return line;
  }
  // The decoder names the second after the code's own: the one its line
  // begins is a second before.
  std::chrono::sys_seconds named = *fed_.utcInstant - std::chrono::seconds(1);
  if (!checkDate(named, line)) {
    marked_.restart(line.whole);
    return line;
  }
  line.named = named;
  if (line.reportedDay) FillTexts(named + std::chrono::seconds(1), hourOffset_, line.decoded);
  return inRow(std::move(line), named, std::chrono::milliseconds(0));
}

PumpedLine TimeCodePump::inRow(PumpedLine line, std::chrono::sys_seconds named,
                               std::chrono::milliseconds lead) {
  using Next = MarkedCodeRow::Next;
  switch (marked_.code(named, line.whole, line.codeStarted)) {
    case Next::kCounted:
      line.verdict = Verdict::kCounted;
      return line;
    case Next::kHeldUp:
      line.why = Refusal::kHeldUp;
      return line;
    case Next::kUntrusted:
      line.why = Refusal::kUnconfirmed;
      return line;
    case Next::kAccept:
      break;
  }
  line.verdict = Verdict::kAccepted;
  line.onLine = *line.codeStarted;
  line.instant = named - lead;
  return line;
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
  if (wait.outcome == ByteWait::kTerminated) {
    line.verdict = Verdict::kTerminated;
    return line;
  }
  line.verdict = Verdict::kRefused;
  if (wait.outcome == ByteWait::kOldLine) {
    // Setting from it would put the clock behind by the stall.
    run_.stalled(platform.now());
    line.why = Refusal::kHeldUp;
    return line;
  }

  PumpedLine confirming;
  if (!readLine(confirming)) {
    line.verdict = confirming.verdict;
    return line;
  }
  // The boundary byte begins the confirming line: every read of that line
  // bounds its start, and the least bound is the closest.
  std::optional<TimeSample> boundaryStart = wait.started;
  if (boundaryStart && confirming.started && confirming.started->mono < boundaryStart->mono)
    boundaryStart = confirming.started;
  run_.boundary(waitStart, wait.arrival, boundaryStart);
  const Next next = run_.line(confirming.bytes, confirming.whole, confirming.started);
  confirming.decoded = run_.result();
  if (next != Next::kSetClock) {
    line.why = Refusal::kUnconfirmed;
    return line;
  }
  std::chrono::sys_seconds instant = run_.setInstant();
  line.onLine = run_.setStart();
  if (!PositionsNameRealInstant(TrimLeft(line.bytes))) {
    line.why = Refusal::kNotReal;
    return line;
  }
  if (!checkDate(instant, line)) return line;
  if (line.reportedDay) FillTexts(instant, hourOffset_, line.decoded);
  line.instant = instant;
  line.verdict = Verdict::kAccepted;
  line.why = Refusal::kNone;
  return line;
}

}  // namespace quastro
