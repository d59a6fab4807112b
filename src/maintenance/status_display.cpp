#include "maintenance/status_display.h"

#include <algorithm>

#include "app/text.h"
#include "link/channel.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

constexpr std::size_t kRowWidth = 80;
// The slice of row 11 that flashes: the receiver prints its time there.
constexpr std::size_t kSliceFirstColumn = 56;
constexpr std::size_t kSliceLength = 8;
constexpr int kSliceRow = 11;
constexpr int kHoursRow = 23;
constexpr int kHintRow = 25;
// The receiver's lifetime counter counts three-hour periods of operation.
constexpr double kHoursPerCount = 3.0;

// The status query ends in its own CR: the receiver then takes an empty line
// after the query and prompts once more, so the prompt after the page arrives
// on a line of its own, which is what ends the capture.
constexpr const char* kStatusQuery = ":syst:stat?\r";
constexpr const char* kCountQuery = ":diag:lif:count?";
constexpr const char* kClearCommand = "*cls";
constexpr const char* kPromptLine = "SCPI >";
constexpr const char* kHeading = "receiver status";
constexpr const char* kHoursLabel = "Total Receiver Operating Hours =";
constexpr const char* kExitHint = "Press Esc to Exit";

// Scrolls rows intoRow+1..25 up into rows intoRow..24; row 25 becomes empty.
void ScrollUp(StatusPage& page, std::size_t intoRow) {
  for (std::size_t r = intoRow; r < page.size(); ++r) page[r - 1] = std::move(page[r]);
  page.back().clear();
}

void ShowLostScreen(Screen& s) {
  s.setColor(15, 4);
  s.clear();
  s.locate(7, 24);
  s.printLine("Lost Communications With The GPS");
  s.locate(kHintRow, 1);
  s.print(kExitHint);
}

// Writes every row at its place without clearing first: rows shorter than
// the screen leave the cells behind them as they were.
void DrawStatusPage(Screen& s, const StatusPage& page, bool highlightOn) {
  s.setColor(7, 1);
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
    s.setColor(15, 1);
    s.print(std::string_view(row).substr(first, rest - first));
    s.setColor(7, 1);
    s.print(std::string_view(row).substr(rest));
  }
}

}  // namespace

void CaptureStatusLine(StatusPage& page, std::string_view line) {
  ScrollUp(page, 1);
  std::string row(line.substr(0, std::min(line.size(), kRowWidth)));
  row.resize(kRowWidth, ' ');
  page.back() = std::move(row);
}

void RearrangeStatusPage(StatusPage& page) {
  ScrollUp(page, 1);
  ScrollUp(page, 1);
  ScrollUp(page, 9);
}

void ShowStatus(Program& program) {
  Screen& s = program.screen();
  StatusPage statusPage{};
  std::string lastReply = kTimeOut;
  bool highlightOn = false;
  bool lostShown = false;

  s.setColor(7, 1);
  s.clear();
  s.printLine();
  s.print(" Reading GPS Status");
  SendLine(program, kClearCommand);

  for (;;) {
    // Recovery: after a silence the receiver may hold an error; clearing it
    // brings its plain prompt back. The reply is not looked at.
    if (lastReply == kTimeOut) {
      SendLine(program, kClearCommand);
      lastReply = ReadReply(program);
      if (lastReply == kEscPressed) return;
    }

    SendLine(program, kStatusQuery);
    lastReply = ReadReply(program);  // the query's echo
    if (lastReply == kEscPressed) return;

    // The page, up to the closing prompt; a time-out leaves it incomplete.
    for (;;) {
      lastReply = ReadReply(program);
      if (lastReply == kEscPressed) return;
      if (lastReply == kTimeOut || Trim(ToUpper(lastReply)) == kPromptLine) break;
      CaptureStatusLine(statusPage, lastReply);
    }
    if (lastReply == kTimeOut) {
      lostShown = true;
      ShowLostScreen(s);
      continue;
    }

    RearrangeStatusPage(statusPage);

    SendLine(program, kCountQuery);
    lastReply = ReadReply(program);  // the query's echo
    if (lastReply == kEscPressed) return;
    lastReply = ReadReply(program);
    if (lastReply == kEscPressed) return;
    const double hours = ReadNumberPrefix(lastReply) * kHoursPerCount;
    statusPage[kHoursRow - 1] = kHoursLabel + NumberText(hours);
    statusPage[kHintRow - 1] = kExitHint;

    highlightOn = !highlightOn;
    if (lostShown) {
      lostShown = false;
      s.setColor(7, 1);
      s.clear();
    }
    if (ToLower(statusPage[0]).find(kHeading) != std::string::npos)
      DrawStatusPage(s, statusPage, highlightOn);
  }
}

}  // namespace quastro
