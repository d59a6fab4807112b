// SPDX-License-Identifier: BSD-2-Clause
#include "maintenance/factory_reset.h"

#include <chrono>
#include <initializer_list>
#include <iterator>

#include "link/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "link/port_open.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

using namespace std::chrono_literals;

// Between two presets, so that the receiver has taken one command and
// switched its line before the next one arrives.
constexpr MonoTime kPresetPause = 200ms;
constexpr int kPresetsPerAttempt = 2;

constexpr const char* kTitle = "GPS Initilization Routine";
constexpr const char* kHeaderDate = "7-04-2002";
constexpr const char* kHeaderVersion = "Version 2.0";
// At most 15 characters: the header ends at column 80.
constexpr const char* kHeaderCredit = "quastro";
constexpr int kHeaderColumn = 66;


struct Parity {
  const char* screenText;
  const char* letter;
};
constexpr Parity kParities[] = {{"No Parity", "N"},
                                {"Odd Parity", "O"},
                                {"Even Parity", "E"},
                                {"Mark Parity", "M"},
                                {"Space Parity", "S"}};

// The red screen of a port that cannot be used, with its message lines from
// row 5, the cursor left on row 10. Returns kFailed.
Outcome EndWithErrorScreen(Screen& s, std::initializer_list<std::string> lines) {
  s.setColor(kBrightWhite, kRed);
  s.clear();
  DrawResetHeader(s, kRed);
  s.locate(5, 1);
  s.setColor(kBrightWhite, kRed);
  ShowFailure(s, std::vector<std::string>(lines));
  s.locate(10, 1);
  return Outcome::kFailed;
}

void ShowIntroduction(Screen& s) {
  const std::string name = kProgramName;
  const std::string call = "    " + name + " gps2defaults {port 1|2}";
  const std::string example = "    " + name + " gps2defaults 1";
  // Views of the texts, not copies: each stays one whole string in the
  // program file.
  const std::string_view lines[] = {
      "This routine attempts to reset the GPS back to",
      "its default values.  It attempts all possible",
      "combinations of baud rate, parity, and number of",
      "bits. ",
      "",
      "The calling sequence is:",
      call,
      "",
      "    Example resetting using COM1:",
      example,
      "",
      "To Begin Press Enter",
      "To Exit  Press Esc",
  };
  s.setColor(kGrey, kBlack);
  s.clear();
  DrawResetHeader(s, kBlack);
  s.locate(6, 1);
  for (std::string_view line : lines) {
    if (!line.empty()) s.tab(7);
    s.printLine(line);
  }
}

// Waits for Enter (kDone: goes on) or Esc (kEscPressed: the reset ends
// before the port is touched); every other key is dropped. kTerminated.
Outcome AwaitEnterOrEsc(Platform& platform) {
  for (;;) {
    const KeyOrEnd key = WaitForKey(platform);
    if (key.terminated) return Outcome::kTerminated;
    char first = key.key.empty() ? '\0' : key.key[0];
    if (first == kEsc) return Outcome::kEscPressed;
    if (first == kEnter) return Outcome::kDone;
  }
}

// The 0.2-second pause after a preset: kDone when it passed, kEscPressed
// when a key was pressed (and taken), kTerminated. The keyboard is looked at
// before the time is.
Outcome Pause(Platform& platform) {
  const MonoTime start = platform.now();
  const MonoTime end = start + kPresetPause;
  for (;;) {
    const KeyOrEnd key = InKey(platform);
    if (key.terminated) return Outcome::kTerminated;
    if (!key.key.empty()) return Outcome::kEscPressed;
    if (platform.now() >= end) return Outcome::kDone;
    if (WaitUntil(platform, end, kWakeOnKeys).terminated) return Outcome::kTerminated;
  }
}

void ShowAttemptScreen(Screen& s, const std::string& portText, const std::string& baudText,
                       const Parity& parity, int dataBits) {
  s.setColor(kGrey, kBlack);
  s.clear();
  DrawResetHeader(s, kBlack);
  s.locate(25, 1);
  s.print(kPressEscToExit);
  s.locate(5, 1);
  s.printLine("  Setting the GPS Serial Port to its Default Settings at:");
  s.tab(10);
  s.printLine(baudText + " BPS on COM" + portText);
  s.tab(15);
  s.printLine(parity.screenText);
  s.tab(20);
  s.printNumber(dataBits);
  s.printLine("data bits");
}

// One attempt: the screen, the opening, two presets with their pauses.
// kDone, or kEscPressed when a key ended the reset, or kTerminated.
Outcome RunAttempt(Session& session, const std::string& portText, const std::string& baudText,
                const Parity& parity, int dataBits) {
  Platform& platform = session.platform;
  ShowAttemptScreen(platform.terminal().screen(), portText, baudText, parity, dataBits);
  const std::string parityLetter = parity.letter;
  const char* stopBits = dataBits == 8 ? "1" : (parityLetter == "N" ? "2" : "1");
  OpenChannel(session, ChannelOptionString(portText, baudText, parityLetter,
                                           std::to_string(dataBits), stopBits));
  Screen& s = platform.terminal().screen();
  for (int k = 1; k <= kPresetsPerAttempt; ++k) {
    s.locate(10, 1);
    s.print(" ");
    s.printNumber(k);
    SendLine(session, words::kSerialPreset);
    if (const Outcome paused = Pause(platform); paused != Outcome::kDone) return paused;
  }
  return Outcome::kDone;
}


// The reset's last lines: whether the receiver answers at its factory
// `settings` ("9600 8N1"): kDone when it answers, else kFailed.
Outcome ResetResult(Screen& s, bool answers, const std::string& settings) {
  s.printLine();
  s.printLine("  DONE");
  s.printLine();
  if (answers) {
    s.printLine("  GPS Successfully Set to Factory Defaults");
    s.printLine("  (" + settings + " no flow control)");
    s.printLine();
    s.printLine(std::string("  Now try running ") + kProgramName);
    return Outcome::kDone;
  }
  ShowFailure(s, {"  Could NOT Set GPS to Factory Defaults",
                  "  (The GPS is not responding to commands.)"});
  return Outcome::kFailed;
}

// The command line named the receiver's own factory settings (a sibling of
// the family that leaves the factory at 19200 7O1): it is looked for there,
// by its identification, which a receiver without echo also gives.
Outcome CheckOwnFactorySettings(Session& session, const ResetOptions& options) {
  Platform& platform = session.platform;
  Screen& s = platform.terminal().screen();
  session.frame = FrameOfWord(options.frame).value_or(kFrame8N1);
  const Outcome identified =
      OpenReceiverPort(session, options.portText == "1" ? 1 : 2, options.rate);
  if (identified == Outcome::kTerminated) return identified;
  return ResetResult(s, identified == Outcome::kDone,
                     std::to_string(options.rate) + " " + session.frame.word());
}

}  // namespace

void DrawResetHeader(Screen& s, Colour background) {
  const std::string title = kTitle;
  s.setColor(kBrightWhite, background);
  s.locate(1, 40 - static_cast<int>(RoundHalfEven(static_cast<double>(title.size()) / 2.0)));
  s.printLine(title);
  s.setColor(kGrey, background);
  s.locate(1, kHeaderColumn);
  s.printLine(kHeaderDate);
  s.locate(2, kHeaderColumn);
  s.printLine(kHeaderVersion);
  s.locate(3, kHeaderColumn);
  s.printLine(kHeaderCredit);
}

Outcome FactoryReset(Session& session, const ResetOptions& options) {
  Platform& platform = session.platform;
  Screen& s = platform.terminal().screen();
  // The reset begins only with Enter at its first screen.
  if (platform.terminal().keyboardEnded()) {
    const FailureText failure(s);
    s.printLine("gps2defaults needs a keyboard to begin (Enter at its first screen): "
                "nothing was sent to the receiver");
    return Outcome::kFailed;
  }

  ShowIntroduction(s);
  if (const Outcome begun = AwaitEnterOrEsc(platform); begun != Outcome::kDone) return begun;

  s.setColor(kGrey, kBlack);
  s.clear();
  const std::string& portText = options.portText;
  if (portText != "1" && portText != "2")
    return EndWithErrorScreen(s, {"  An illegal value was specified for the COM port.",
                                  "  Legal values are 1 or 2"});

  // The probe: a port that is missing or held by another program ends the
  // reset before anything is sent.
  const std::string at9600 = ReceiverOptionString(portText == "1" ? 1 : 2, 9600);
  const PlatformError probe = OpenChannel(session, at9600);
  CloseAllChannels(session);
  if (probe.failed())
    return EndWithErrorScreen(
        s, {"  Cannot Open COM" + portText + ".  It may be being used by another program.",
            "", "  Program Terminated", ""});

  for (int dataBits : {7, 8}) {
    const std::size_t parities = dataBits == 7 ? std::size(kParities) : 1;
    for (std::size_t i = 0; i < parities; ++i)
      for (std::int16_t baud : kReceiverRates)
        if (const Outcome attempt =
                RunAttempt(session, portText, std::to_string(baud), kParities[i], dataBits);
            attempt != Outcome::kDone)
          return attempt;
  }

  s.printLine();
  s.printLine();
  s.printLine("  Putting GPS into the SCPI> Mode.  This will take a couple of seconds");
  if (options.rate != 0) return CheckOwnFactorySettings(session, options);
  OpenChannel(session, at9600);
  StopTimeCode(session);
  SendLine(session, words::kClearStatus);
  const Reply reply = ReadReply(session);
  if (reply.terminated()) return reply.outcome;
  // A receiver at its factory settings echoes what it was sent.
  return ResetResult(s, reply.line == words::kStopTimeCode, "9600 8N1");
}

}  // namespace quastro
