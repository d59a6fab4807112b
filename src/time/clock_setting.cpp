// SPDX-License-Identifier: BSD-2-Clause
#include "time/clock_setting.h"

#include <cstdio>

#include "base/screens.h"
#include "base/text.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

using std::chrono::nanoseconds;

std::string StepRefusalReason(const SystemConventions& system, const PlatformError& error) {
  if (error.kind == ErrorKind::kPermissionDenied) return std::string(system.clockPermissionReason);
  return "the system refused the new time: " + error.text;
}

// A failure shown and the key after it: kFailed, or kTerminated when a
// termination request came instead of the key.
Outcome FailedAfter(Outcome pressed) {
  return pressed == Outcome::kTerminated ? Outcome::kTerminated : Outcome::kFailed;
}

// Unattended: brings the receiver to its prompt. kDone there; Esc or a
// termination request passed up; kFailed after the time-out shown.
Outcome ReachPrompt(Session& session) {
  const Outcome synchronised = SynchroniseWithPrompt(session);
  if (synchronised == Outcome::kDone || Stops(synchronised)) return synchronised;
  // The first exchange of autoset: the headline, then why and what to do.
  std::vector<std::string> lines = PortProblemLines(session);
  if (lines.empty()) lines.push_back(NoAnswerLine(session));
  lines.insert(lines.begin(), kSetTimedOutMessage);
  ShowFailure(session.screen(), lines);
  return FailedAfter(PressAnyKey(session.platform));
}

// Ends a message that replaces the success message: interactively the user
// reads it before the menu comes back. kDone, or kTerminated.
Outcome AfterSetMessage(Platform& platform, bool unattended) {
  return unattended ? Outcome::kDone : PressAnyKey(platform);
}

// Steps the clock to the accepted time code's instant, which was on the line
// as the clocks read `onLine`: the start of the next time code's first byte.
// kDone when set (or measured in a dry run, on the recording clock), kFailed when
// the system refused, kTerminated.
Outcome SetClockFromTimeCode(Session& session, std::chrono::sys_time<nanoseconds> gps,
                          const TimeSample& onLine, const ClockSettingOptions& options) {
  const bool unattended = options.unattended;
  Platform& platform = session.platform;
  Clock& clock = platform.clock();
  Screen& s = session.screen();
  const nanoseconds step = gps.time_since_epoch() - onLine.real;

  if (clock.records()) {
    clock.stepSystemClock(step);
    if (!unattended) platform.terminal().tone();
    s.printLine(kDryRunMessage);
    s.printLine(OffsetLine(-step));
    if (!unattended && !session.portNote.empty()) s.printLine(session.portNote);
    return AfterSetMessage(platform, unattended);
  }

  // Asked before the step: a step may change what the kernel reports.
  const bool steered = clock.clockSynchronised();
  const PlatformError refused = clock.stepSystemClock(step);
  if (refused.failed()) {
    ShowFailure(s, {kSetFailedMessage, StepRefusalReason(platform.conventions(), refused)});
    return FailedAfter(AfterSetMessage(platform, unattended));
  }
  // The hardware clock follows where that is allowed; the system clock is
  // what counts, so a refusal here goes unmentioned.
  const HardwareClockResult rtc =
      options.leaveHardwareClock ? HardwareClockResult{} : platform.clock().setHardwareClock();
  if (!unattended) platform.terminal().tone();
  s.printLine(kClockSetMessage);
  s.printLine(OffsetLine(-step));
  if (!unattended && !session.portNote.empty()) s.printLine(session.portNote);
  // Where the system keeps the hardware clock itself, --no-rtc leaves
  // nothing alone: it goes unmentioned.
  if (options.leaveHardwareClock && platform.conventions().ownsHardwareClock)
    s.printLine(kRtcLeftAloneMessage);
  if (rtc.keepsLocalTime) s.printLine(kRtcLocalTimeMessage);
  if (steered) s.printLine("Note: a time daemon is steering this clock and may undo this step");
  return AfterSetMessage(platform, unattended);
}

// The line that says why a refused time code ends the attempt; none for a
// refusal after which the row starts again.
std::optional<std::string> WhyNotSet(const PumpedLine& line) {
  switch (line.why) {
    case Refusal::kDateOutOfReach:
      return "Receiver's date " + line.decoded.utcDate +
             " is over 1024 weeks from this build's date: a fault";
    case Refusal::kNotReal:
      return std::string("The receiver's time code names no real instant: a receiver fault");
    case Refusal::kNotValid:
      if (line.flags) return NotValidReason(*line.flags);
      break;
    case Refusal::kNoGpsUtc:
      return std::string("The receiver gives no GPS-UTC offset yet: its time code in GPS time "
                         "cannot be read as UTC");
    default:
      break;
  }
  return std::nullopt;
}

// What the accepted code needed to be read: a corrected date, the GPS-UTC
// offset of a code in GPS time.
void SayWhatTheCodeNeeded(Session& session, const PumpedLine& line) {
  Screen& s = session.screen();
  if (line.reportedDay && line.decoded.utcInstant)
    s.printLine(RolloverNote(*line.reportedDay,
                             std::chrono::floor<std::chrono::days>(*line.decoded.utcInstant)));
  if (line.form == CodeForm::kT1 && session.gpsUtcSeconds)
    s.printLine("The receiver's time code is GPS time: GPS-UTC " +
                std::to_string(*session.gpsUtcSeconds) + " s, as the receiver gives it");
}

// Shows a failure of the reading and fails the attempt (kFailed, or
// kTerminated).
Outcome Failed(Session& session, std::initializer_list<std::string> lines, bool unattended) {
  ShowFailure(session.screen(), lines);
  return FailedAfter(AfterSetMessage(session.platform, unattended));
}

// The time codes, with the receiver's zone at zero and its time code
// running, to the first accepted second. kDone when the clock was set.
Outcome ReadTimeCodesAndSet(Session& session, std::int16_t offset,
                         const ClockSettingOptions& options) {
  const bool unattended = options.unattended;
  TimeCodePump pump(session, offset, TimeCodePump::Rule::kSetOnce);
  for (;;) {
    if (session.platform.now() - pump.start() > kSetLoopLimit)
      return Failed(session, {kSetTimedOutMessage}, unattended);
    const PumpedLine line = pump.next();
    switch (line.verdict) {
      case Verdict::kEscPressed:
        return Outcome::kEscPressed;
      case Verdict::kTerminated:
        return Outcome::kTerminated;
      case Verdict::kSilent:
        return FailedAfter(ShowGpsError(session.platform, GpsError::kTimedOut));
      case Verdict::kAccepted:
        SayWhatTheCodeNeeded(session, line);
        return SetClockFromTimeCode(session, line.instant, line.onLine, options);
      case Verdict::kRefused:
        if (const std::optional<std::string> why = WhyNotSet(line))
          return Failed(session, {kSetFailedMessage, *why}, unattended);
        if (line.why == Refusal::kOutOfRange) return Failed(session, {kSetFailedMessage}, unattended);
        break;  // held up, not confirmed or a broken line: the row starts again
      case Verdict::kCounted:
        break;
    }
    const KeyOrEnd key = InKey(session.platform);
    if (key.terminated) return Outcome::kTerminated;
    if (!key.key.empty()) return Outcome::kEscPressed;
  }
}

}  // namespace

std::string OffsetLine(nanoseconds computerMinusGps) {
  char text[96];
  std::snprintf(text, sizeof text, "Computer's clock was %+.6f s off GPS time",
                std::chrono::duration<double>(computerMinusGps).count());
  return text;
}

Outcome ShowGpsError(Platform& platform, GpsError error) {
  ShowFailure(platform.terminal().screen(), {error == GpsError::kTimedOut ? kSetTimedOutMessage
                                                              : kNoCommunicationMessage});
  return PressAnyKey(platform);
}

std::string NoAnswerLine(Session& session) {
  const std::string device = DevicePath(session, session.comPort);
  // A device the command line named is named again, or the reset would go
  // to another one; one of the environment is still there for the next run.
  const auto& named = session.devices.named;
  const bool onTheLine = (session.comPort == 1 || session.comPort == 2) &&
                         !named[static_cast<std::size_t>(session.comPort - 1)].empty();
  const std::string reset = onTheLine ? "quastro -d " + device + " gps2defaults "
                                      : std::string("quastro gps2defaults ");
  return "no answer at " + std::to_string(session.baudRate) + " BPS: run quastro -d " + device +
         " to find the rate, or " + reset + std::to_string(session.comPort) +
         " to reset the receiver";
}

Outcome ZoneTaken(Session& session, const ZoneAtZero& zone, GpsError error) {
  switch (zone.taken()) {
    case ZoneAtZero::Taken::kAtZero:
      return Outcome::kDone;
    case ZoneAtZero::Taken::kEscPressed:
      return Outcome::kEscPressed;
    case ZoneAtZero::Taken::kTerminated:
      return Outcome::kTerminated;
    case ZoneAtZero::Taken::kSilent:
      return FailedAfter(ShowGpsError(session.platform, error));
    case ZoneAtZero::Taken::kMalformed:
      ShowFailure(session.screen(),
                  {error == GpsError::kTimedOut ? kSetFailedMessage : kNoCommunicationMessage,
                   MalformedZoneLine(zone.saved())});
      return FailedAfter(PressAnyKey(session.platform));
  }
  return Outcome::kFailed;
}

Outcome StartUtcTimeCode(Session& session, GpsError error) {
  std::string zone;
  const ZoneReadBack read = ReadZoneBack(session, zone);
  switch (read) {
    case ZoneReadBack::kZero:
      StartTimeCode(session);
      return Outcome::kDone;
    case ZoneReadBack::kEscPressed:
      return Outcome::kEscPressed;
    case ZoneReadBack::kTerminated:
      return Outcome::kTerminated;
    case ZoneReadBack::kSilent:
      return FailedAfter(ShowGpsError(session.platform, error));
    case ZoneReadBack::kKept:
    case ZoneReadBack::kMalformed:
      break;
  }
  const char* headline =
      error == GpsError::kTimedOut ? kSetFailedMessage : kNoCommunicationMessage;
  const std::string why = read == ZoneReadBack::kKept
                              ? std::string(kZoneKeptMessage) + " (" + zone +
                                    "): its time code is not UTC"
                              : MalformedZoneLine(zone);
  ShowFailure(session.screen(), {headline, why});
  return FailedAfter(PressAnyKey(session.platform));
}

Outcome SetComputerClock(Session& session, const ClockSettingOptions& options) {
  Screen& s = session.screen();
  std::int16_t offset = 0;
  if (!options.unattended) {
    OffsetAnswer answer = AskUtcOffset(session.platform, options.settings, true);
    if (answer.terminated) return Outcome::kTerminated;
    if (answer.leave) return Outcome::kEscPressed;
    offset = answer.offset;
  } else {
    offset = ReadStoredOffset(session.platform.fileSystem(), options.settings);
    if (const Outcome prompt = ReachPrompt(session); prompt != Outcome::kDone) return prompt;
  }

  if (s.row() == Screen::kRows) {
    s.locate(Screen::kScrollRows, 1);
    s.printLine(std::string(79, ' '));
    s.locate(Screen::kScrollRows, 1);
  }
  s.printLine("Setting Computer to GPS Time (This takes a few seconds)");
  s.printLine();

  Outcome set = Outcome::kDone;
  {
    const ZoneAtZero zone(session);
    set = ZoneTaken(session, zone, GpsError::kTimedOut);
    if (set == Outcome::kDone) set = StartUtcTimeCode(session, GpsError::kTimedOut);
    if (set == Outcome::kDone) set = ReadTimeCodesAndSet(session, offset, options);
  }
  return set;
}

bool TakePortAndRate(Session& session, const PortAndRate& portAndRate) {
  if (!portAndRate.refusal.empty()) {
    ShowFailure(session.screen(), {portAndRate.refusal});
    return false;
  }
  session.comPort = portAndRate.port;
  session.baudRate = portAndRate.rate;
  session.frame = FrameOfWord(portAndRate.frame).value_or(kFrame8N1);
  return true;
}

}  // namespace quastro
