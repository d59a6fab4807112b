#include "time/clock_setting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/text.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "platform/failures.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

using std::chrono::nanoseconds;

// The rates autoset accepts.
constexpr long kRates[] = {19200, 9600, 4800, 2400, 1200};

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

constexpr std::chrono::sys_days kBuildDay = ParseBuildDate(__DATE__);

bool Unattended(const Program& program) {
  return ToUpper(program.commandLine).find("AUTOSET") != std::string::npos;
}

std::string StepRefusalReason(int error) {
  if (error == EPERM) return kStepPermissionReason;
  return std::string("the system refused the new time: ") + std::strerror(error);
}

// True when the search found its reply. Esc ends it quietly; a time-out, or
// a device that never gives the reply, shows ShowGpsError(kind).
bool Found(Program& program, ReadUntilOutcome outcome, std::int16_t kind) {
  if (outcome == ReadUntilOutcome::kAccepted) return true;
  if (outcome != ReadUntilOutcome::kEscKey) ShowGpsError(program, kind);
  return false;
}

// Reads replies until one equals `echo`.
bool ReadUntilEcho(Program& program, const std::string& echo, std::int16_t kind) {
  std::string reply;
  return Found(program,
               ReadUntil(program, reply, [&](const std::string& r) { return r == echo; }, [] {}),
               kind);
}

// Unattended: brings the receiver to its prompt. False when the attempt
// ended (Esc, or the time-out shown).
bool SynchroniseWithPrompt(Program& program) {
  SendLine(program, ":ptim:tcod:cont 0");
  if (ReadReply(program) == kEscPressed) return false;
  SendLine(program, "*cls");
  std::string reply;
  return Found(program,
               ReadUntil(
                   program, reply, [](const std::string& r) { return Trim(r) == "scpi > *cls"; },
                   [&] { SendLine(program, "*cls"); }),
               1);
}

// Ends a message that replaces the success message: interactively the user
// reads it before the menu comes back.
void AfterSetMessage(Program& program, bool unattended) {
  if (!unattended) PressAnyKey(program);
}

// Steps the clock to the accepted time code's instant, measured at the
// arrival of the next time code's first byte. True when set (or measured in
// a dry run).
bool SetClockFromTimeCode(Program& program, const TimeCodeResult& code,
                          std::chrono::sys_seconds gps, const Platform::ArrivalSample& arrival,
                          bool unattended) {
  Platform& platform = program.platform;
  Screen& s = program.screen();
  if (std::chrono::floor<std::chrono::days>(gps) < kBuildDay) {
    s.printLine(kSetFailedMessage);
    s.printLine("Receiver's date " + code.utcDate +
                " is before this program was built: a receiver fault");
    AfterSetMessage(program, unattended);
    return false;
  }

  // The byte started one character time before it was seen complete.
  const nanoseconds onTime =
      arrival.at.real - nanoseconds(platform.serialSettings().characterNanos());
  const nanoseconds step = std::chrono::duration_cast<nanoseconds>(gps.time_since_epoch()) - onTime;

  if (program.dryRun) {
    if (!unattended) platform.tone();
    s.printLine(kDryRunMessage);
    s.printLine(OffsetLine(-step));
    AfterSetMessage(program, unattended);
    return true;
  }

  // Asked before the step: a step may change what the kernel reports.
  const bool steered = platform.clockSynchronised();
  int refused = platform.stepSystemClock(step);
  if (refused != 0) {
    Trap(program, failure::kIllegalFunctionCall);  // a time the system refuses
    s.printLine(kSetFailedMessage);
    s.printLine(StepRefusalReason(refused));
    AfterSetMessage(program, unattended);
    return false;
  }
  // The hardware clock follows where that is allowed; the system clock is
  // what counts, so a refusal here goes unmentioned.
  platform.setHardwareClock();
  if (!unattended) platform.tone();
  s.printLine(kClockSetMessage);
  s.printLine(OffsetLine(-step));
  if (steered) s.printLine("Note: a time daemon is steering this clock and may undo this step");
  AfterSetMessage(program, unattended);
  return true;
}

// The instant a good time code names; none for any other line.
std::optional<std::chrono::sys_seconds> GoodInstant(const std::string& line,
                                                    const TimeCodeResult& result) {
  if (line.size() != kTimeCodeLength || result.status != kDecodeOk) return std::nullopt;
  return UtcInstant(result);
}

// The loop of time codes, with the receiver's zone at zero and its time
// code running. True when the clock was set.
//
// Line noise can change a digit and leave a code that still decodes: good
// codes count only while each names the second after the one before (a code
// that names no real instant breaks the row), and the byte that ends the
// wait must be the first of a whole code that comes most of a second after
// the accepted one and names the second after it before the step is taken
// (it is measured at that byte all the same).
bool ReadTimeCodesAndSet(Program& program, std::int16_t offset, bool unattended) {
  Platform& platform = program.platform;
  Screen& s = program.screen();
  TimeCodeResult result;
  std::optional<std::chrono::sys_seconds> previous;  // the last good code's instant
  std::int16_t lineCounter = -kSkipLines;
  program.errorCode = 0;
  MonoTime loopStart = platform.now();
  for (;;) {
    if (platform.now() - loopStart > kSetLoopLimit) {
      program.errorCode = kErrorTimeOut;
      s.printLine(kSetTimedOutMessage);
      return false;
    }
    ++lineCounter;
    std::string line = ReadReply(program);
    if (line == kEscPressed) return false;
    if (line == kTimeOut) {
      ShowGpsError(program, 1);
      return false;
    }
    line = TrimLeft(line);
    if (result.status != kDecodeOk || line.size() != kTimeCodeLength) lineCounter = -kSkipLines;
    DecodeTimeCode(line, offset, 0, result);
    std::optional<std::chrono::sys_seconds> instant = GoodInstant(line, result);
    if (result.status == kDecodeOk &&
        (!instant || (previous && *instant != *previous + std::chrono::seconds(1))))
      lineCounter = -kSkipLines;
    previous = instant;

    if (lineCounter >= 0 && result.status == kDecodeOk && platform.now() - loopStart > kSettleTime) {
      const MonoTime waitStart = platform.now();
      BoundaryResult wait = WaitForSecondBoundary(program, true);
      if (wait.outcome == BoundaryWait::kOldLine) {
        // Setting from it would put the clock behind by the stall. The
        // limits count again from the start of this wait, as after a set.
        lineCounter = -kSkipLines;
        loopStart = platform.now();
      } else if (wait.outcome == BoundaryWait::kTimedOut) {
        program.errorCode = kErrorTimeOut;
        ShowGpsError(program, 1);
        return false;
      } else {
        // The byte counts only as the start of the next code: a changed
        // line feed, or a byte of it, comes right behind the accepted line.
        const bool late = wait.arrival.at.mono - waitStart >= kBoundaryGapLeast;
        std::string next = ReadReply(program);
        if (next == kEscPressed) return false;
        if (next == kTimeOut) {
          program.errorCode = kErrorTimeOut;
          ShowGpsError(program, 1);
          return false;
        }
        const bool whole = next == TrimLeft(next);  // begins with that byte
        next = TrimLeft(next);
        TimeCodeResult nextResult = result;
        DecodeTimeCode(next, offset, 0, nextResult);
        std::optional<std::chrono::sys_seconds> nextInstant = GoodInstant(next, nextResult);
        if (late && whole && nextInstant && *nextInstant == *instant + std::chrono::seconds(1)) {
          program.errorCode = 0;
          return SetClockFromTimeCode(program, result, *instant, wait.arrival, unattended);
        }
        // Not the code that was due: the count starts again from it.
        result = nextResult;
        previous = nextInstant;
        lineCounter = -kSkipLines;
      }
    }
    if (lineCounter >= 0 && result.status == kDecodeError) {
      s.printLine(kSetFailedMessage);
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

void ShowGpsError(Program& program, std::int16_t kind) {
  Screen& s = program.screen();
  s.printLine(kind == 1 ? kSetTimedOutMessage : kNoCommunicationMessage);
  // autoset names the port it could not open, and why.
  if (kind == 1 && Unattended(program))
    for (const std::string& line : PortProblemLines(program)) s.printLine(line);
  PressAnyKey(program);
}

std::optional<std::string> ReadZoneSetting(Program& program, std::int16_t errorKind) {
  SendLine(program, ":ptim:tzon?");
  if (!ReadUntilEcho(program, "scpi > :ptim:tzon?", errorKind)) return std::nullopt;
  std::string zone = ReadReply(program);
  if (zone == kEscPressed) return std::nullopt;
  if (zone == kTimeOut) {
    ShowGpsError(program, errorKind);
    return std::nullopt;
  }
  return zone;
}

void StartTimeCode(Program& program, const std::string& savedZone) {
  program.zoneToRestore = savedZone;
  SendLine(program, ":ptim:tzon 0, 0");
  SendLine(program, ":ptim:tcod:cont 1");
}

void StopTimeCode(Program& program, const std::string& savedZone) {
  SendLine(program, ":ptim:tzon " + savedZone);
  program.zoneToRestore.reset();
  SendLine(program, ":ptim:tcod:cont 0");
}

BoundaryResult WaitForSecondBoundary(Program& program, bool refuseOldLine) {
  Platform& platform = program.platform;
  // The line feed of a CR LF may already be behind the line, or still come.
  bool lineFeedSeen = !program.pendingInput.empty() && program.pendingInput[0] == '\n';
  if (refuseOldLine && program.pendingInput.size() > (lineFeedSeen ? 1u : 0u))
    return {BoundaryWait::kOldLine, {}};
  const MonoTime deadline = platform.now() + kBoundaryWaitLimit + nanoseconds(1);
  for (;;) {
    WaitUntil(program, deadline, kWakeOnSerial);
    if (BytesWaiting(program) > 0) {
      Platform::ArrivalSample arrival = platform.lastSerialArrival();
      // Taken out for ReadReply, which finds them at the start of its next
      // line (one leading line feed is dropped there).
      std::string bytes = ReadWaiting(program);
      program.pendingInput += bytes;
      if (!lineFeedSeen && bytes == "\n") {
        lineFeedSeen = true;
        continue;
      }
      if (refuseOldLine && arrival.alreadyWaiting) return {BoundaryWait::kOldLine, arrival};
      return {BoundaryWait::kByte, arrival};
    }
    if (platform.now() >= deadline) return {BoundaryWait::kTimedOut, {}};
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
  program.utcOffsetHours = offset;

  if (s.row() == Screen::kRows) {
    s.locate(Screen::kScrollRows, 1);
    s.printLine(std::string(79, ' '));
    s.locate(Screen::kScrollRows, 1);
  }
  s.printLine("Setting Computer to GPS Time (This takes a few seconds)");
  s.printLine();

  auto savedZone = ReadZoneSetting(program, 1);
  if (!savedZone) return;
  StartTimeCode(program, *savedZone);
  bool set = ReadTimeCodesAndSet(program, offset, unattended);
  StopTimeCode(program, *savedZone);
  if (unattended) program.exitStatus = set ? 0 : 1;
}

void AutoSet(Program& program) {
  Screen& s = program.screen();
  // Every way out but a set clock is a failure for cron and systemd.
  program.exitStatus = 1;
  const std::string text = ToUpper(Trim(program.commandLine));
  program.errorCode = 0;
  // The word, exactly one separator, then the port digit, one separator and
  // the rate.
  const std::size_t p = Find(text, "AUTOSET");
  const std::string rest = p + 7 <= text.size() ? text.substr(p + 7) : "";
  const std::int16_t port = ReadInt16(rest.substr(0, 1)).value_or(0);
  const std::int16_t rate = ReadInt16(rest.size() > 2 ? rest.substr(2) : "").value_or(0);
  program.comPort = port;
  if (port != 1 && port != 2) {
    s.printLine("Comm Port out of range of {1,2}");
    ExitProgram(program);
  }
  bool known = false;
  for (long r : kRates) known = known || r == rate;
  if (!known) {
    s.printLine("Illegal baud rate specified");
    ExitProgram(program);
  }
  OpenReceiverPort(program, port, rate);
  if (program.errorCode != 0) ExitProgram(program);
  SetComputerClock(program);
  ExitProgram(program);
}

}  // namespace quastro
