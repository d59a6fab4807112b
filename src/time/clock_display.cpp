// SPDX-License-Identifier: BSD-2-Clause
#include "time/clock_display.h"

#include <string>

#include "base/screens.h"
#include "base/text.h"
#include "link/zone_guard.h"
#include "time/clock_setting.h"
#include "time/time_code_pump.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

constexpr int kLabelColumn = 7;
constexpr int kFirstClockRow = 10;
// The block cleared before each drawing: rows 10 to 14, 35 columns.
constexpr int kClearedRows = 5;
constexpr std::size_t kClearedWidth = 35;

}  // namespace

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

namespace {

// Under the clock, what a code of the family says of itself (its quality
// flags), and a date the receiver gave a rollover period behind. Each
// line is cleared to the clock's width before it is drawn.
constexpr int kFlagsRow = kFirstClockRow + 6;
constexpr int kRolloverRow = kFirstClockRow + 8;

void DrawNotes(Screen& s, const PumpedLine& line, const std::optional<int>& gpsUtc) {
  auto row = [&s](int r, const std::string& text) {
    s.locate(r, 1);
    s.print(std::string(kClockColumns - 1, ' '));
    s.locate(r, kLabelColumn);
    s.print(text);
  };
  if (line.flags) row(kFlagsRow, FlagsLine(*line.flags));
  // A code in GPS time: the offset it was read with, as the receiver gave it.
  if (line.form == CodeForm::kT1 && gpsUtc)
    row(kFlagsRow + 1, "GPS-UTC " + std::to_string(*gpsUtc) + " s, from the receiver");
  if (line.reportedDay) {
    row(kRolloverRow, "Receiver's date " + IsoDay(*line.reportedDay) + ":");
    row(kRolloverRow + 1, "1024 weeks behind, corrected");
  }
}

// The time codes, drawn at each second boundary, until Esc (kEscPressed) or
// a termination request (kTerminated).
Outcome RunClock(Session& session, std::int16_t offset) {
  Screen& s = session.screen();
  s.setWidth(kClockColumns);
  DrawClockScreen(s);

  TimeCodePump pump(session, offset, TimeCodePump::Rule::kDisplay);
  bool lost = false;  // the last read or boundary wait timed out
  for (;;) {
    const PumpedLine line = pump.next();
    if (line.verdict == Verdict::kEscPressed) return Outcome::kEscPressed;
    if (line.verdict == Verdict::kTerminated) return Outcome::kTerminated;
    if (line.verdict == Verdict::kSilent) {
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
    } else if (line.timeCode) {
      // Every second whose boundary came is drawn: before the first good
      // code the labels alone, after a code out of range the last good texts.
      if (line.nextByteInTime) {
        DrawClock(s, line.decoded);
        DrawNotes(s, line, session.gpsUtcSeconds);
      } else
        lost = true;
    }

    const KeyOrEnd key = InKey(session.platform);
    if (key.terminated) return Outcome::kTerminated;
    if (!key.key.empty() && key.key[0] == kEsc) return Outcome::kEscPressed;
  }
}

}  // namespace

Outcome ClockDisplay(Session& session, const SettingsFiles& settings) {
  const OffsetAnswer answer = AskUtcOffset(session.platform, settings, false);
  if (answer.terminated) return Outcome::kTerminated;
  const ZoneAtZero zone(session);
  Outcome shown = ZoneTaken(session, zone, GpsError::kNoCommunication);
  if (shown == Outcome::kDone) shown = StartUtcTimeCode(session, GpsError::kNoCommunication);
  if (shown == Outcome::kDone) shown = RunClock(session, answer.offset);
  return shown;
}

}  // namespace quastro
