// SPDX-License-Identifier: BSD-2-Clause
// The F8 status display against receivers whose answers are scripted from
// fixture pages (tests/fixtures), delivered at given instants.
#include "maintenance/status_display.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "link/channel.h"
#include "link/port_open.h"
#include "sim/receiver_model.h"
#include "sim/status_page.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::Key;
using sim::ScriptedPeer;
using sim::SimPlatform;

constexpr const char* kPrompt = "scpi > ";
constexpr const char* kLocked = "status_locked_23.txt";
constexpr const char* kLong = "status_long_27.txt";
constexpr const char* kShort = "status_short_20.txt";

// The page of a fixture file: every line after its header comment.
std::vector<std::string> Fixture(const std::string& name) {
  auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header && !line.empty() && line[0] == '#') continue;
    header = false;
    lines.push_back(line);
  }
  EXPECT_FALSE(lines.empty()) << "fixture " << path;
  return lines;
}

// The locked page with another time of day in its time field.
std::vector<std::string> LockedAt(const std::string& hhmmss) {
  auto page = Fixture(kLocked);
  page[11].replace(55, 8, hhmmss);
  return page;
}

// What a receiver with echo sends for one refresh: the status query's echo
// (behind the prompt already sent), the page, the prompt on a line of its own
// (echo of the empty line after the query), the count query's echo, the count
// reply (none when `count` is empty) and the prompt.
std::string RefreshAnswer(const std::vector<std::string>& page, const std::string& count = "+2") {
  std::string out = ":syst:stat?\r\n";
  for (const auto& l : page) out += l + "\r\n";
  out += std::string(kPrompt) + "\r\n" + kPrompt + ":diag:lif:count?\r\n";
  if (!count.empty()) out += count + "\r\n" + kPrompt;
  return out;
}

// The first answer: the echoes of the two "*cls" of the start, then a refresh.
std::string FirstAnswer(const std::vector<std::string>& page, const std::string& count = "+2") {
  return std::string(kPrompt) + "*cls\r\n" + kPrompt + "*cls\r\n" + kPrompt +
         RefreshAnswer(page, count);
}

using sim::Width80;

// One letter per cell of a row: 'n' for 7 on 1, 'B' for 15 on 1, 'R' for 15
// on 4, '?' for anything else.
std::string Colours(const Screen& s, int row) {
  std::string out;
  for (int c = 1; c <= 80; ++c) {
    const Cell& cell = s.cell(row, c);
    if (cell.fg == 7 && cell.bg == 1)
      out += 'n';
    else if (cell.fg == 15 && cell.bg == 1)
      out += 'B';
    else if (cell.fg == 15 && cell.bg == 4)
      out += 'R';
    else
      out += '?';
  }
  return out;
}

bool IsLostScreen(const Screen& s) {
  return s.rowText(7).find("Lost Communications With The GPS") != std::string::npos;
}

bool SameCells(const Screen& a, const Screen& b) {
  for (int r = 1; r <= Screen::kRows; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!(a.cell(r, c) == b.cell(r, c))) return false;
  return true;
}

const std::string kPlainRow(80, 'n');
const std::string kBrightSliceRow =
    std::string(55, 'n') + std::string(8, 'B') + std::string(17, 'n');

// Rows 1 to 22 as drawn: page lines topFrom..topFrom+7 on rows 1 to 8, then
// lines restFrom..restFrom+13 on rows 9 to 22 (lines counted from 1).
std::vector<std::string> Rows(const std::vector<std::string>& page, int topFrom, int restFrom) {
  std::vector<std::string> rows;
  for (int i = 0; i < 8; ++i) rows.push_back(page.at(static_cast<std::size_t>(topFrom - 1 + i)));
  for (int i = 0; i < 14; ++i) rows.push_back(page.at(static_cast<std::size_t>(restFrom - 1 + i)));
  return rows;
}

// Rows 1 to 22 as drawn for a page of another length than the usual: its
// lines from the top, blank below a shorter page.
std::vector<std::string> TopRows(const std::vector<std::string>& page) {
  std::vector<std::string> rows(page.begin(), page.begin() + std::min<std::ptrdiff_t>(
                                                                 std::ssize(page), 22));
  rows.resize(22);
  return rows;
}

// Row 24 for a page of `lines` lines: what it leaves out, if anything.
std::string LeftOut(std::size_t lines) {
  if (lines == 23 || lines <= 22) return "";
  return std::string("(").append(std::to_string(lines - 22)) +
         " more rows of the receiver's status not shown)";
}

void ExpectPage(const Screen& s, const std::vector<std::string>& rows, std::string_view row23,
                bool bright, std::string_view row24 = "") {
  for (int r = 1; r <= 22; ++r)
    EXPECT_EQ(s.rowText(r), Width80(rows[static_cast<std::size_t>(r - 1)])) << "row " << r;
  EXPECT_EQ(s.rowText(23), Width80(row23));
  EXPECT_EQ(s.rowText(24), Width80(row24));
  EXPECT_EQ(s.rowText(25), Width80("Press Esc to Exit"));
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(Colours(s, r), r == 11 && bright ? kBrightSliceRow : kPlainRow) << "row " << r;
}

// The screen as the program waited, with the count of status queries sent
// by then.
struct Frame {
  MonoTime at;
  int queries;
  Screen screen;
};

// Films the display: a frame is kept whenever the program waits with the
// screen or the count of status queries changed since the last frame. Esc
// comes once `queries()` reaches `escAtQuery`.
void FilmThenEsc(SimPlatform& platform, std::vector<Frame>& frames, std::function<int()> queries,
                 int escAtQuery) {
  platform.pressKeyWhen(
      [&frames, queries, escAtQuery](SimPlatform& p) {
        int q = queries();
        if (frames.empty() || frames.back().queries != q ||
            frames.back().screen.version() != p.terminal().screen().version())
          frames.push_back({p.now(), q, p.terminal().screen()});
        return q >= escAtQuery;
      },
      Key(kEsc));
}

// A display run on COM1 against a scripted receiver.
struct StatusRun {
  SimPlatform platform;
  ScriptedPeer peer;
  Session session{platform};
  std::vector<Frame> frames;

  StatusRun() {
    platform.attach(1, &peer);
    OpenChannel(session, ReceiverOptionString(1, 9600));
  }
  int queriesSent() const {
    int n = 0;
    for (std::size_t p = 0; (p = peer.received().find(":syst:stat?", p)) != std::string::npos; ++p)
      ++n;
    return n;
  }
  // Runs the display; Esc comes once the status query has gone out
  // `escAtQuery` times.
  void run(int escAtQuery) {
    FilmThenEsc(
        platform, frames, [this] { return queriesSent(); }, escAtQuery);
    ShowStatus(session);
    EXPECT_EQ(platform.keysLeft(), 0u);
  }
  // The screen after `k` complete refreshes, as the next query awaits its
  // answer.
  const Screen& afterRefresh(int k) const {
    for (const auto& f : frames)
      if (f.queries == k + 1) return f.screen;
    throw std::logic_error("no frame after refresh " + std::to_string(k));
  }
};

// The usual page of 23 rows is lined up under its heading (its blank row 9
// left out, the time on row 11 flashing); a page of another length is drawn
// as it came, from row 1 down, and row 24 counts the rows that do not fit.
TEST(StatusDisplay, PageIsPlacedByItsLength) {
  struct Case {
    const char* fixture;
    bool usual;
  } cases[] = {{kLocked, true}, {kLong, false}, {kShort, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    StatusRun run;
    auto page = Fixture(c.fixture);
    run.peer.deliver(1s, FirstAnswer(page));
    run.run(2);
    if (c.usual)
      ExpectPage(run.afterRefresh(1), Rows(page, 1, 10), "Total Receiver Operating Hours = 6", true);
    else
      ExpectPage(run.afterRefresh(1), TopRows(page), "Total Receiver Operating Hours = 6", false,
                 LeftOut(page.size()));
    // The status query carries its own CR, so an empty line follows it.
    EXPECT_EQ(run.peer.received(),
              "*cls\r\n*cls\r\n:syst:stat?\r\n\r\n:diag:lif:count?\r\n:syst:stat?\r\n\r\n");
  }
}

TEST(StatusDisplay, HighlightFlipsOnEveryCompleteCaptureDrawnOrNot) {
  // A usual page whose first row was spoiled: lined up, it has no heading on
  // row 1, and is not drawn.
  auto spoiled = LockedAt("20:04:21");
  spoiled[0] = std::string(79, '~');
  StatusRun run;
  run.peer.deliver(1s, FirstAnswer(LockedAt("20:04:20"), "+36302"));
  run.peer.deliver(2s, RefreshAnswer(spoiled));
  run.peer.deliver(3s, RefreshAnswer(LockedAt("20:04:23")));
  run.peer.deliver(4s, RefreshAnswer(LockedAt("20:04:25")));
  run.run(5);

  ExpectPage(run.afterRefresh(1), Rows(LockedAt("20:04:20"), 1, 10),
             "Total Receiver Operating Hours = 108906", true);
  EXPECT_TRUE(SameCells(run.afterRefresh(2), run.afterRefresh(1)));
  // The shorter hours text leaves the end of the longer one behind it.
  ExpectPage(run.afterRefresh(3), Rows(LockedAt("20:04:23"), 1, 10),
             "Total Receiver Operating Hours = 608906", true);
  ExpectPage(run.afterRefresh(4), Rows(LockedAt("20:04:25"), 1, 10),
             "Total Receiver Operating Hours = 608906", false);
}

// A shorter page after the usual one is drawn whole, nothing of the earlier
// page left on the screen; the usual page after it is drawn on a cleared
// screen.
TEST(StatusDisplay, APageOfAnotherLengthLeavesNothingOfTheOneBefore) {
  StatusRun run;
  run.peer.deliver(1s, FirstAnswer(Fixture(kLocked), "+36302"));
  run.peer.deliver(2s, RefreshAnswer(Fixture(kShort)));
  run.peer.deliver(3s, RefreshAnswer(Fixture(kLocked)));
  run.run(4);
  ExpectPage(run.afterRefresh(2), TopRows(Fixture(kShort)), "Total Receiver Operating Hours = 6",
             false);
  ExpectPage(run.afterRefresh(3), Rows(Fixture(kLocked), 1, 10),
             "Total Receiver Operating Hours = 6", true);
}

TEST(StatusDisplay, CountReplyGivesTheHoursRow) {
  struct Case {
    const char* reply;  // "" : no reply at all
    const char* row23;
  } cases[] = {
      {"+2", "Total Receiver Operating Hours = 6"},
      {"+36302", "Total Receiver Operating Hours = 108906"},
      {"0", "Total Receiver Operating Hours = 0"},
      {"  +5", "Total Receiver Operating Hours = 15"},
      {"+2.5", "Total Receiver Operating Hours = 7.5"},
      {"-1", "Total Receiver Operating Hours =-3"},
      {"E-113> ", "Total Receiver Operating Hours = 0"},
      {"scpi > +2", "Total Receiver Operating Hours = 0"},
      // No count a receiver can have: shown as a reply that is no number.
      {"+9e400", "Total Receiver Operating Hours = 0"},
      {"-1e300", "Total Receiver Operating Hours = 0"},
      {"", "Total Receiver Operating Hours = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    StatusRun run;
    run.peer.deliver(1s, FirstAnswer(Fixture(kLocked), c.reply));
    run.run(2);
    EXPECT_EQ(run.afterRefresh(1).rowText(23), Width80(c.row23));
    // Without a count reply the next pass begins with the recovery.
    std::string next = *c.reply ? ":syst:stat?\r\n\r\n" : "*cls\r\n:syst:stat?\r\n\r\n";
    EXPECT_EQ(run.peer.received(),
              "*cls\r\n*cls\r\n:syst:stat?\r\n\r\n:diag:lif:count?\r\n" + next);
  }
}

TEST(StatusDisplay, LostScreenUntilTheFirstCompleteCaptureClearsIt) {
  // A usual page whose first row was spoiled: it is not drawn.
  auto spoiled = Fixture(kLocked);
  spoiled[0] = std::string(79, '~');
  struct Case {
    const char* legend;
    std::vector<std::string> resumedWith;
    bool drawn;
  } cases[] = {{"the usual page", Fixture(kLocked), true},
               {"a page without its heading", spoiled, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    StatusRun run;
    run.peer.deliver(1s, FirstAnswer(Fixture(kLocked)));
    // Silence from 1 s: the query's echo and the first capture read time out
    // (about 3 s each), the red screen goes up, and the receiver answers again
    // during the recovery read that follows.
    run.peer.deliver(8500ms,
                     "*cls\r\n" + std::string(kPrompt) + RefreshAnswer(c.resumedWith));
    run.run(4);

    auto lost = std::find_if(run.frames.begin(), run.frames.end(),
                             [](const Frame& f) { return IsLostScreen(f.screen); });
    ASSERT_NE(lost, run.frames.end());
    EXPECT_GE(lost->at, 6s);
    EXPECT_LE(lost->at, 8s);
    const Screen& red = lost->screen;
    EXPECT_EQ(red.rowText(7), Width80(std::string(23, ' ') + "Lost Communications With The GPS"));
    EXPECT_EQ(red.rowText(25), Width80("Press Esc to Exit"));
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(Colours(red, r), std::string(80, 'R')) << "row " << r;
    EXPECT_NE(run.peer.received().find(":syst:stat?\r\n\r\n*cls\r\n:syst:stat?"),
              std::string::npos);

    const Screen& after = run.afterRefresh(3);
    if (c.drawn) {
      // The second complete capture: the slice is plain.
      ExpectPage(after, Rows(Fixture(kLocked), 1, 10), "Total Receiver Operating Hours = 6", false);
    } else {
      for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(after.rowText(r), Width80("")) << "row " << r;
        EXPECT_EQ(Colours(after, r), kPlainRow) << "row " << r;
      }
    }
  }
}

// Against the receiver model: each refresh draws the receiver's page of the
// moment it took the query; a silence brings the red screen, and the display
// comes back by itself once the receiver talks again.
TEST(StatusDisplay, FollowsTheReceiverThroughASilence) {
  SimPlatform platform;
  sim::ReceiverModel model(sim::ReceiverConfig{}, [&](MonoTime t) { return platform.trueUtc(t); });
  platform.attach(1, &model);
  Session session{platform};
  OpenChannel(session, ReceiverOptionString(1, 9600));
  constexpr MonoTime kSilenceFrom = 10s;
  model.pause(kSilenceFrom, 10s);
  auto queries = [&] {
    const auto& lines = model.received();
    return static_cast<int>(std::count(lines.begin(), lines.end(), ":syst:stat?"));
  };
  std::vector<Frame> frames;
  FilmThenEsc(platform, frames, queries, 12);
  ShowStatus(session);

  std::vector<MonoTime> asked;
  for (const auto& [at, line] : model.receivedAt())
    if (line == ":syst:stat?") asked.push_back(at);
  ASSERT_EQ(asked.size(), 12u);
  // The rows the display must draw for the page of query `j` (from 0).
  auto rowsOf = [&](std::size_t j) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(platform.trueUtc(asked[j])).count();
    return Rows(sim::ReceiverStatusPage(seconds, 0), 1, 10);
  };

  // As query q goes out, the page of query q - 1 is on the screen.
  int checked = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.at >= kSilenceFrom || f.queries < 2 || f.queries == frames[i - 1].queries) continue;
    SCOPED_TRACE("query " + std::to_string(f.queries));
    ExpectPage(f.screen, rowsOf(static_cast<std::size_t>(f.queries - 2)),
               "Total Receiver Operating Hours = 6", f.queries % 2 == 0);
    ++checked;
  }
  EXPECT_EQ(checked, 5);

  auto lost = std::find_if(frames.begin(), frames.end(),
                           [](const Frame& f) { return IsLostScreen(f.screen); });
  ASSERT_NE(lost, frames.end());
  EXPECT_GE(lost->at, kSilenceFrom);
  // The silence begins within a page: the next row is awaited 5 s.
  EXPECT_LE(lost->at, kSilenceFrom + 6s);
  const Frame& last = frames.back();
  EXPECT_EQ(last.queries, 12);
  for (int r = 1; r <= 22; ++r)
    EXPECT_EQ(last.screen.rowText(r), Width80(rowsOf(10)[static_cast<std::size_t>(r - 1)])) << r;
}

// Against the receiver model, a page of each length its firmware may print:
// every refresh draws the page the receiver sent for the query before it,
// so the query goes out once for each page shown, never again and again
// behind a screen that stays "Reading GPS Status". A page that never ends
// (200 lines and no prompt among them) is the lost state: nothing of it is
// drawn, and it is asked for again only after the recovery.
TEST(StatusDisplay, EveryLengthTheReceiverPrintsIsShownOrLost) {
  struct Case {
    const char* legend;
    int lines;
    bool lost;
  } cases[] = {
      {"a shorter layout", 11, false},
      {"the usual page", 23, false},
      {"a longer layout", 27, false},
      {"a page that never ends", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    SimPlatform platform;
    sim::ReceiverModel model(sim::ReceiverConfig{.statusPageLines = c.lines},
                             [&](MonoTime t) { return platform.trueUtc(t); });
    platform.attach(1, &model);
    Session session{platform};
    OpenChannel(session, ReceiverOptionString(1, 9600));
    auto queries = [&] {
      const auto& lines = model.received();
      return static_cast<int>(std::count(lines.begin(), lines.end(), ":syst:stat?"));
    };
    std::vector<Frame> frames;
    const int escAtQuery = c.lost ? 2 : 6;
    FilmThenEsc(platform, frames, queries, escAtQuery);
    ShowStatus(session);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().queries, escAtQuery);

    if (c.lost) {
      auto lost = std::find_if(frames.begin(), frames.end(),
                               [](const Frame& f) { return IsLostScreen(f.screen); });
      ASSERT_NE(lost, frames.end());
      EXPECT_EQ(lost->queries, 1) << "asked once until the red screen";
      // The 200 lines (the usual 23, then short ones) take about 6 s at 9600
      // baud.
      EXPECT_GE(lost->at, 5s);
      for (const Frame& f : frames)
        EXPECT_FALSE(f.screen.rowText(23).starts_with("Total Receiver Operating Hours"));
      continue;
    }

    std::vector<MonoTime> asked;
    for (const auto& [at, line] : model.receivedAt())
      if (line == ":syst:stat?") asked.push_back(at);
    // The page the receiver sent for query `j` (from 0).
    auto pageOf = [&](std::size_t j) {
      auto seconds = std::chrono::floor<std::chrono::seconds>(platform.trueUtc(asked[j])).count();
      return sim::PageOfLength(sim::ReceiverStatusPage(seconds, 0), c.lines);
    };
    // As query q goes out, the page of query q - 1 is on the screen.
    int checked = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.queries < 2 || f.queries == frames[i - 1].queries) continue;
      SCOPED_TRACE("query " + std::to_string(f.queries));
      const auto page = pageOf(static_cast<std::size_t>(f.queries - 2));
      ASSERT_EQ(page.size(), static_cast<std::size_t>(c.lines));
      if (page.size() == 23)
        ExpectPage(f.screen, Rows(page, 1, 10), "Total Receiver Operating Hours = 6",
                   f.queries % 2 == 0);
      else
        ExpectPage(f.screen, TopRows(page), "Total Receiver Operating Hours = 6", false,
                   LeftOut(page.size()));
      ++checked;
    }
    EXPECT_EQ(checked, escAtQuery - 1);
  }
}

// The prompt that closes a page may come up to 5 s after the page's last
// row; a page whose prompt comes later never ended, and nothing of it is
// drawn.
TEST(StatusDisplay, ThePromptClosesThePageWithinFiveSecondsOfItsLastRow) {
  struct Case {
    const char* legend;
    MonoTime promptAfter;
    bool drawn;
  } cases[] = {
      {"the prompt 4.5 s after the last row", 4500ms, true},
      {"the prompt 5.5 s after the last row", 5500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    StatusRun run;
    const auto page = Fixture(kLocked);
    const std::string answer = FirstAnswer(page);
    const std::size_t prompt = answer.find(std::string(kPrompt) + "\r\n");
    ASSERT_NE(prompt, std::string::npos);
    run.peer.deliver(1s, answer.substr(0, prompt));
    run.peer.deliver(1s + c.promptAfter, answer.substr(prompt));
    run.run(2);
    auto lost = std::find_if(run.frames.begin(), run.frames.end(),
                             [](const Frame& f) { return IsLostScreen(f.screen); });
    if (c.drawn) {
      EXPECT_EQ(lost, run.frames.end());
      ExpectPage(run.afterRefresh(1), Rows(page, 1, 10), "Total Receiver Operating Hours = 6", true);
    } else {
      ASSERT_NE(lost, run.frames.end());
      EXPECT_GE(lost->at, 6s);
      EXPECT_LT(lost->at, 1s + c.promptAfter);
      for (const Frame& f : run.frames)
        EXPECT_FALSE(f.screen.rowText(23).starts_with("Total Receiver Operating Hours"));
    }
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// A device that answers the status query with short lines, "a" CR, without
// end, faster than any program takes them: a full receive buffer is always
// waiting. It notes the most text the program held between two reads.
struct FloodPeer : sim::SerialPeer {
  const Session* session = nullptr;
  bool flooding = false;
  std::size_t taken = 0;
  std::size_t mostHeld = 0;
  void opened(const LineSettings&, MonoTime) override {}
  void fromComputer(std::string_view bytes, MonoTime) override {
    flooding = flooding || bytes.find(":syst:stat?") != std::string_view::npos;
  }
  std::string toComputer(MonoTime, std::size_t max) override {
    mostHeld = std::max(mostHeld, session->pendingInput.size());
    std::string out;
    if (flooding)
      while (out.size() < max) out += (taken++ % 2 == 0) ? 'a' : '\r';
    return out;
  }
  std::size_t waiting(MonoTime) override { return flooding ? kReceiveBufferBytes : 0; }
  MonoTime nextArrival(MonoTime) override { return sim::kNever; }
};

TEST(StatusDisplay, AFloodOfShortLinesNeitherShutsEscOutNorGrowsTheText) {
  SimPlatform platform;
  FloodPeer peer;
  platform.attach(1, &peer);
  Session session{platform};
  peer.session = &session;
  OpenChannel(session, ReceiverOptionString(1, 9600));
  // The capture that never ends shows the lost screen; Esc comes then.
  platform.pressKeyWhenShown("Lost Communications With The GPS", Key(kEsc));
  ShowStatus(session);
  EXPECT_EQ(platform.keysLeft(), 0u) << "Esc was seen";
  EXPECT_LE(peer.mostHeld, 2 * kReceiveBufferBytes);
}

}  // namespace
}  // namespace quastro
