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

// The slice of row 11 that flashes: the receiver prints its time there.
constexpr std::size_t kSliceFirstColumn = 56;
constexpr std::size_t kSliceLength = 8;
constexpr int kSliceRow = 11;
// The receiver's lifetime counter counts three-hour periods of operation.
constexpr double kHoursPerCount = 3.0;
// More three-hour periods than a receiver can have run (a million years).
constexpr double kMaxCount = 3.0e9;

constexpr const char* kHoursLabel = "Total Receiver Operating Hours =";

}  // namespace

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

void ReadAndShowPages(Session& session) {
  Screen& s = session.screen();
  StatusPage statusPage{};
  bool lastTimedOut = true;  // the last reply wait timed out: the receiver needs clearing
  bool highlightOn = false;
  bool lostShown = false;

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
      if (cleared.esc()) return;
    }

    // The page, up to the closing prompt; a time-out leaves it incomplete,
    // and so do more lines than any page has (a device that never stops).
    const Outcome read = ReadStatusPage(session, statusPage);
    if (read == Outcome::kEscPressed) return;
    const bool complete = read == Outcome::kDone;
    if (!complete) {
      lastTimedOut = true;
      lostShown = true;
      DrawLostScreen(s);
      continue;
    }

    RearrangeStatusPage(statusPage);

    Reply count;
    if (session.dialect.echo) {
      SendLine(session, words::kLifetimeCountQuery);
      if (ReadReply(session).esc()) return;  // the query's echo
      count = ReadReply(session);
    } else {
      count.outcome = Ask(session, words::kLifetimeCountQuery, count.line);
      if (count.outcome == Outcome::kLimitPassed) count.outcome = Outcome::kTimedOut;
    }
    if (count.esc()) return;
    lastTimedOut = count.timedOut();
    const double hours = CountOfPeriods(count.line) * kHoursPerCount;
    statusPage[kStatusHoursRow - 1] = kHoursLabel + NumberText(hours);
    statusPage[kStatusHintRow - 1] = kPressEscToExit;

    highlightOn = !highlightOn;
    if (lostShown) {
      lostShown = false;
      s.setColor(kGrey, kBlue);
      s.clear();
    }
    if (ToLower(statusPage[0]).find(words::kStatusHeading) != std::string::npos)
      DrawStatusPage(s, statusPage, highlightOn);
  }
}

}  // namespace

void ShowStatus(Session& session) {
  ReadAndShowPages(session);
  // A receiver without echo may still be sending the page that Esc left,
  // and the identification that marks its end: they are read out, so that
  // the next exchange does not take them for its own.
  if (!session.dialect.echo) ReadToMark(session);
}

}  // namespace quastro
