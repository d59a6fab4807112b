#include "link/discovery.h"

#include <cmath>

#include "app/main_screen.h"
#include "app/text.h"
#include "link/channel.h"
#include "link/port_open.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The rates tried at each port, in this order.
constexpr std::int16_t kScanRates[] = {9600, 19200, 4800, 2400, 1200};

std::string AttemptLine(int port, int rate) {
  return "Attempting to communicate on port" + NumberText(port) + " at" + NumberText(rate) +
         " BPS";
}

// One attempt at comPort and baudRate; true when the receiver answered. A
// search that passes its limit ends as a time-out does; a device that kept
// sending lines without ever identifying itself fails the attempt at once.
bool Attempt(Program& program) {
  Screen& s = program.screen();
  DrawMainScreen(program);
  if (program.errorCode != 0) ShowIntegrityFailure(program);

  s.locate(4, 1);
  s.setColor(15, 1);
  s.printLine(AttemptLine(program.comPort, program.baudRate));

  const bool answering = OpenReceiverPort(program, program.comPort, program.baudRate);
  if (program.errorCode != 0) ExitProgram(program);
  if (!answering) return false;

  // Stop the time code; no answer at all fails the attempt.
  s.print("Sending :ptim:tcod:cont 0 ");
  SendLine(program, ":ptim:tcod:cont 0");
  std::string reply = ReadReply(program);
  if (reply == kEscPressed) ExitProgram(program);
  if (reply == kTimeOut) return false;

  // Clear the receiver's status until its echo comes back; a time-out, or
  // the search's limit, ends the clearing and the attempt goes on.
  SendLine(program, "*cls");
  const ReadUntilOutcome cleared = ReadUntil(
      program, reply, [](const std::string& r) { return r == "scpi > *cls"; },
      [&] { SendLine(program, "*cls"); });
  if (cleared == ReadUntilOutcome::kEscKey) ExitProgram(program);

  if (!InKey(program).empty()) ExitProgram(program);

  s.printLine();
  s.print("Sending *cls");
  SendLine(program, "*cls");

  // Wake the prompt with empty lines until it stands alone, then ask for the
  // echo of "*IDN?". A time-out in either fails the attempt after the redraw.
  std::string wake;
  const ReadUntilOutcome woke = ReadUntil(
      program, wake, [](const std::string& r) { return ToLower(Trim(r)) == "scpi >"; },
      [&] { SendLine(program, "\r"); });
  if (woke == ReadUntilOutcome::kEscKey) ExitProgram(program);
  if (woke == ReadUntilOutcome::kAccepted) {
    SendLine(program, "*IDN?");
    const ReadUntilOutcome echoed = ReadUntil(
        program, program.identLine,
        [](const std::string& r) { return Trim(r) == "scpi > *IDN?"; }, [] {});
    if (echoed == ReadUntilOutcome::kEscKey) ExitProgram(program);
    program.identLine = Trim(program.identLine);
  }

  s.clear();
  DrawMainScreen(program);
  return ToLower(program.identLine) == "scpi > *idn?";
}

std::string ProblemReason(const PortOpenProblem& p) {
  switch (p.reason) {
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
    case OpenFailure::kOther:
    case OpenFailure::kNone:
      break;
  }
  return p.detail.empty() ? "cannot be opened" : "cannot be opened (" + ToLower(p.detail) + ")";
}

}  // namespace

std::optional<int> ForcedPort(std::string_view commandLine) {
  std::size_t p = Find(ToLower(commandLine), "port");
  if (p == 0) return std::nullopt;
  std::string_view rest = commandLine.size() >= p + 3 ? commandLine.substr(p + 3) : "";
  const std::optional<std::int16_t> n = ReadInt16(rest);
  if (n == 1 || n == 2) return *n;
  return std::nullopt;
}

std::vector<std::string> PortProblemLines(const Program& program) {
  std::vector<std::string> lines;
  for (const PortOpenProblem& p : program.openProblems)
    lines.push_back("COM" + std::to_string(p.port) + " (" + p.device + "): " + ProblemReason(p));
  return lines;
}

void FindReceiver(Program& program) {
  bool found = false;
  for (int port = 1; port <= program.portCount && !found; ++port) {
    std::optional<int> forced = ForcedPort(program.commandLine);
    if (forced && port != *forced) continue;
    CloseAllChannels(program);
    program.errorCode = 0;
    for (std::int16_t rate : kScanRates) {
      program.comPort = static_cast<std::int16_t>(port);
      program.baudRate = rate;
      if (Attempt(program)) {
        found = true;
        break;
      }
    }
  }

  Screen& s = program.screen();
  if (!found) {
    s.locate(7, 1);
    s.printLine("Could Not Locate the GPS");
    s.printLine("Be Sure it is Connected to a Serial Port.");
    // Each reason takes whole rows, over the banner panel; a long device
    // path wraps onto the next row.
    for (const std::string& line : PortProblemLines(program))
      s.printLine(line + std::string((80 - line.size() % 80) % 80, ' '));
    ExitProgram(program);
  }

  program.identLine = ReadReply(program);
  if (program.identLine == kEscPressed) ExitProgram(program);
}

void ShowReceiverInfo(Program& program) {
  Screen& s = program.screen();
  auto row = [&](int r, int fg, const std::string& text) {
    s.setColor(fg, 1);
    s.locate(r, 1);
    s.printLine(text);
  };
  row(4, 15, "The GPS has been configured to function");
  row(5, 15, "with SatStat or a terminal program.");
  row(6, 7, "");
  row(7, 7, "Your GPS Model & Serial numbers are:");
  row(8, 7, program.identLine);
  row(9, 7, "");
  row(10, 15, "The GPS COM Port Settings Are:");
  row(11, 7, "");
  row(12, 7, "Comm Port    =" + NumberText(program.comPort) + " ");
  row(13, 7, "Baud Rate    =" + NumberText(program.baudRate) + " ");
  row(14, 7, "Data bits    = 8");
  row(15, 7, "Parity       = N");
  row(16, 7, "Stop bits    = 1");
  row(17, 7, "Flow Control = None");
}

}  // namespace quastro
