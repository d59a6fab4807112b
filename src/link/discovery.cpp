// SPDX-License-Identifier: BSD-2-Clause
#include "link/discovery.h"

#include <algorithm>
#include <cmath>

#include "link/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "link/port_open.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The ports scanned when none is forced, COM1 first.
constexpr int kPortCount = 2;
// The rates tried at each port, in this order: the factory rate first.
constexpr std::int16_t kScanRates[] = {9600, 19200, 4800, 2400, 1200};

// The frame is named only where it is not the factory's 8N1.
std::string AttemptLine(int port, int rate, const Frame& frame) {
  std::string line = "Attempting to communicate on port" + NumberText(port) + " at" +
                     NumberText(rate) + " BPS";
  if (frame != kFrame8N1) {
    line += ' ';
    line += frame.word();
  }
  return line;
}

// Bytes but never a line, each byte with an odd number of one bits: what a
// receiver of 7 data bits and odd parity looks like at 8N1 (a receiver at
// another rate gives bytes of any parity). The same rate is then tried in
// that frame. A few bytes are needed before it can be told.
constexpr std::size_t kFrameEvidenceBytes = 4;
bool LooksLike7O1(const Session& session) {
  return session.frame == kFrame8N1 && session.linesSinceOpen == 0 &&
         session.bytesSinceOpen >= kFrameEvidenceBytes &&
         session.oddBytesSinceOpen == session.bytesSinceOpen;
}

// A receiver that does not echo: the identification has come; its status
// is cleared and the identification that follows marks its prompt.
Outcome AttemptWithoutEcho(Session& session, const MainScreenDrawer& drawMainScreen) {
  Screen& s = session.screen();
  s.print("Sending " + std::string(words::kClearStatus));
  const Outcome marked = ClearToPrompt(session, EchoCompare::kExact);
  if (Stops(marked)) return marked;
  s.clear();
  drawMainScreen();
  return marked == Outcome::kDone ? Outcome::kDone : Outcome::kTimedOut;
}

// One attempt at comPort and baudRate: kDone when the receiver answered,
// kEscPressed, else kTimedOut. A search that passes its limit ends as a
// time-out does; a device that kept sending lines without ever identifying
// itself fails the attempt at once.
Outcome Attempt(Session& session, const MainScreenDrawer& drawMainScreen) {
  Screen& s = session.screen();
  drawMainScreen();

  s.locate(4, 1);
  s.setColor(kBrightWhite, kBlue);
  s.printLine(AttemptLine(session.comPort, session.baudRate, session.frame));

  // A port another program holds stays held at every rate: nothing would
  // be heard on it (FindReceiver passes it over).
  if (OpenReceiverChannel(session, session.comPort, session.baudRate).failed() &&
      PortHeldByAnother(session, session.comPort))
    return Outcome::kTimedOut;
  const Outcome identified = IdentifyReceiver(session);
  if (Stops(identified)) return identified;
  if (identified == Outcome::kLimitPassed) return Outcome::kTimedOut;
  if (identified == Outcome::kDone && !session.dialect.echo)
    return AttemptWithoutEcho(session, drawMainScreen);

  // Stop the time code; no answer at all fails the attempt.
  s.print("Sending " + std::string(words::kStopTimeCode) + " ");
  StopTimeCode(session);
  const Reply stopped = ReadReply(session);
  if (stopped.stops()) return stopped.outcome;
  if (stopped.timedOut()) return Outcome::kTimedOut;

  // Clear the receiver's status until its echo comes back; a time-out, or
  // the search's limit, ends the clearing and the attempt goes on.
  if (const Outcome cleared = ClearToPrompt(session, EchoCompare::kExact); Stops(cleared))
    return cleared;

  const KeyOrEnd key = InKey(session.platform);
  if (key.terminated) return Outcome::kTerminated;
  if (!key.key.empty()) return Outcome::kEscPressed;

  s.printLine();
  s.print("Sending " + std::string(words::kClearStatus));
  SendLine(session, words::kClearStatus);

  // Wake the prompt with empty lines until it stands alone, then ask for the
  // echo of the identification query. A time-out in either fails the
  // attempt after the redraw.
  bool echoed = false;
  const Outcome woke = ReadUntil(
      session, [](const std::string& r) { return ToLower(Trim(r)) == words::kPrompt; },
      PacedResend(session, std::string(words::kWakePrompt)));
  if (Stops(woke)) return woke;
  if (woke == Outcome::kDone) {
    SendLine(session, words::kIdentifyAtPrompt);
    const std::string echo = words::EchoOf(words::kIdentifyAtPrompt);
    const Outcome heard =
        ReadUntil(session, [&echo](const std::string& r) { return Trim(r) == echo; }, [] {});
    if (Stops(heard)) return heard;
    echoed = heard == Outcome::kDone;
  }

  s.clear();
  drawMainScreen();
  return echoed ? Outcome::kDone : Outcome::kTimedOut;
}

// A line of the give-up, wrapped inside the columns left of the frame so that
// the frame and the banner stay. Plain output takes it whole.
void ShowLeftOfFrame(UserTerminal& terminal, const std::string& line) {
  Screen& s = terminal.screen();
  if (!terminal.interactiveOutput()) {
    s.printLine(line);
    return;
  }
  constexpr std::size_t kWidth = kFrameColumn - 1;
  for (std::size_t from = 0; from < line.size();) {
    // Broken at the last blank that fits, a word longer than the width cut.
    std::size_t length = std::min(kWidth, line.size() - from);
    if (from + length < line.size()) {
      const std::size_t blank = line.rfind(' ', from + length);
      if (blank != std::string::npos && blank > from) length = blank - from;
    }
    std::string piece = line.substr(from, length);
    from += length;
    while (from < line.size() && line[from] == ' ') ++from;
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
    case OpenFailure::kExclusiveLeft:
      return "in use by another program, or its exclusive flag was left by a process that "
             "is gone, which only root may clear";
    case OpenFailure::kOther:
    case OpenFailure::kNone:
      break;
  }
  return "cannot be opened";
}

// "COM1 (/dev/ttyUSB0): no such device".
std::string PortProblemLine(const PortOpenProblem& p) {
  return "COM" + std::to_string(p.port) + " (" + p.device + "): " + PortProblemReason(p);
}

// The first row of the ports that another program holds, under the attempt
// lines and where the give-up lists the ports' problems.
constexpr int kHeldPortsRow = 9;

// The held ports over a freshly drawn main screen; the cursor and colours
// are left as the drawing leaves them, for the attempt that follows.
void ShowHeldPorts(UserTerminal& terminal, const std::vector<std::string>& held) {
  if (held.empty()) return;
  Screen& s = terminal.screen();
  s.locate(kHeldPortsRow, 1);
  s.setColor(kBrightWhite, kBlue);
  for (const std::string& line : held) ShowLeftOfFrame(terminal, line);
  s.locate(1, 1);
}

}  // namespace

std::string PortProblemReason(const PortOpenProblem& p) {
  std::string reason(FixedReason(p.reason));
  // The holder's pid, where the opening found it.
  const bool held = p.reason == OpenFailure::kLocked || p.reason == OpenFailure::kBusy;
  const bool pid = !p.detail.empty() && p.detail.find_first_not_of("0123456789") == std::string::npos;
  if (held && pid) reason += " (pid " + p.detail + ")";
  const bool other = p.reason == OpenFailure::kOther || p.reason == OpenFailure::kNone;
  if (other && !p.detail.empty()) reason += " (" + ToLower(p.detail) + ")";
  return reason;
}

std::vector<std::string> PortProblemLines(const Session& session) {
  std::vector<std::string> lines;
  for (const PortOpenProblem& p : session.openProblems) lines.push_back(PortProblemLine(p));
  return lines;
}

Outcome FindReceiver(Session& session, std::optional<int> forcedPort,
                     const MainScreenDrawer& drawMainScreen) {
  const bool interactive = session.platform.terminal().interactiveOutput();
  // A port another program holds is said at once and passed over (its other
  // rates would find it held as well); on the screen it stays while the
  // search goes on, drawn again with each attempt's main screen.
  std::vector<std::string> held;
  const MainScreenDrawer drawWithHeld = [&] {
    drawMainScreen();
    if (interactive) ShowHeldPorts(session.platform.terminal(), held);
  };
  bool found = false;
  for (int port = 1; port <= kPortCount && !found; ++port) {
    if (forcedPort && port != *forcedPort) continue;
    CloseAllChannels(session);
    for (std::int16_t rate : kScanRates) {
      session.comPort = static_cast<std::int16_t>(port);
      session.baudRate = rate;
      session.frame = kFrame8N1;
      Outcome attempt = Attempt(session, drawWithHeld);
      if (attempt == Outcome::kTimedOut && LooksLike7O1(session)) {
        session.frame = kFrame7O1;
        attempt = Attempt(session, drawWithHeld);
      }
      if (Stops(attempt)) return attempt;
      if (attempt == Outcome::kDone) {
        found = true;
        break;
      }
      if (PortHeldByAnother(session, session.comPort)) {
        for (const PortOpenProblem& p : session.openProblems)
          if (p.port == session.comPort) held.push_back(PortProblemLine(p));
        if (interactive) {
          ShowHeldPorts(session.platform.terminal(), held);
        } else {
          const FailureText failure(session.screen());
          session.screen().printLine(held.back());
        }
        break;
      }
    }
  }

  Screen& s = session.screen();
  if (!found) {
    const FailureText failure(s);
    s.locate(7, 1);
    s.printLine("Could Not Locate the GPS");
    s.printLine("Be Sure it is Connected to a Serial Port.");
    UserTerminal& terminal = session.platform.terminal();
    for (const std::string& line : PortProblemLines(session)) ShowLeftOfFrame(terminal, line);
    if (!held.empty())
      ShowLeftOfFrame(terminal, "quastro opens no port that another program holds.");
    return Outcome::kTimedOut;
  }

  // Without echo the identification was the attempt's last reply.
  if (!session.dialect.echo) return Outcome::kDone;
  const Reply ident = ReadReply(session);
  if (ident.stops()) return ident.outcome;
  session.identLine = ident.shown();
  return Outcome::kDone;
}

void ShowReceiverInfo(Session& session) {
  Screen& s = session.screen();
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
  row(8, kGrey, session.identLine.substr(0, Screen::kMaxColumns));
  row(9, kGrey, "");
  row(10, kBrightWhite, "The GPS COM Port Settings Are:");
  row(11, kGrey, "");
  row(12, kGrey, "Comm Port    =" + NumberText(session.comPort) + " ");
  row(13, kGrey, "Baud Rate    =" + NumberText(session.baudRate) + " ");
  row(14, kGrey, "Data bits    = " + std::to_string(session.frame.dataBits));
  row(15, kGrey, "Parity       = " + std::string(1, session.frame.parity));
  row(16, kGrey, "Stop bits    = 1");
  row(17, kGrey, "Flow Control = None");
}

}  // namespace quastro
