// SPDX-License-Identifier: BSD-2-Clause
// quastro beside a keeper, on virtual time: a simulated keeper (the watcher
// service itself, moved by the platform whenever quastro waits) sends
// VERSION, the kept HEALTH and a TIME object each second, and answers page
// requests. quastro says at once that the receiver is kept and opens no
// port; F7, F8 and F9 show the keeper's health, page and seconds; F10 and
// gps2defaults change nothing. A port another program holds is said at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/text.h"
#include "serve/serve_path.h"
#include "serve/watch_objects.h"
#include "serve/watcher_server.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::SimPlatform;

constexpr const char* kDevice = "/dev/ttyUSB0";
constexpr const char* kKept = "is kept by";
// The keeper's first second, at virtual time 0.
const sys_seconds kFirstSecond = sys_days{2026y / 12 / 31} + 16h + 35min + 44s;

ReceiverHealth Holdover() {
  ReceiverHealth h;
  h.time = kFirstSecond;
  h.state = "holdover";
  h.tfom = 6;
  h.ffom = 2;
  h.tiNs = -12.5;
  h.efcPercent = 26.01;
  h.holdoverS = 3600;
  h.predictUs = 43.2;
  h.satellites = 0;
  h.leap = "0";
  h.valid = false;
  return h;
}

// A status page of `lines` rows as the receiver sends it and the keeper
// passes it on (rows not padded): the usual page has 23, the heading on row
// 1, a blank row 9 and the time at columns 56 to 63 of row 12.
std::vector<std::string> PageRows(std::size_t lines = 23) {
  std::vector<std::string> rows;
  for (std::size_t r = 1; r <= lines; ++r) rows.push_back("row " + std::to_string(r));
  rows[0] = "------------------------------- Receiver Status -------------------------------";
  if (lines >= 9) rows[8] = std::string(48, ' ');
  if (lines >= 12)
    rows[11] = "PRN  El  Az   SS   PRN  El  Az                UTC      16:35:44     31 Dec 2026";
  return rows;
}

// Rows 1 to 22 and 24 of the screen as F8 places `page`: the usual page
// lined up under its heading (its row 9 left out), another from row 1 down,
// with row 24 counting what does not fit.
std::vector<std::string> Placed(const std::vector<std::string>& page) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < page.size() && rows.size() < 22; ++r)
    if (page.size() != 23 || r != 8) rows.push_back(sim::Width80(page[r]));
  rows.resize(22, std::string(80, ' '));
  rows.push_back(sim::Width80(page.size() > 23 ? "(" + std::to_string(page.size() - 22) +
                                                     " more rows of the receiver's status not shown)"
                                               : ""));
  return rows;
}

// The simulated keeper and quastro on one platform.
struct KeeperRig {
  SimPlatform platform;
  WatcherServer keeper{platform, "9.9.9"};
  std::string socket = DefaultServePath(kDevice, kSystemServeDirectory);
  MonoTime nextSecond{0};
  // From this instant on the keeper's seconds are silent (the receiver lost).
  MonoTime silentFrom = MonoTime::max();
  int pageRequests = 0;
  // The receiver's rows that the keeper holds.
  std::vector<std::string> pageRows = PageRows();

  KeeperRig() {
    platform.setEnv("QUASTRO_COM2", "/dev/none");
    platform.setTrueUtcAtStart(kFirstSecond.time_since_epoch());
    keeper.keepForNewWatchers(HealthObject(Holdover()));
    // The page was read 12 s before the start.
    keeper.setPageSource([this] {
      ++pageRequests;
      return PageObject(kFirstSecond - 12s, 12.0 + duration<double>(platform.now()).count(),
                        pageRows);
    });
    // The keeper's seconds, and its own service, at their instants.
    platform.setTimedStreamActor([this](SimPlatform& p) {
      for (; p.now() >= nextSecond; nextSecond += 1s) {
        TimeReport r;
        if (nextSecond < silentFrom) {
          r.time = kFirstSecond + duration_cast<seconds>(nextSecond);
          r.verdict = TimeVerdict::kAccepted;
        }
        keeper.broadcast(TimeObject(r));
      }
      keeper.service();
      return std::min(nextSecond, keeper.serviceDue());
    });
  }
  void Serve(const std::string& path) { EXPECT_FALSE(keeper.listen(path).failed()) << path; }

  int RunQuastro(std::vector<std::string> arguments) {
    platform.setArguments(std::move(arguments));
    Program program{platform};
    TakeCommandLine(program, platform.arguments());
    try {
      return RunProgram(program);
    } catch (const sim::SimStuck&) {
      std::string screen;
      for (int r = 1; r <= Screen::kRows; ++r) screen += platform.screen().rowText(r) + "\n";
      ADD_FAILURE() << "stuck at " << duration<double>(platform.now()).count() << " s with\n"
                    << screen;
      return -1;
    }
  }
  // Presses `key` once the screen shows `text`, keeping the screen's rows
  // as they were then in `rows` (when given).
  void PressWhenShown(const std::string& text, const std::string& key,
                      std::vector<std::string>* rows = nullptr, MonoTime* at = nullptr) {
    platform.pressKeyWhen(
        [text, rows, at](SimPlatform& p) {
          if (!p.screenShows(text)) return false;
          if (rows) {
            rows->clear();
            for (int r = 1; r <= Screen::kRows; ++r) rows->push_back(p.screen().rowText(r));
          }
          if (at) *at = p.now();
          return true;
        },
        key);
  }
  std::string Left(const std::vector<std::string>& rows, int row) {
    return Trim(rows[static_cast<std::size_t>(row - 1)].substr(0, 50));
  }
};

struct KeptReceiver : ::testing::Test, KeeperRig {};

TEST(KeeperFound, SaysSoAtOnceAndOpensNoPort) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* xdgRuntimeDir;
    std::string socket;
    std::vector<std::string> message;  // rows 4 on, left of the frame
  };
  const Case cases[] = {
      {"the system's keeper of -d's device", {"-d", kDevice}, "", "/run/quastro/dev-ttyUSB0.sock",
       {"The receiver on COM1 (/dev/ttyUSB0) is kept by", "quastro refclock (socket",
        "/run/quastro/dev-ttyUSB0.sock)"}},
      {"a user's keeper", {"-d", kDevice}, "/run/user/1000",
       "/run/user/1000/quastro/dev-ttyUSB0.sock",
       {"The receiver on COM1 (/dev/ttyUSB0) is kept by", "quastro refclock (socket",
        "/run/user/1000/quastro/dev-ttyUSB0.sock)"}},
      {"COM2's keeper, COM1 never scanned", {}, "", "/run/quastro/dev-none.sock",
       {"The receiver on COM2 (/dev/none) is kept by", "quastro refclock (socket",
        "/run/quastro/dev-none.sock)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeeperRig run;
    if (*c.xdgRuntimeDir) run.platform.setEnv("XDG_RUNTIME_DIR", c.xdgRuntimeDir);
    run.Serve(c.socket);
    std::vector<std::string> rows;
    MonoTime at{};
    run.PressWhenShown(kKept, Key(kEsc), &rows, &at);
    EXPECT_EQ(run.RunQuastro(c.arguments), 0);
    EXPECT_LT(at, 5s);
    EXPECT_TRUE(run.platform.openedDevices().empty()) << run.platform.openedDevices().front();
    ASSERT_EQ(rows.size(), 25u);
    for (std::size_t i = 0; i < c.message.size(); ++i)
      EXPECT_EQ(run.Left(rows, 4 + static_cast<int>(i)), c.message[i]);
    EXPECT_EQ(run.Left(rows, 8), "Keeper       = quastro 9.9.9");
    EXPECT_EQ(run.Left(rows, 9), "State        = holdover");
    EXPECT_EQ(run.Left(rows, 12), "Outputs valid= no");
    EXPECT_EQ(run.Left(rows, 13), "Health read  = 2026-12-31T16:35:44Z");
    EXPECT_EQ(Trim(rows[18].substr(40)), "Press F7    Receiver Health");
    EXPECT_EQ(rows[18].substr(0, 34), "Press F8    Display the GPS Status");
    for (const std::string& row : rows) EXPECT_EQ(row.find("Attempting"), std::string::npos);
  }
}

TEST_F(KeptReceiver, F8ShowsTheKeepersPageAndItsAge) {
  Serve(socket);
  std::vector<std::string> first, later;
  MonoTime laterAt{};
  PressWhenShown(kKept, FKey(kKeyF8));
  PressWhenShown("Status page read 12 s ago", "", &first);
  // The age goes on each second; pages are asked for every 5 s.
  PressWhenShown("Status page read 23 s ago", Key(kEsc), &later, &laterAt);
  PressWhenShown(kKept, Key(kEsc));
  EXPECT_EQ(RunQuastro({"-d", kDevice}), 0);
  const std::vector<std::string> placed = Placed(PageRows());
  ASSERT_EQ(first.size(), 25u);
  for (std::size_t r = 0; r < 22; ++r) EXPECT_EQ(first[r], placed[r]) << "row " << r + 1;
  EXPECT_EQ(Trim(first[22]), "Status page read 12 s ago by quastro refclock; any key but Esc asks again");
  EXPECT_EQ(Trim(first[24]), "Press Esc to Exit");
  EXPECT_GE(laterAt, 10500ms);
  EXPECT_LE(laterAt, 11500ms);
  EXPECT_GE(pageRequests, 3);
  EXPECT_TRUE(platform.openedDevices().empty());
}

// The keeper's rows are the receiver's as it sent them; F8 beside the keeper
// places them as F8 on the receiver does, whatever the page's length.
TEST(KeptReceiverPage, F8PlacesTheRowsAsTheReceiversOwnF8) {
  for (std::size_t lines : {11u, 23u, 27u}) {
    SCOPED_TRACE(std::to_string(lines) + " rows");
    KeeperRig run;
    run.pageRows = PageRows(lines);
    run.Serve(run.socket);
    std::vector<std::string> shown;
    run.PressWhenShown(kKept, FKey(kKeyF8));
    run.PressWhenShown("Status page read 12 s ago", Key(kEsc), &shown);
    run.PressWhenShown(kKept, Key(kEsc));
    EXPECT_EQ(run.RunQuastro({"-d", kDevice}), 0);
    const std::vector<std::string> placed = Placed(run.pageRows);
    ASSERT_EQ(shown.size(), 25u);
    for (std::size_t r = 0; r < 22; ++r) EXPECT_EQ(shown[r], placed[r]) << "row " << r + 1;
    EXPECT_EQ(shown[23], placed[22]) << "row 24";
    EXPECT_EQ(Trim(shown[24]), "Press Esc to Exit");
  }
}

TEST_F(KeptReceiver, F8FlashesTheReceiversTimeAsTheNormalPageDoes) {
  Serve(socket);
  std::vector<int> colours;  // of row 11's time: the first page, then the next
  const auto colourOfTime = [&](SimPlatform& p) {
    colours.push_back(p.screen().cell(11, 56).fg);
    return true;
  };
  PressWhenShown(kKept, FKey(kKeyF8));
  platform.pressKeyWhen([&](SimPlatform& p) { return p.screenShows("12 s ago") && colourOfTime(p); }, "");
  platform.pressKeyWhen([&](SimPlatform& p) { return p.screenShows("18 s ago") && colourOfTime(p); },
                        Key(kEsc));
  PressWhenShown(kKept, Key(kEsc));
  EXPECT_EQ(RunQuastro({"-d", kDevice}), 0);
  EXPECT_EQ(colours, (std::vector<int>{kBrightWhite, kGrey}));
}

TEST_F(KeptReceiver, F9DrawsTheKeepersSecondsThenTheLostScreen) {
  Serve(socket);
  silentFrom = 8s;
  platform.files()["/opt/quastro/bin/quastro.ini"] = "-5 \r\n";
  std::vector<std::string> clock, lost;
  MonoTime at{};
  PressWhenShown(kKept, FKey(kKeyF9));
  PressWhenShown("[-5]", Key(kEnter));
  PressWhenShown("UTC Time   16:35:50", "", &clock, &at);
  PressWhenShown("Lost Communications With The GPS", Key(kEsc), &lost);
  PressWhenShown(kKept, Key(kEsc));
  EXPECT_EQ(RunQuastro({"-d", kDevice}), 0);
  // The second the keeper sent at 6 s, drawn before the next came.
  EXPECT_GE(at, 6s);
  EXPECT_LT(at, 7s);
  ASSERT_EQ(clock.size(), 25u);
  EXPECT_EQ(Trim(clock[9]), "Local Time   11:35:50");
  EXPECT_EQ(Trim(clock[10]), "Local Date   12-31-2026");
  EXPECT_EQ(Trim(clock[12]), "UTC Time   16:35:50");
  EXPECT_EQ(Trim(clock[13]), "UTC Date   12-31-2026");
  EXPECT_EQ(Trim(clock[24]), "Press Esc to Exit");
  ASSERT_EQ(lost.size(), 25u);
  EXPECT_EQ(lost[6].substr(23, 32), "Lost Communications With The GPS");
  EXPECT_TRUE(platform.openedDevices().empty());
  EXPECT_EQ(platform.screen().width(), 80);
}

TEST_F(KeptReceiver, F7ShowsTheHoldoverSampleAndTheLatestOnes) {
  Serve(socket);
  std::vector<std::string> rows;
  bool sent = false;
  PressWhenShown(kKept, FKey(kKeyF7));
  // At 2 s a sample of the receiver locked again.
  platform.pressKeyWhen(
      [&](SimPlatform& p) {
        if (p.now() < 2s || !p.screenShows("Receiver Health")) return false;
        if (!sent) {
          sent = true;
          ReceiverHealth locked = Holdover();
          locked.time = kFirstSecond + 2s;
          locked.state = "locked";
          locked.holdoverS = 0;
          locked.valid = true;
          keeper.broadcast(HealthObject(locked));
          return false;
        }
        if (!p.screenShows("16:35:46")) return false;
        for (int r = 1; r <= Screen::kRows; ++r) rows.push_back(p.screen().rowText(r));
        return true;
      },
      Key(kEsc));
  PressWhenShown(kKept, Key(kEsc));
  EXPECT_EQ(RunQuastro({"-d", kDevice}), 0);
  ASSERT_EQ(rows.size(), 25u);
  const std::pair<int, const char*> values[] = {
      {3, "Latest sample of quastro refclock, read at 2026-12-31T16:35:46Z"},
      {5, "State                   locked"},
      {6, "Outputs valid           yes"},
      {7, "TFOM                    6"},
      {8, "FFOM                    2"},
      {9, "1PPS TI                 -12.5 ns"},
      {10, "EFC                     26.01 %"},
      {11, "Holdover                0 s"},
      {12, "Predicted uncertainty   43.2 us"},
      {13, "Satellites tracked      0"},
      {14, "Leap second             0"},
      {17, "Time UTC State      TFOM FFOM    TI ns   EFC %  Hold s Pred us Sats Leap Valid"},
      {18, "16:35:46 locked        6    2    -12.5   26.01       0    43.2    0    0   yes"},
      {19, "16:35:44 holdover      6    2    -12.5   26.01    3600    43.2    0    0    no"},
      {25, "Press Esc to Exit"},
  };
  for (const auto& [row, text] : values) EXPECT_EQ(Trim(rows[row - 1]), text) << "row " << row;
  EXPECT_EQ(Trim(rows[19]), "");
}

TEST_F(KeptReceiver, F10AndGps2defaultsSayTheKeeperHoldsItAndChangeNothing) {
  Serve(socket);
  const std::string holds =
      "The keeper holds the receiver: stop it with systemctl stop quastro-refclock@ttyUSB0, or end "
      "the quastro refclock process";
  std::vector<std::string> rows;
  PressWhenShown(kKept, FKey(kKeyF10));
  PressWhenShown("Press a Key to Continue", Key(' '), &rows);
  PressWhenShown(kKept, Key(kEsc));
  EXPECT_EQ(RunQuastro({"-d", kDevice}), 0);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Trim(rows[4]) + " " + Trim(rows[5]), holds);
  EXPECT_EQ(Trim(rows[7]) + " " + Trim(rows[8]),
            "The computer's clock was not changed: quastro refclock feeds chrony, which keeps it.");
  EXPECT_TRUE(platform.clockSteps().empty());
  EXPECT_TRUE(platform.recordedClockSteps().empty());

  // gps2defaults: ends at once, with the same words, before its first screen.
  SimPlatform& p = platform;
  EXPECT_EQ(RunQuastro({"-d", kDevice, "gps2defaults", "1"}), 1);
  EXPECT_TRUE(p.screenShows(holds.substr(0, 80)));
  EXPECT_TRUE(p.screenShows("Nothing was sent to the receiver."));
  EXPECT_FALSE(p.screenShows("Press Enter"));
  EXPECT_TRUE(p.openedDevices().empty());
}

}  // namespace
}  // namespace quastro
