// SPDX-License-Identifier: BSD-2-Clause
#include "link/discovery.h"

#include <cmath>

#include "base/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "link/port_open.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The ports scanned when none is forced, COM1 first.
constexpr int kPortCount = 2;
// The rates tried at each port, in this order: the factory rate first.
constexpr std::int16_t kScanRates[] = {9600, 19200, 4800, 2400, 1200};

std::string AttemptLine(int port, int rate) {
  return "Attempting to communicate on port" + NumberText(port) + " at" + NumberText(rate) +
         " BPS";
}

// One attempt at comPort and baudRate; true when the receiver answered. A
// search that passes its limit ends as a time-out does; a device that kept
// sending lines without ever identifying itself fails the attempt at once.
bool Attempt(Program& program, const MainScreenDrawer& drawMainScreen) {
  Screen& s = program.screen();
  drawMainScreen(program);

  s.locate(4, 1);
  s.setColor(kBrightWhite, kBlue);
  s.printLine(AttemptLine(program.comPort, program.baudRate));

  const Outcome identified = OpenReceiverPort(program, program.comPort, program.baudRate);
  if (identified == Outcome::kEscPressed) ExitProgram(program);
  if (identified == Outcome::kLimitPassed) return false;

  // Stop the time code; no answer at all fails the attempt.
  s.print("Sending :ptim:tcod:cont 0 ");
  SendLine(program, ":ptim:tcod:cont 0");
  const Reply stopped = ReadReply(program);
  if (stopped.esc()) ExitProgram(program);
  if (stopped.timedOut()) return false;

  // Clear the receiver's status until its echo comes back; a time-out, or
  // the search's limit, ends the clearing and the attempt goes on.
  SendLine(program, "*cls");
  const Outcome cleared = ReadUntil(
      program, [](const std::string& r) { return r == "scpi > *cls"; },
      PacedResend(program, "*cls"));
  if (cleared == Outcome::kEscPressed) ExitProgram(program);

  if (!InKey(program).empty()) ExitProgram(program);

  s.printLine();
  s.print("Sending *cls");
  SendLine(program, "*cls");

  // Wake the prompt with empty lines until it stands alone, then ask for the
  // echo of "*IDN?". A time-out in either fails the attempt after the redraw.
  bool echoed = false;
  const Outcome woke = ReadUntil(
      program, [](const std::string& r) { return ToLower(Trim(r)) == "scpi >"; },
      PacedResend(program, "\r"));
  if (woke == Outcome::kEscPressed) ExitProgram(program);
  if (woke == Outcome::kDone) {
    SendLine(program, "*IDN?");
    const Outcome echo = ReadUntil(
        program, [](const std::string& r) { return Trim(r) == "scpi > *IDN?"; }, [] {});
    if (echo == Outcome::kEscPressed) ExitProgram(program);
    echoed = echo == Outcome::kDone;
  }

  s.clear();
  drawMainScreen(program);
  return echoed;
}

// A line of the give-up, wrapped inside the columns left of the frame so that
// the frame and the banner stay. Plain output takes it whole.
void ShowLeftOfFrame(Program& program, const std::string& line) {
  Screen& s = program.screen();
  if (!program.platform.interactiveOutput()) {
    s.printLine(line);
    return;
  }
  constexpr std::size_t kWidth = kFrameColumn - 1;
  for (std::size_t from = 0; from < line.size(); from += kWidth) {
    std::string piece = line.substr(from, kWidth);
    piece.resize(kWidth, ' ');
    s.locateColumn(1);
    s.print(piece);
    s.printLine();
  }
}

// The reason of a problem in plain words. The fixed texts are returned as
// they stand in the program file, not copied.
std::string_view FixedReason(OpenFailure reason) {
  switch (reason) {
    case OpenFailure::kNoSuchDevice:
      return "no such device";
    case OpenFailure::kPermissionDenied:
      return "permission denied; add your user to the dialout group";
    case OpenFailure::kBusy:
      return "in use by another program";
    case OpenFailure::kNotATerminal:
      return "not a serial port";
    case OpenFailure::kBadSettings:
      return "the port refuses the speed or frame";
    case OpenFailure::kSystemConsole:
      return "is the system console";
    case OpenFailure::kLocked:
      return "in use by another program";
    case OpenFailure::kOther:
    case OpenFailure::kNone:
      break;
  }
  return "cannot be opened";
}

std::string ProblemReason(const PortOpenProblem& p) {
  std::string reason(FixedReason(p.reason));
  if (p.reason == OpenFailure::kLocked && !p.detail.empty()) reason += " (pid " + p.detail + ")";
  const bool other = p.reason == OpenFailure::kOther || p.reason == OpenFailure::kNone;
  if (other && !p.detail.empty()) reason += " (" + ToLower(p.detail) + ")";
  return reason;
}

}  // namespace

std::vector<std::string> PortProblemLines(const Program& program) {
  std::vector<std::string> lines;
  for (const PortOpenProblem& p : program.openProblems)
    lines.push_back("COM" + std::to_string(p.port) + " (" + p.device + "): " + ProblemReason(p));
  return lines;
}

void FindReceiver(Program& program, const MainScreenDrawer& drawMainScreen) {
  bool found = false;
  for (int port = 1; port <= kPortCount && !found; ++port) {
    if (program.forcedPort && port != *program.forcedPort) continue;
    CloseAllChannels(program);
    for (std::int16_t rate : kScanRates) {
      program.comPort = static_cast<std::int16_t>(port);
      program.baudRate = rate;
      if (Attempt(program, drawMainScreen)) {
        found = true;
        break;
      }
    }
  }

  Screen& s = program.screen();
  if (!found) {
    const FailureText failure(s);
    s.locate(7, 1);
    s.printLine("Could Not Locate the GPS");
    s.printLine("Be Sure it is Connected to a Serial Port.");
    for (const std::string& line : PortProblemLines(program)) ShowLeftOfFrame(program, line);
    program.exitStatus = 1;
    ExitProgram(program);
  }

  const Reply ident = ReadReply(program);
  if (ident.esc()) ExitProgram(program);
  program.identLine = ident.shown();
}

void ShowReceiverInfo(Program& program) {
  Screen& s = program.screen();
  auto row = [&](int r, Colour fg, const std::string& text) {
    s.setColor(fg, kBlue);
    s.locate(r, 1);
    s.printLine(text);
  };
  row(4, kBrightWhite, "The GPS has been configured to function");
  row(5, kBrightWhite, "with SatStat or a terminal program.");
  row(6, kGrey, "");
  row(7, kGrey, "Your GPS Model & Serial numbers are:");
  // A long identification runs on over the frame, but never past its row.
  row(8, kGrey, program.identLine.substr(0, Screen::kMaxColumns));
  row(9, kGrey, "");
  row(10, kBrightWhite, "The GPS COM Port Settings Are:");
  row(11, kGrey, "");
  row(12, kGrey, "Comm Port    =" + NumberText(program.comPort) + " ");
  row(13, kGrey, "Baud Rate    =" + NumberText(program.baudRate) + " ");
  row(14, kGrey, "Data bits    = 8");
  row(15, kGrey, "Parity       = N");
  row(16, kGrey, "Stop bits    = 1");
  row(17, kGrey, "Flow Control = None");
}

}  // namespace quastro
