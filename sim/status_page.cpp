// SPDX-License-Identifier: BSD-2-Clause
#include "sim/status_page.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>

#include "sim/receiver_state.h"
#include "sim/receiver_time.h"

namespace quastro::sim {

namespace {

// The screen as a receiver locked to GPS sends it, blanks at line ends
// included (line 9 is 48 blanks, line 23 ends in one blank).
constexpr std::array<const char*, kStatusPageLines> kPage = {
    "------------------------------- Receiver Status -------------------------------",
    "SYNCHRONIZATION ............................ [ Outputs Valid/Reduced Accuracy ]",
    "SmartClock Mode ___________________________   Reference Outputs _______________",
    ">> Locked to GPS: stabilizing frequency       TFOM     3             FFOM     1",
    "   Recovery                                   1PPS TI -4.8 ns relative to GPS",
    "   Holdover                                   HOLD THR 1.000 us",
    "   Power-up                                   Holdover Uncertainty ____________",
    "                                              Predict  432.0 us/initial 24 hrs",
    "                                                ",
    "ACQUISITION ................................................ [ GPS 1PPS Valid ]",
    "Tracking: 6 ____   Not Tracking: 3 ________   Time ____________________________",
    "PRN  El  Az   SS   PRN  El  Az                UTC      20:04:20     04 Feb 2007",
    "  3  88 281  111   * 1  24 204                GPS 1PPS Synchronized to UTC",
    "  4  51 306   86     6  12 319                ANT DLY  0 ns",
    " 16  29 133   57   * 9  Acq ..                Position ________________________",
    " 26  40  91   70                              MODE     Hold",
    " 28  13  46   28                              ",
    " 31  41  46  114                              LAT      N  37:22:30.277",
    "                                              LON      W 122:05:34.816",
    "                                              HGT               +43.51 m  (MSL)",
    "ELEV MASK 10 deg   *attempting to track       ",
    "HEALTH MONITOR ......................................................... [ OK ]",
    "Self Test: OK    Int Pwr: OK   Oven Pwr: OK   OCXO: OK   EFC: OK   GPS Rcv: OK ",
};

// Where the live fields stand (0-based line and column).
constexpr int kSynchronizationLine = 1;
// The order of these rows is that of PageState::modeRow, which is compared with the index into
// kModeNames.
constexpr int kFirstModeLine = 3, kModeLines = 4;  // locked, recovery, holdover, power-up
constexpr int kModeWidth = 46;                     // the left half of those rows
constexpr const char* kModeNames[kModeLines] = {"Locked to GPS", "Recovery", "Holdover",
                                                "Power-up"};
constexpr int kFomLine = 3, kTfomColumn = 55, kFfomColumn = 78;
constexpr int kTiLine = 4, kTiColumn = 54;  // "-4.8", 4 characters
constexpr int kPredictLine = 7, kPredictColumn = 55;  // "432.0"
constexpr int kPresentLine = 8, kRightColumn = 46;
constexpr int kAcquisitionLine = 9;
constexpr int kTrackingLine = 10, kTrackingColumn = 10;
constexpr int kLabelColumn = 46;            // "UTC  " or "LOCAL"
constexpr int kDateColumn = 68;             // "04 Feb 2007"
constexpr int kFirstSatelliteLine = 12, kSatelliteLines = 6;
constexpr int kTrackedWidth = 18;    // a tracked satellite's columns
constexpr int kStrengthColumn = 13;  // 3 characters
// Middle values, one for each satellite row from the top; the wander of up to 3 either way leaves
// them between 25 and 117, within the three characters of the field.
constexpr int kStrengths[kSatelliteLines] = {111, 86, 57, 70, 28, 114};
// The page's lines are 79 characters wide.
constexpr std::size_t kWidth = 79;

// Overwrites in place and never shifts what follows, so a text longer than its field covers its
// neighbour. A line that is too short is first filled with blanks up to the end of the text.
void Put(std::string& line, int column, const std::string& text) {
  if (line.size() < static_cast<std::size_t>(column) + text.size())
    line.resize(static_cast<std::size_t>(column) + text.size(), ' ');
  line.replace(static_cast<std::size_t>(column), text.size(), text);
}

// A format with fewer than three conversions ignores the surplus arguments. Results longer than 31
// characters are cut.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

// A row whose state stands right-aligned in brackets, dots up to it.
std::string BracketRow(const std::string& head, const std::string& text) {
  const std::string state = "[ " + text + " ]";
  // The 1 is the blank between dots and bracket. "ACQUISITION " (12) with "[ GPS 1PPS Valid ]"
  // (18) gets 79 - 12 - 18 - 1 = 48 dots. The comparison comes first because the unsigned
  // subtraction would wrap; a row too long gets no dots and runs past the width.
  const std::size_t dots =
      head.size() + state.size() + 1 < kWidth ? kWidth - head.size() - state.size() - 1 : 0;
  return head + std::string(dots, '.') + " " + state;
}

// The width in `format` is a minimum: "%4.1f" gives "-4.8" for -4.8, but five characters for
// -12.3.
std::string Tenths(const char* format, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// What the event log of a longer layout says, entry after entry.
constexpr const char* kEvents[] = {"Power on",         "Self test passed", "GPS acquisition",
                                   "Locked to GPS",    "Survey complete",  "Position hold"};

}  // namespace

std::vector<std::string> PageOfLength(std::vector<std::string> page, int lines) {
  // Clamping first keeps a negative count from turning into a huge unsigned size; 0 gives an empty
  // page.
  const std::size_t want = static_cast<std::size_t>(std::clamp(lines, 0, kMostStatusPageLines));
  if (page.size() >= want) {
    page.resize(want);
    return page;
  }
  // The heading takes one of the added lines: going from 23 to 30 lines leaves 6 entries, and
  // going to 24 leaves the heading alone with 0 entries.
  const int entries = static_cast<int>(want - page.size()) - 1;
  page.push_back(BracketRow("EVENT LOG ", Format("%d entries", entries)));
  // Entries are numbered from 1 while the texts repeat in turn, so entry 7 says "Power on" again.
  for (int entry = 1; page.size() < want; ++entry)
    page.push_back(Format("%4d  ", entry) + kEvents[(entry - 1) % std::size(kEvents)]);
  return page;
}

std::vector<std::string> ReceiverStatusPage(long long utcSeconds, int zoneMinutes) {
  // Only the state is made here; the other overload does the drawing, so both give the same
  // layout.
  const ReceiverState locked(SyncState::kLocked, kDefaultStateSeed);
  return ReceiverStatusPage(utcSeconds, zoneMinutes, locked.page(MonoTime{0}, utcSeconds));
}

std::vector<std::string> ReceiverStatusPage(long long utcSeconds, int zoneMinutes,
                                            const PageState& state) {
  // Each call fills in a fresh copy of the template; whatever is not overwritten below shows the
  // template's text.
  std::vector<std::string> page(kPage.begin(), kPage.end());
  page[kSynchronizationLine] = BracketRow("SYNCHRONIZATION ", state.synchronization);
  for (int i = 0; i < kModeLines; ++i) {
    std::string row = i == state.modeRow ? ">> " + state.mode : std::string("   ") + kModeNames[i];
    // Padding or cutting to exactly 46 characters keeps the right half of the row in its columns
    // and wipes what the template said on the left.
    row.resize(kModeWidth, ' ');
    page[kFirstModeLine + i].replace(0, kModeWidth, row);
  }
  // Both figures have one column each, and FFOM stands in the last one of the line, so values from
  // 0 to 9 keep the layout.
  Put(page[kFomLine], kTfomColumn, std::to_string(state.tfom));
  Put(page[kFomLine], kFfomColumn, std::to_string(state.ffom));
  // Without a value the row is cut at the number, which also removes the unit and the words after
  // it: it ends in "1PPS TI --".
  if (state.tiNanoseconds)
    Put(page[kTiLine], kTiColumn, Tenths("%4.1f", *state.tiNanoseconds));
  else
    page[kTiLine] = page[kTiLine].substr(0, kTiColumn) + "--";
  if (state.predictMicroseconds)
    Put(page[kPredictLine], kPredictColumn, Tenths("%5.1f", *state.predictMicroseconds));
  else
    page[kPredictLine] = page[kPredictLine].substr(0, kPredictColumn) + "--";
  // Without a value the template's blank row stays; with one, Put() lengthens the row from 48 to
  // 63 characters.
  if (state.presentMicroseconds)
    Put(page[kPresentLine], kRightColumn,
        "Present  " + Tenths("%5.1f", *state.presentMicroseconds) + " us");
  page[kAcquisitionLine] =
      BracketRow("ACQUISITION ", state.ppsValid ? "GPS 1PPS Valid" : "GPS 1PPS Invalid");
  // The remainder holds the count to the single character its field has.
  Put(page[kTrackingLine], kTrackingColumn, std::to_string(state.tracked % 10));
  // The zone is added before the split into date and time, so the date follows: 20:04:20 on 04 Feb
  // at 330 minutes east shows 01:34:20 on 05 Feb.
  const CivilTime t = CivilFromSeconds(utcSeconds + 60LL * zoneMinutes);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The public line and column count from 1, the page and Put() from 0, hence the subtractions
  // here and below.
  std::string& timeLine = page[kStatusTimeLine - 1];
  // Both labels are five characters long, so either one fully covers the other.
  Put(timeLine, kLabelColumn, zoneMinutes == 0 ? "UTC  " : "LOCAL");
  Put(timeLine, kStatusTimeColumn - 1, Format("%02d:%02d:%02d", t.hour, t.minute, t.second));
  Put(timeLine, kDateColumn,
      Format("%02d ", t.day) + kMonths[t.month - 1] + Format(" %04d", t.year));

  // Small deterministic wander, the same for the same second.
  const unsigned long long phase = static_cast<unsigned long long>(utcSeconds);
  for (int i = 0; i < kSatelliteLines; ++i) {
    // Blanking stops after 18 columns because the same rows list the satellites not tracked
    // further right.
    if (i >= state.tracked) {  // not tracked now: its row's left part is empty
      Put(page[kFirstSatelliteLine + i], 0, std::string(kTrackedWidth, ' '));
      continue;
    }
    // The result runs from -3 to 3 and changes every three seconds; the row index sets the
    // satellites apart. At second 0, row 0 gets -3 and shows 108, row 1 gets 2 and shows 88.
    const int wander =
        static_cast<int>((phase / 3 + static_cast<unsigned long long>(i) * 5) % 7) - 3;
    Put(page[kFirstSatelliteLine + i], kStrengthColumn, Format("%3d", kStrengths[i] + wander));
  }
  return page;
}

}  // namespace quastro::sim
