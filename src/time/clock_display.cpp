#include "time/clock_display.h"

#include <string>

#include "base/screens.h"
#include "base/text.h"
#include "base/zone_guard.h"
#include "link/reply_reader.h"
#include "time/clock_setting.h"
#include "time/time_code.h"
#include "time/time_code_run.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

constexpr int kClockColumns = 40;
constexpr int kLabelColumn = 7;
constexpr int kFirstClockRow = 10;
// The block cleared before each drawing: rows 10 to 14, 35 columns.
constexpr int kClearedRows = 5;
constexpr std::size_t kClearedWidth = 35;

// The blue clock screen: grey hint on row 25, then bright white for the clock.
void DrawClockScreen(Screen& s) {
  s.setColor(kGrey, kBlue);
  s.clear();
  s.locate(Screen::kRows, 1);
  s.print(kPressEscToExit);
  s.setColor(kBrightWhite, kBlue);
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

// The time codes, drawn at each second boundary, until Esc.
void RunClock(Program& program, std::int16_t offset) {
  Screen& s = program.screen();
  s.setWidth(kClockColumns);
  DrawClockScreen(s);

  // Decodes the time codes; the clock shows the texts of the last good one.
  TimeCodeRun run(offset, program.platform.now(), CharacterTime(program));
  bool lost = false;  // the last read or boundary wait timed out
  for (;;) {
    const Reply reply = ReadReply(program);
    if (reply.esc()) return;
    if (reply.timedOut()) {
      lost = true;
    } else if (lost) {
      // Back from a missed second or from the lost screen: the clock screen
      // as at the start.
      lost = false;
      s.setWidth(kClockColumns);
      DrawClockScreen(s);
    }

    if (lost) {
      s.setWidth(80);
      DrawLostScreen(s);
    } else if (reply.line.size() == kTimeCodeLength) {
      run.line(reply.line, program.platform.now(), reply.started);
      const BoundaryResult boundary = WaitForSecondBoundary(program, false);
      if (boundary.outcome != BoundaryWait::kByte)
        lost = true;
      else if (run.boundaryTrusted(boundary.started))
        DrawClock(s, run.result());  // a second boundary seen late shows nothing new
    }

    const std::string key = InKey(program);
    if (!key.empty() && key[0] == kEsc) return;
  }
}

}  // namespace

void ClockDisplay(Program& program) {
  const std::int16_t offset = AskUtcOffset(program, false).offset;
  const std::optional<std::string> savedZone = ReadZoneSetting(program, GpsError::kNoCommunication);
  if (!savedZone) return;
  ZoneAtZero zeroed(program, *savedZone);
  if (StartUtcTimeCode(program, GpsError::kNoCommunication)) RunClock(program, offset);
}

}  // namespace quastro
