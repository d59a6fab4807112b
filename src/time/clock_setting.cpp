// SPDX-License-Identifier: BSD-2-Clause
#include "time/clock_setting.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "base/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "base/zone_guard.h"
#include "link/discovery.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "platform/failures.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

using std::chrono::nanoseconds;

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

bool Unattended(const Program& program) { return program.mode == Mode::kAutoSet; }

std::string StepRefusalReason(const SystemConventions& system, int error) {
  if (error == EPERM) return std::string(system.clockPermissionReason);
  return std::string("the system refused the new time: ") + std::strerror(error);
}

// True when the search found its reply. Esc ends it quietly; a time-out, or
// a device that never gives the reply, shows ShowGpsError(error).
bool Found(Program& program, Outcome outcome, GpsError error) {
  if (outcome == Outcome::kDone) return true;
  if (outcome != Outcome::kEscPressed) ShowGpsError(program, error);
  return false;
}

// Unattended: brings the receiver to its prompt. False when the attempt
// ended (Esc, or the time-out shown).
bool SynchroniseWithPrompt(Program& program) {
  SendLine(program, ":ptim:tcod:cont 0");
  if (ReadReply(program).esc()) return false;
  SendLine(program, "*cls");
  const Outcome synchronised = ReadUntil(
      program, [](const std::string& r) { return Trim(r) == "scpi > *cls"; },
      PacedResend(program, "*cls"));
  if (synchronised == Outcome::kDone) return true;
  if (synchronised == Outcome::kEscPressed) return false;
  // The first exchange of autoset: the headline, then why and what to do.
  std::vector<std::string> lines = PortProblemLines(program);
  if (lines.empty()) lines.push_back(NoAnswerLine(program));
  lines.insert(lines.begin(), kSetTimedOutMessage);
  ShowFailure(program.screen(), lines);
  PressAnyKey(program);
  return false;
}

// Ends a message that replaces the success message: interactively the user
// reads it before the menu comes back.
void AfterSetMessage(Program& program, bool unattended) {
  if (!unattended) PressAnyKey(program);
}

// Steps the clock to the accepted time code's instant, which was on the line
// as the clocks read `onLine`: the start of the next time code's first byte.
// True when set (or measured in a dry run).
bool SetClockFromTimeCode(Program& program, const TimeCodeResult& code,
                          std::chrono::sys_seconds gps, const TimeSample& onLine,
                          bool unattended) {
  Platform& platform = program.platform;
  Screen& s = program.screen();
  if (std::chrono::floor<std::chrono::days>(gps) < kBuildDay) {
    ShowFailure(s, {kSetFailedMessage, "Receiver's date " + code.utcDate +
                                           " is before this program was built: a receiver fault"});
    AfterSetMessage(program, unattended);
    return false;
  }

  const nanoseconds step =
      std::chrono::duration_cast<nanoseconds>(gps.time_since_epoch()) - onLine.real;

  if (program.dryRun) {
    if (!unattended) platform.tone();
    s.printLine(kDryRunMessage);
    s.printLine(OffsetLine(-step));
    if (!unattended && !program.portNote.empty()) s.printLine(program.portNote);
    AfterSetMessage(program, unattended);
    return true;
  }

  // Asked before the step: a step may change what the kernel reports.
  const bool steered = platform.clockSynchronised();
  int refused = platform.stepSystemClock(step);
  if (refused != 0) {
    Trap(program, failure::kIllegalFunctionCall);  // a time the system refuses
    ShowFailure(s, {kSetFailedMessage, StepRefusalReason(platform.conventions(), refused)});
    AfterSetMessage(program, unattended);
    return false;
  }
  // The hardware clock follows where that is allowed; the system clock is
  // what counts, so a refusal here goes unmentioned.
  const HardwareClockResult rtc =
      program.leaveHardwareClock ? HardwareClockResult{} : platform.setHardwareClock();
  if (!unattended) platform.tone();
  s.printLine(kClockSetMessage);
  s.printLine(OffsetLine(-step));
  if (!unattended && !program.portNote.empty()) s.printLine(program.portNote);
  // Where the system keeps the hardware clock itself, --no-rtc leaves
  // nothing alone: it goes unmentioned.
  if (program.leaveHardwareClock && platform.conventions().ownsHardwareClock)
    s.printLine(kRtcLeftAloneMessage);
  if (rtc.keepsLocalTime) s.printLine(kRtcLocalTimeMessage);
  if (steered) s.printLine("Note: a time daemon is steering this clock and may undo this step");
  AfterSetMessage(program, unattended);
  return true;
}

// Shows the time-out of the reading and fails the attempt.
bool TimedOut(Program& program) {
  ShowGpsError(program, GpsError::kTimedOut);
  return false;
}

// The loop of time codes, with the receiver's zone at zero and its time
// code running. True when the clock was set.
bool ReadTimeCodesAndSet(Program& program, std::int16_t offset, bool unattended) {
  using Next = TimeCodeRun::Next;
  Platform& platform = program.platform;
  Screen& s = program.screen();
  TimeCodeRun run(offset, platform.now(), CharacterTime(program));
  for (;;) {
    if (platform.now() - run.start() > kSetLoopLimit) {
      ShowFailure(s, {kSetTimedOutMessage});
      AfterSetMessage(program, unattended);
      return false;
    }
    const Reply reply = ReadReply(program);
    if (reply.esc()) return false;
    if (reply.timedOut()) return TimedOut(program);
    Next next = run.line(reply.line, platform.now(), reply.started);

    if (next == Next::kAwaitBoundary) {
      const MonoTime waitStart = platform.now();
      const BoundaryResult wait = WaitForSecondBoundary(program, true);
      if (wait.outcome == BoundaryWait::kTimedOut) return TimedOut(program);
      if (wait.outcome == BoundaryWait::kOldLine) {
        // Setting from it would put the clock behind by the stall.
        next = run.stalled(platform.now());
      } else {
        run.boundary(waitStart, wait.arrival, wait.started);
        const Reply confirming = ReadReply(program);
        if (confirming.esc()) return false;
        if (confirming.timedOut()) return TimedOut(program);
        next = run.line(confirming.line, platform.now(), confirming.started);
        if (next == Next::kSetClock)
          return SetClockFromTimeCode(program, run.result(), run.setInstant(), run.setStart(),
                                      unattended);
      }
    }
    if (next == Next::kBadCode) {
      ShowFailure(s, {kSetFailedMessage});
      AfterSetMessage(program, unattended);
      return false;
    }
    if (!InKey(program).empty()) return false;
  }
}

}  // namespace

std::chrono::sys_days BuildDay() { return kBuildDay; }

std::string OffsetLine(nanoseconds computerMinusGps) {
  char text[96];
  std::snprintf(text, sizeof text, "Computer's clock was %+.6f s off GPS time",
                std::chrono::duration<double>(computerMinusGps).count());
  return text;
}

void ShowGpsError(Program& program, GpsError error) {
  ShowFailure(program.screen(), {error == GpsError::kTimedOut ? kSetTimedOutMessage
                                                              : kNoCommunicationMessage});
  PressAnyKey(program);
}

std::string NoAnswerLine(Program& program) {
  return "no answer at " + std::to_string(program.baudRate) + " BPS: run quastro -d " +
         DevicePath(program, program.comPort) + " to find the rate, or quastro gps2defaults " +
         std::to_string(program.comPort) + " to reset the receiver";
}

bool IsZeroZone(std::string_view zone) {
  int parts = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = zone.find(',', from);
    std::string part = Trim(zone.substr(from, comma == std::string_view::npos ? zone.npos
                                                                               : comma - from));
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) part.erase(0, 1);
    if (part.empty() || part.find_first_not_of('0') != std::string::npos) return false;
    ++parts;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return parts == 2;
}

bool StartUtcTimeCode(Program& program, GpsError error) {
  const std::optional<std::string> zone = ReadZoneSetting(program, error);
  if (!zone) return false;
  if (!IsZeroZone(*zone)) {
    const char* headline =
        error == GpsError::kTimedOut ? kSetFailedMessage : kNoCommunicationMessage;
    ShowFailure(program.screen(), {headline, std::string(kZoneKeptMessage) + " (" + *zone +
                                                 "): its time code is not UTC"});
    PressAnyKey(program);
    return false;
  }
  SendLine(program, ":ptim:tcod:cont 1");
  return true;
}

std::optional<std::string> ReadZoneSetting(Program& program, GpsError error) {
  SendLine(program, ":ptim:tzon?");
  const Outcome echoed =
      ReadUntil(program, [](const std::string& r) { return r == "scpi > :ptim:tzon?"; }, [] {});
  if (!Found(program, echoed, error)) return std::nullopt;
  const Reply zone = ReadReply(program);
  if (zone.esc()) return std::nullopt;
  if (zone.timedOut()) {
    ShowGpsError(program, error);
    return std::nullopt;
  }
  return zone.line;
}

BoundaryResult WaitForSecondBoundary(Program& program, bool refuseOldLine) {
  Platform& platform = program.platform;
  // The line feed of a CR LF may already be behind the line, or still come.
  bool lineFeedSeen = !program.pendingInput.empty() && program.pendingInput[0] == '\n';
  if (refuseOldLine && program.pendingInput.size() > (lineFeedSeen ? 1u : 0u))
    return {BoundaryWait::kOldLine, {}, {}};
  const MonoTime deadline = platform.now() + kBoundaryWaitLimit + nanoseconds(1);
  for (;;) {
    const std::optional<SerialArrival> seen = WaitUntil(program, deadline, kWakeOnSerial);
    if (BytesWaiting(program) > 0) {
      // Bytes the wait did not see come are not known to be new.
      const SerialArrival arrival = seen.value_or(SerialArrival{{}, true});
      // Taken out for ReadReply, which finds them at the start of its next
      // line (one leading line feed is dropped there).
      const std::size_t offset = program.pendingInput.size();
      std::string bytes = ReadWaiting(program);
      program.pendingInput += bytes;
      program.pendingArrivals.add(bytes.size(), arrival);
      if (!lineFeedSeen && bytes == "\n") {
        lineFeedSeen = true;
        continue;
      }
      if (refuseOldLine && arrival.alreadyWaiting) return {BoundaryWait::kOldLine, arrival, {}};
      // The boundary byte: the first of them past the line feed of the line
      // just read.
      const std::size_t first = offset + (!lineFeedSeen && bytes[0] == '\n' ? 1 : 0);
      return {BoundaryWait::kByte, arrival,
              program.pendingArrivals.startOf(first, CharacterTime(program))};
    }
    if (platform.now() >= deadline) return {BoundaryWait::kTimedOut, {}, {}};
  }
}

void SetComputerClock(Program& program) {
  Screen& s = program.screen();
  const bool unattended = Unattended(program);
  std::int16_t offset = 0;
  if (!unattended) {
    OffsetAnswer answer = AskUtcOffset(program, true);
    if (answer.leave) return;
    offset = answer.offset;
  } else {
    offset = ReadStoredOffset(program);
    if (!SynchroniseWithPrompt(program)) return;
  }

  if (s.row() == Screen::kRows) {
    s.locate(Screen::kScrollRows, 1);
    s.printLine(std::string(79, ' '));
    s.locate(Screen::kScrollRows, 1);
  }
  s.printLine("Setting Computer to GPS Time (This takes a few seconds)");
  s.printLine();

  const std::optional<std::string> savedZone = ReadZoneSetting(program, GpsError::kTimedOut);
  if (!savedZone) return;
  bool set = false;
  {
    ZoneAtZero zeroed(program, *savedZone);
    set = StartUtcTimeCode(program, GpsError::kTimedOut) &&
          ReadTimeCodesAndSet(program, offset, unattended);
  }
  if (unattended) program.exitStatus = set ? 0 : 1;
}

void EndOnRefusedPortAndRate(Program& program) {
  if (program.portAndRateRefusal.empty()) return;
  ShowFailure(program.screen(), {program.portAndRateRefusal});
  ExitProgram(program);
}

void AutoSet(Program& program) {
  // Every way out but a set clock is a failure for cron and systemd.
  program.exitStatus = 1;
  EndOnRefusedPortAndRate(program);
  if (OpenReceiverPort(program, program.comPort, program.baudRate) == Outcome::kEscPressed)
    ExitProgram(program);
  if (!program.portNote.empty()) ShowFailure(program.screen(), {program.portNote});
  SetComputerClock(program);
  ExitProgram(program);
}

}  // namespace quastro
