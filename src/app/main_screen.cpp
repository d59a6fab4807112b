// SPDX-License-Identifier: BSD-2-Clause
#include "app/main_screen.h"

#include <cstdint>

#include "base/screens.h"
#include "base/text.h"
#include "help/usage.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "maintenance/status_display.h"
#include "time/clock_display.h"
#include "time/clock_setting.h"
#include "app/modes.h"

namespace quastro {

namespace {

// The checksum the banner lines carried when this program was built. A
// program file whose banner was altered no longer matches it.
constexpr std::uint32_t kBannerChecksum = 0x3106e985u;

// The line feed after each line makes the division count as well as the letters: "ab", "c" and
// "a", "bc" give different sums. Any change to the text or order of BannerLines needs
// kBannerChecksum worked out again, or DrawMainScreen refuses to draw.
std::uint32_t BannerChecksum(const Banner& lines) {
  // FNV-1a over the lines, each closed by a line feed.
  std::uint32_t h = 2166136261u;
  for (const std::string& line : lines) {
    for (char c : line) {
      // Through unsigned char, so a character above 127 gives the same sum whether char is signed
      // or not.
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
    h ^= '\n';
    h *= 16777619u;
  }
  return h;
}

constexpr int kPanelColumn = 55;
// DrawKeptMainScreen ends its left column at this row with an 18 of its own; move both together.
constexpr int kFrameRow = 18;

}  // namespace

// The place in the list is what counts: DrawMainScreen picks lines by index, 0 to 14 for the panel
// and 15 to 17 for the top left and middle. An added line shifts those after it. The list is built
// once and lives to the program's end, so the reference stays valid.
const Banner& BannerLines() {
  static const Banner lines = {
      "quastro",                    // 0: row 1
      "GPS timing receiver tool",   // 1: row 2
      "Free software, no warranty", // 2: row 4
      "Help: quastro ? or F1",      // 3: row 5
      "Manual: man quastro",        // 4: row 6
      "Finds the receiver on",      // 5: rows 8 to 17
      "  COM1 or COM2, five rates",
      "Sets the computer's clock",
      "  from the GPS time code",
      "Unattended: autoset",
      "Local and UTC clock",
      "Receiver status page",
      "Receiver operating hours",
      "Serial settings reset:",
      "  gps2defaults",
      "Version 2.0 DOS",            // 15: row 1, column 1
      "07-04-2002",                 // 16: row 2, column 1
      "Z3816A Initialization",      // 17: row 1, column 27
  };
  return lines;
}

bool BannerIntact(const Banner& lines) {
  return BannerChecksum(lines) == kBannerChecksum;
}

// With an altered banner the screen is left cleared and false is returned, so the caller can put
// the failure text on it.
bool DrawMainScreen(Screen& s, const Banner& banner) {
  if (!BannerIntact(banner)) {
    s.clear();
    return false;
  }
  s.setColor(kGrey, kBlue);
  s.clear();

  // The banner panel, right of the vertical line.
  s.setColor(kBrightWhite, kBlue);
  s.locate(1, kPanelColumn);
  s.printLine(banner[0]);
  s.setColor(kGrey, kBlue);
  static constexpr int kPanelRows[] = {0, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (int line = 1; line <= 14; ++line) {
    s.locate(kPanelRows[line], kPanelColumn);
    s.printLine(banner[line]);
  }
  s.locate(1, 1);
  s.print(banner[15]);
  s.locate(2, 1);
  s.print(banner[16]);
  s.setColor(kBrightWhite, kBlue);
  s.locate(1, 27);
  s.print(banner[17]);

  // The frame.
  s.setColor(kGrey, kBlue);
  s.locate(kFrameRow, 1);
  s.print(std::string(80, static_cast<char>(196)));
  for (int row = 1; row < kFrameRow; ++row) {
    s.locate(row, kFrameColumn);
    s.print(std::string(1, static_cast<char>(179)));
  }
  // Comes after both lines, because it replaces the character where they meet.
  s.locate(kFrameRow, kFrameColumn);
  s.print(std::string(1, static_cast<char>(193)));

  // The key list.
  auto key = [&](int row, int column, const char* name, const char* what) {
    s.locate(row, column);
    s.setColor(kBrightWhite, kBlue);
    s.print(name);
    s.setColor(kGrey, kBlue);
    s.print(what);
  };
  // The blanks before the texts differ so that they all start in column 13: "Press F8" takes 8
  // places and 4 blanks, "Press F10" 9 and 3.
  key(19, 1, "Press F8", "    Display the GPS Status");
  key(21, 1, "Press F9", "    Clock Display");
  key(23, 1, "Press F10", "   Set the Computer's Clock to GPS Time");
  key(25, 1, "Press Esc", "   Exit This Program");
  s.locate(25, 72);
  s.setColor(kBrightWhite, kBlue);
  s.print("Help = F1");
  s.locate(1, 1);
  return true;
}

// Writes on the screen as it finds it, without clearing first. The key pressed is not looked at,
// so one other than Esc also ends the program, with status 0.
int ShowIntegrityFailure(Session& session) {
  Screen& s = session.screen();
  s.locate(5, 1);
  s.printLine("Program file corrupted:");
  s.printLine("Program must be reloaded");
  s.locate(25, 1);
  s.print(kPressEscToExit);
  if (WaitForKey(session.platform).terminated) return ExitTerminated(session);
  s.clear();
  return ExitProgram(session, 0);
}

// Each turn draws the whole menu again, so a screen shown by a key need not restore it. Only
// termination is passed up from those screens; their other outcomes come back here.
Outcome RunMainMenu(Session& session, const ClockSettingOptions& clock) {
  Screen& s = session.screen();
  for (;;) {
    DrawMainScreen(s);
    ShowReceiverInfo(session);
    const KeyOrEnd pressed = WaitForKey(session.platform);
    if (pressed.terminated) return Outcome::kTerminated;
    const std::string& key = pressed.key;
    if (key.size() == 1 && key[0] == kEsc) return Outcome::kEscPressed;
    if (key.size() != 2 || key[0] != '\0') continue;
    switch (static_cast<unsigned char>(key[1])) {
      case kKeyF10:
        if (SetComputerClock(session, clock) == Outcome::kTerminated) return Outcome::kTerminated;
        // The time code is stopped before the next turn asks for the receiver's info. After a
        // termination request this step is passed over and left to the caller.
        StopTimeCode(session);
        break;
      case kKeyF9:
        if (ClockDisplay(session, clock.settings) == Outcome::kTerminated)
          return Outcome::kTerminated;
        StopTimeCode(session);
        // The clock display may leave another width, and the menu needs 80 columns.
        s.setWidth(80);
        break;
      case kKeyF8:
        if (ShowStatus(session) == Outcome::kTerminated) return Outcome::kTerminated;
        break;
      case kKeyF1:
        s.setColor(kGrey, kBlack);
        s.clear();
        if (ShowUsage(session.platform) == Outcome::kTerminated) return Outcome::kTerminated;
        break;
      default:
        break;
    }
  }
}

}  // namespace quastro
