#include "time/clock_display.h"

#include <string>

#include "app/text.h"
#include "link/reply_reader.h"
#include "time/clock_setting.h"
#include "time/time_code.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

constexpr int kClockColumns = 40;
constexpr int kLabelColumn = 7;
constexpr int kFirstClockRow = 10;
// The block cleared before each drawing: rows 10 to 14, 35 columns.
constexpr int kClearedRows = 5;
constexpr std::size_t kClearedWidth = 35;

void DrawEscHint(Screen& s) {
  s.locate(Screen::kRows, 1);
  s.print("Press Esc to Exit");
}

// The blue clock screen: grey hint on row 25, then bright white for the clock.
void DrawClockScreen(Screen& s) {
  s.setColor(7, 1);
  s.clear();
  DrawEscHint(s);
  s.setColor(15, 1);
}

void DrawClock(Screen& s, const TimeCodeResult& r) {
  s.locate(kFirstClockRow, 1);
  for (int i = 0; i < kClearedRows; ++i) s.printLine(std::string(kClearedWidth, ' '));
  s.locate(kFirstClockRow, kLabelColumn);
  s.printLine("Local Time   " + r.localTime + " ");
  s.locate(kFirstClockRow + 1, kLabelColumn);
  s.printLine("Local Date   " + r.localDate);
  s.printLine();
  s.locate(kFirstClockRow + 3, kLabelColumn);
  s.printLine("  UTC Time   " + r.utcTime);
  s.locate(kFirstClockRow + 4, kLabelColumn);
  s.printLine("  UTC Date   " + r.utcDate);
}

void ShowLostScreen(Screen& s) {
  s.setWidth(80);
  s.setColor(15, 4);
  s.clear();
  s.locate(7, 24);
  s.print("Lost Communications With The GPS");
  DrawEscHint(s);
}

}  // namespace

void ClockDisplay(Program& program) {
  Screen& s = program.screen();
  const std::int16_t offset = AskUtcOffset(program, false).offset;
  program.utcOffsetHours = offset;
  auto savedZone = ReadZoneSetting(program, 2);
  if (!savedZone) return;
  StartTimeCode(program, *savedZone);

  program.errorCode = 0;
  s.setWidth(kClockColumns);
  DrawClockScreen(s);

  TimeCodeResult result;
  bool lastTimedOut = false;  // the last read or wait timed out
  for (;;) {
    if (program.errorCode == kErrorTimeOut) {
      program.errorCode = 0;
      lastTimedOut = true;
    }
    std::string line = ReadReply(program);
    if (line == kEscPressed) break;
    if (line == kTimeOut) {
      lastTimedOut = true;
    } else {
      if (lastTimedOut) {
        s.setWidth(kClockColumns);
        // Back from a missed second or from the lost screen: the clock
        // screen as at the start.
        DrawClockScreen(s);
      }
      lastTimedOut = false;
    }

    if (lastTimedOut) {
      ShowLostScreen(s);
    } else {
      if (line.size() == kTimeCodeLength) {
        DecodeTimeCode(TrimLeft(line), offset, 0, result);
        program.errorCode = 0;
        if (WaitForSecondBoundary(program, false).outcome == BoundaryWait::kByte) {
          DrawClock(s, result);
        } else {
          program.errorCode = kErrorTimeOut;
        }
      }
    }

    std::string key = InKey(program);
    if (!key.empty() && key[0] == kEsc) break;
  }
  StopTimeCode(program, *savedZone);
}

}  // namespace quastro
