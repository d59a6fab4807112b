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

// The longest one step of the handshake (the clearing, the prompt wake-up,
// the wait for the echo of "*IDN?") goes on while the device keeps sending
// complete lines that are never the one awaited; past it the step ends as
// after a time-out.
constexpr double kHandshakeStepLimitSeconds = 10.0;

enum class Step { kDone, kTimedOut };

// Reads replies until `accept` takes one, a read times out, or the step
// limit passes. Esc ends the program. `other` runs for every reply that is
// not accepted, before the next read.
template <typename Accept, typename Other>
Step ReadUntil(Program& program, std::string& reply, Accept accept, Other other) {
  const double start = Timer(program);
  for (;;) {
    reply = ReadReply(program);
    if (reply == kEscPressed) ExitProgram(program);
    if (reply == kTimeOut) return Step::kTimedOut;
    if (accept(reply)) return Step::kDone;
    if (Timer(program) - start > kHandshakeStepLimitSeconds) {
      program.errorCode = kErrorTimeOut;
      return Step::kTimedOut;
    }
    other();
  }
}

std::string AttemptLine(int port, int rate) {
  return "Attempting to communicate on port" + NumberText(port) + " at" + NumberText(rate) +
         " BPS";
}

// One attempt at comPort and baudRate; true when the receiver answered.
bool Attempt(Program& program) {
  Screen& s = program.screen();
  DrawMainScreen(program);
  if (program.errorCode != 0) ShowIntegrityFailure(program);

  s.locate(4, 1);
  s.setColor(15, 1);
  s.printLine(AttemptLine(program.comPort, program.baudRate));

  OpenReceiverPort(program, program.comPort, program.baudRate);
  if (program.errorCode != 0) ExitProgram(program);

  // Stop the time code; no answer at all fails the attempt.
  s.print("Sending :ptim:tcod:cont 0 ");
  SendLine(program, ":ptim:tcod:cont 0");
  std::string reply = ReadReply(program);
  if (reply == kEscPressed) ExitProgram(program);
  if (reply == kTimeOut) {
    program.scanStatus = kTimeOut;
    return false;
  }

  // Clear the receiver's status until its echo comes back.
  SendLine(program, "*cls");
  ReadUntil(
      program, reply, [](const std::string& r) { return r == "scpi > *cls"; },
      [&] { SendLine(program, "*cls"); });

  if (!InKey(program).empty()) ExitProgram(program);

  program.scanStatus.clear();
  s.printLine();
  s.print("Sending *cls");
  SendLine(program, "*cls");

  // Wake the prompt with empty lines until it stands alone.
  std::string wake;
  Step woke = ReadUntil(
      program, wake, [](const std::string& r) { return ToLower(Trim(r)) == "scpi >"; },
      [&] { SendLine(program, "\r"); });
  if (woke == Step::kTimedOut) {
    program.scanStatus = kTimeOut;
  } else if (ToUpper(Trim(wake)) == "SCPI >") {
    SendLine(program, "*IDN?");
    Step echoed = ReadUntil(
        program, program.identLine,
        [](const std::string& r) { return Trim(r) == "scpi > *IDN?"; }, [] {});
    program.identLine = Trim(program.identLine);
    if (echoed == Step::kTimedOut) program.scanStatus = kTimeOut;
  }

  s.clear();
  DrawMainScreen(program);
  if (ToLower(program.identLine) == "scpi > *idn?") return true;
  program.scanStatus = kTimeOut;
  return false;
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
  double n = RoundHalfEven(ReadNumberPrefix(rest));
  if (n == 1.0 || n == 2.0) return static_cast<int>(n);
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
    // Each reason takes its whole row, over the banner panel.
    for (const std::string& line : PortProblemLines(program)) {
      std::string row = line.substr(0, 80);
      s.printLine(row + std::string(80 - row.size(), ' '));
    }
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
