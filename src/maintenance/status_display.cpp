// SPDX-License-Identifier: BSD-2-Clause
#include "maintenance/status_display.h"

#include <algorithm>
#include <cmath>

#include "link/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The width of a row that holds a row of the receiver's page.
constexpr std::size_t kRowWidth = 80;
// The slice of row 11 that flashes: the receiver prints its time there.
constexpr std::size_t kSliceFirstColumn = 56;
constexpr std::size_t kSliceLength = 8;
constexpr int kSliceRow = 11;
// The receiver's lifetime counter counts three-hour periods of operation.
constexpr double kHoursPerCount = 3.0;
// More three-hour periods than a receiver can have run (a million years).
constexpr double kMaxCount = 3.0e9;

constexpr const char* kHoursLabel = "Total Receiver Operating Hours =";

// `line` padded with blanks or cut to the width of a row.
std::string RowOf(std::string_view line) {
  std::string row(line.substr(0, std::min(line.size(), kRowWidth)));
  row.resize(kRowWidth, ' ');
  return row;
}

// Scrolls rows intoRow+1..25 up into rows intoRow..24; row 25 becomes empty.
void ScrollUp(StatusPage& page, std::size_t intoRow) {
  for (std::size_t r = intoRow; r < page.size(); ++r) page[r - 1] = std::move(page[r]);
  page.back().clear();
}

// Scrolls the page up by one row (row 1 is lost) and stores `line` as a row
// in row 25.
void CaptureStatusLine(StatusPage& page, std::string_view line) {
  ScrollUp(page, 1);
  page.back() = RowOf(line);
}

// After a capture C1..C25: C3..C10 into rows 1 to 8, C12..C25 into rows 9 to
// 22, rows 23 to 25 empty. C1, C2 and C11 are dropped, which lines the usual
// page up under its heading.
void RearrangeStatusPage(StatusPage& page) {
  ScrollUp(page, 1);
  ScrollUp(page, 1);
  ScrollUp(page, 9);
}

// "(5 more rows of the receiver's status not shown)": a page of another
// length than the usual one leaves out at least two rows when it leaves out
// any.
std::string LeftOutLine(std::size_t rows) {
  // Appended piece by piece: mingw's GCC sees a false overlap in "(" + ...
  std::string line = "(";
  line += std::to_string(rows);
  line += " more rows of the receiver's status not shown)";
  return line;
}

}  // namespace

StatusPage PlaceStatusPage(const StatusRows& rows) {
  StatusPage page{};
  if (rows.size() == kUsualStatusRows) {
    for (const std::string& row : rows) CaptureStatusLine(page, row);
    RearrangeStatusPage(page);
    return page;
  }
  constexpr std::size_t kPageRows = kStatusHoursRow - 1;
  for (std::size_t r = 0; r < kPageRows; ++r) page[r] = RowOf(r < rows.size() ? rows[r] : "");
  page[kStatusLeftOutRow - 1] =
      RowOf(rows.size() > kPageRows ? LeftOutLine(rows.size() - kPageRows) : "");
  return page;
}

void DrawStatusPage(Screen& s, const StatusPage& page, bool highlightOn) {
  s.setColor(kGrey, kBlue);
  for (int r = 1; r <= static_cast<int>(page.size()); ++r) {
    const std::string& row = page[static_cast<std::size_t>(r - 1)];
    s.locate(r, 1);
    if (r != kSliceRow || !highlightOn) {
      s.print(row);
      continue;
    }
    const std::size_t first = std::min(row.size(), kSliceFirstColumn - 1);
    const std::size_t rest = std::min(row.size(), first + kSliceLength);
    s.print(std::string_view(row).substr(0, first));
    s.setColor(kBrightWhite, kBlue);
    s.print(std::string_view(row).substr(first, rest - first));
    s.setColor(kGrey, kBlue);
    s.print(std::string_view(row).substr(rest));
  }
}

namespace {

// The receiver's lifetime count: the number its reply begins with, 0 when it
// does not begin with one or the number is no count (not finite, or beyond
// any count a receiver reaches).
double CountOfPeriods(std::string_view reply) {
  const double count = ReadNumberPrefix(reply);
  return std::isfinite(count) && std::fabs(count) <= kMaxCount ? count : 0.0;
}

// Until Esc (kEscPressed) or a termination request (kTerminated).
Outcome ReadAndShowPages(Session& session) {
  Screen& s = session.screen();
  StatusRows rows;
  bool lastTimedOut = true;  // the last reply wait timed out: the receiver needs clearing
  bool highlightOn = false;
  bool lostShown = false;
  // The layout of the page on the screen.
  enum class Layout { kNone, kUsual, kOther } drawn = Layout::kNone;

  s.setColor(kGrey, kBlue);
  s.clear();
  s.printLine();
  s.print(" Reading GPS Status");
  SendLine(session, words::kClearStatus);

  for (;;) {
    // Recovery: after a silence the receiver may hold an error; clearing it
    // brings its plain prompt back. The reply is not looked at.
    if (lastTimedOut) {
      SendLine(session, words::kClearStatus);
      const Reply cleared = ReadReply(session);
      if (cleared.stops()) return cleared.outcome;
    }

    // The page, up to the closing prompt; a page that never ends (a
    // silence, or more lines than any page has) is not shown.
    const Outcome read = ReadStatusPage(session, rows);
    if (Stops(read)) return read;
    if (read != Outcome::kDone) {
      lastTimedOut = true;
      lostShown = true;
      DrawLostScreen(s);
      continue;
    }
    const bool usual = rows.size() == kUsualStatusRows;
    StatusPage statusPage = PlaceStatusPage(rows);

    Reply count;
    if (session.dialect.echo) {
      SendLine(session, words::kLifetimeCountQuery);
      const Reply echo = ReadReply(session);  // the query's echo
      if (echo.stops()) return echo.outcome;
      count = ReadReply(session);
    } else {
      count.outcome = Ask(session, words::kLifetimeCountQuery, count.line);
      if (count.outcome == Outcome::kLimitPassed) count.outcome = Outcome::kTimedOut;
    }
    if (count.stops()) return count.outcome;
    lastTimedOut = count.timedOut();
    const double hours = CountOfPeriods(count.line) * kHoursPerCount;
    statusPage[kStatusHoursRow - 1] = kHoursLabel + NumberText(hours);
    // Another layout's page is drawn whole, its hours row across the screen.
    if (!usual) statusPage[kStatusHoursRow - 1] = RowOf(statusPage[kStatusHoursRow - 1]);
    statusPage[kStatusHintRow - 1] = kPressEscToExit;

    highlightOn = !highlightOn;
    if (lostShown) {
      lostShown = false;
      s.setColor(kGrey, kBlue);
      s.clear();
      drawn = Layout::kNone;
    }
    // The usual page is drawn once its heading is on row 1, where lining it
    // up puts it; the time flashes on row 11. A page of another layout is
    // drawn as it came, nothing of it flashing: where it shows the time is
    // not known.
    if (usual && ToLower(statusPage[0]).find(words::kStatusHeading) == std::string::npos) continue;
    const Layout layout = usual ? Layout::kUsual : Layout::kOther;
    if (drawn != Layout::kNone && drawn != layout) {
      s.setColor(kGrey, kBlue);
      s.clear();  // the rows of the other layout go
    }
    DrawStatusPage(s, statusPage, highlightOn && usual);
    drawn = layout;
  }
}

}  // namespace

Outcome ShowStatus(Session& session) {
  const Outcome shown = ReadAndShowPages(session);
  if (shown == Outcome::kTerminated) return shown;
  // A receiver without echo may still be sending the page that Esc left,
  // and the identification that marks its end: they are read out, so that
  // the next exchange does not take them for its own.
  if (!session.dialect.echo && ReadToMark(session) == Outcome::kTerminated)
    return Outcome::kTerminated;
  return Outcome::kEscPressed;
}

}  // namespace quastro
