// SPDX-License-Identifier: BSD-2-Clause
// The clock display (F9) against the receiver model on virtual time. True
// UTC starts a quarter second past a whole second: time codes start at
// 0.75 s, 1.75 s, ...
#include "time/clock_display.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include <cstdio>

#include "link/channel.h"
#include "link/port_open.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"
#include "time/clock_setting.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::Key;
using sim::ReceiverConfig;
using sim::ReceiverModel;
using sim::SimPlatform;
using Lines = std::vector<std::string>;

constexpr const char* kIni = "/opt/quastro/bin/quastro.ini";
constexpr const char* kLost = "Lost Communications With The GPS";

struct DisplayRig {
  SimPlatform platform;
  RealTime receiverBehind{0};  // how far the receiver's date is behind the true one
  ReceiverModel model{ReceiverConfig{.zoneHours = -5},
                      [this](MonoTime t) { return platform.trueUtc(t) - receiverBehind; }};
  Session session{platform};
  SettingsFiles settings;

  // `offset`: the offset the settings file holds, taken with Enter.
  explicit DisplayRig(const std::string& offset = "-5") {
    platform.setTrueUtcAtStart(std::chrono::duration_cast<RealTime>(
        BuildDay().time_since_epoch() + std::chrono::days(400) + 10h + 250ms));
    platform.files()[kIni] = offset + " \r\n";
    settings.settingsFileName = kIni;
    platform.attach(1, &model);
    OpenReceiverPort(session, 1, 9600);
    platform.pressKeyWhenShown("[" + offset + "]", Key(kEnter));
  }
  // Lets the last commands reach the model and be carried out.
  void Settle() { model.waiting(platform.now() + 1s); }
  // From the query of the zone that is then set to zero.
  Lines FromZoneQuery() const {
    const Lines& lines = model.received();
    auto zeroed = std::find(lines.rbegin(), lines.rend(), ":ptim:tzon 0, 0");
    if (zeroed == lines.rend()) {
      auto query = std::find(lines.rbegin(), lines.rend(), ":ptim:tzon?");
      return {query == lines.rend() ? lines.end() : std::prev(query.base()), lines.end()};
    }
    return {std::prev(zeroed.base()) - 1, lines.end()};
  }
};

// "HH:MM:SS" and "MM-DD-YYYY" of a UTC instant plus `hours`.
std::pair<std::string, std::string> TimeAndDate(RealTime utc, int hours) {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<RealTime>(utc)) +
           std::chrono::hours(hours);
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{t - day};
  char time[32], date[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  std::snprintf(date, sizeof date, "%02u-%02u-%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  return {time, date};
}

std::string Padded(std::string text, std::size_t width) { return text.append(width - text.size(), ' '); }

TEST(ClockDisplay, FromStartToEscThroughASilenceOfTheReceiver) {
  DisplayRig rig;
  SimPlatform& p = rig.platform;
  const Screen& s = rig.platform.terminal().screen();
  // Silent from 5.2 s for 6 s: the codes of 5.75 to 10.75 never come.
  rig.model.pause(5200ms, 6s);

  // Every clock drawn before the silence, with the true time it was drawn at.
  std::vector<std::pair<MonoTime, Lines>> drawings;
  std::uint64_t seen = 0;
  auto clockRows = [&s] {
    Lines rows;
    for (int r = 10; r <= 14; ++r) rows.push_back(s.rowText(r));
    return rows;
  };
  // The first key records each drawing and comes (and is swallowed) at 5 s.
  p.pressKeyWhen(
      [&](SimPlatform& sp) {
        if (s.version() != seen && s.width() == 40 && s.rowText(10).find("Local Time") != std::string::npos)
          drawings.push_back({sp.now(), clockRows()});
        seen = s.version();
        return sp.now() >= 5s;
      },
      Key('x'));
  bool lostLooked = false, backLooked = false;
  p.pressKeyWhen(
      [&](SimPlatform& sp) {
        if (!sp.screenShows(kLost)) return false;
        lostLooked = true;
        EXPECT_EQ(s.width(), 80);
        EXPECT_EQ(s.rowText(7).substr(23, 32), kLost);
        EXPECT_EQ(s.cell(7, 24).fg, 15);
        EXPECT_EQ(s.cell(7, 24).bg, 4);
        EXPECT_EQ(s.rowText(25).substr(0, 17), "Press Esc to Exit");
        return true;
      },
      Key('y'));
  // Back once the receiver speaks again: the blue 40-column clock, drawn at
  // the first boundary after the silence.
  p.pressKeyWhen(
      [&](SimPlatform& sp) {
        if (sp.now() < 12s || s.width() != 40 || !sp.screenShows("UTC Time")) return false;
        backLooked = true;
        EXPECT_EQ(s.rowText(25), Padded("Press Esc to Exit", 40));
        EXPECT_EQ(s.cell(25, 1).fg, 7);
        EXPECT_EQ(s.cell(25, 1).bg, 1);
        EXPECT_EQ(s.cell(10, 7).fg, 15);
        EXPECT_EQ(s.cell(10, 7).bg, 1);
        auto [utcTime, utcDate] = TimeAndDate(sp.trueUtcNow(), 0);
        EXPECT_EQ(s.rowText(13), Padded("        UTC Time   " + utcTime, 40));
        return true;
      },
      Key(kEsc));
  ClockDisplay(rig.session, rig.settings);
  rig.Settle();

  EXPECT_TRUE(lostLooked);
  EXPECT_TRUE(backLooked);
  // Drawn once a second from the first good code on, each at the first byte
  // of the next code, showing the second that byte began.
  ASSERT_GE(drawings.size(), 3u);
  for (const auto& [at, rows] : drawings) {
    SCOPED_TRACE(at.count());
    auto [utcTime, utcDate] = TimeAndDate(p.trueUtc(at), 0);
    auto [localTime, localDate] = TimeAndDate(p.trueUtc(at), -5);
    EXPECT_EQ(rows[0], Padded("      Local Time   " + localTime + " ", 40));
    EXPECT_EQ(rows[1], Padded("      Local Date   " + localDate, 40));
    EXPECT_EQ(rows[2], Padded("", 40));
    EXPECT_EQ(rows[3], Padded("        UTC Time   " + utcTime, 40));
    EXPECT_EQ(rows[4], Padded("        UTC Date   " + utcDate, 40));
    EXPECT_LT(at % 1s, 760ms);  // just after a boundary (at 0.75 s past the second)
    EXPECT_GT(at % 1s, 750ms);
  }
  EXPECT_EQ(rig.FromZoneQuery(), (Lines{":ptim:tzon?", ":ptim:tzon 0, 0", ":ptim:tzon?", ":ptim:tcod:cont 1",
                                        ":ptim:tzon -5,+0", ":ptim:tcod:cont 0"}));
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_FALSE(rig.model.timeCodeOn());
  EXPECT_FALSE(rig.session.zoneToRestore);
  EXPECT_EQ(p.keysLeft(), 0u);
}

TEST(ClockDisplay, EscBeforeTheZoneWasChangedSendsNothingMore) {
  DisplayRig rig;
  // Esc as soon as the zone query has reached the receiver: ReadReply sees
  // it while it reads the echo.
  rig.platform.pressKeyWhen(
      [&rig](SimPlatform&) {
        return !rig.model.received().empty() && rig.model.received().back() == ":ptim:tzon?";
      },
      Key(kEsc));
  ClockDisplay(rig.session, rig.settings);
  rig.Settle();
  EXPECT_EQ(rig.FromZoneQuery(), Lines{":ptim:tzon?"});
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_FALSE(rig.model.timeCodeOn());
  EXPECT_FALSE(rig.session.zoneToRestore);
}

TEST(ClockDisplay, AReceiverThatDoesNotAnswerIsReportedAndLeftAsItWas) {
  // Silent, or talking without end but never echoing the query.
  for (sim::Fault fault : {sim::Fault::kSilent, sim::Fault::kNmeaSpew}) {
    DisplayRig rig;
    rig.model.setFault(fault);
    rig.platform.pressKeyWhenShown("Press a Key to Continue", Key(' '));
    ClockDisplay(rig.session, rig.settings);
    rig.Settle();
    EXPECT_TRUE(rig.platform.screenShows(kNoCommunicationMessage));
    EXPECT_LT(rig.platform.now(), 15s);
    EXPECT_EQ(rig.FromZoneQuery(), Lines{":ptim:tzon?"});
    EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  }
}

TEST(ClockDisplay, TimeCodesLeftOverBeforeTheEchoArePassedOver) {
  DisplayRig rig;
  // Three time codes and the echo of their stop wait unread.
  SendLine(rig.session, ":ptim:tcod:cont 1");
  rig.platform.waitForActivity(3s, 0);
  SendLine(rig.session, ":ptim:tcod:cont 0");
  rig.platform.waitForActivity(3100ms, 0);
  rig.platform.pressKeyWhen([](SimPlatform& p) { return p.now() > 6s; }, Key(kEsc));
  ClockDisplay(rig.session, rig.settings);
  rig.Settle();
  EXPECT_EQ(rig.FromZoneQuery(), (Lines{":ptim:tzon?", ":ptim:tzon 0, 0", ":ptim:tzon?", ":ptim:tcod:cont 1",
                                        ":ptim:tzon -5,+0", ":ptim:tcod:cont 0"}));
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_TRUE(rig.platform.screenShows("UTC Time"));
}

// Every drawing of the clock, as its UTC time row, until Esc at `end`.
std::vector<std::string> UtcRowsDrawn(DisplayRig& rig, MonoTime end) {
  const Screen& s = rig.platform.terminal().screen();
  std::vector<std::string> rows;
  std::uint64_t seen = 0;
  rig.platform.pressKeyWhen(
      [&](SimPlatform& sp) {
        if (s.version() != seen && s.width() == 40 && sp.screenShows("UTC Time") &&
            (rows.empty() || rows.back() != s.rowText(13)))
          rows.push_back(s.rowText(13));
        seen = s.version();
        return sp.now() >= end;
      },
      Key(kEsc));
  ClockDisplay(rig.session, rig.settings);
  return rows;
}

TEST(ClockDisplay, CodesThatDecodeToAnErrorShowTheLabelsAlone) {
  // Every hour past 59 once the offset is added: no code decodes.
  DisplayRig rig("60");
  const Screen& s = rig.platform.terminal().screen();
  const std::vector<std::string> rows = UtcRowsDrawn(rig, 6s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Padded("        UTC Time", 40));
  EXPECT_EQ(s.rowText(10), Padded("      Local Time", 40));
  EXPECT_EQ(s.rowText(11), Padded("      Local Date", 40));
  EXPECT_EQ(s.rowText(14), Padded("        UTC Date", 40));
  EXPECT_EQ(s.cell(10, 7).fg, 15);
}

TEST(ClockDisplay, AfterAStallOfTheTimeCodeEverySecondThatArrivesIsDrawn) {
  DisplayRig rig;
  // The program is held up from 5.6 s for 1.2 s: the codes of 5.75 s and
  // 6.75 s wait for it together.
  rig.platform.stallAt(5600ms, 1200ms);
  const std::vector<std::string> rows = UtcRowsDrawn(rig, 11s);
  ASSERT_GE(rows.size(), 6u);
  // One drawing per second, each the second after the one before.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const int before = std::stoi(rows[i - 1].substr(25, 2));
    const int now = std::stoi(rows[i].substr(25, 2));
    EXPECT_EQ(now, (before + 1) % 60);
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

TEST(ClockDisplay, ADateARolloverPeriodBehindIsShownCorrectedAndSaidSo) {
  DisplayRig rig("0");
  rig.receiverBehind = std::chrono::weeks(1024);
  const Screen& s = rig.platform.terminal().screen();
  const std::vector<std::string> rows = UtcRowsDrawn(rig, 6s);
  ASSERT_GE(rows.size(), 2u);
  // The last drawing shows the true date; the second drawn came a second
  // before the Esc was looked at.
  const auto [time, date] = TimeAndDate(rig.platform.trueUtc(rig.platform.now()), 0);
  EXPECT_EQ(s.rowText(14), Padded("        UTC Date   " + date, 40));
  const auto [behindTime, behindDate] =
      TimeAndDate(rig.platform.trueUtc(rig.platform.now()) - std::chrono::weeks(1024), 0);
  const std::string reported =
      behindDate.substr(6, 4) + "-" + behindDate.substr(0, 2) + "-" + behindDate.substr(3, 2);
  EXPECT_EQ(s.rowText(18), Padded("      Receiver's date " + reported + ":", 40));
  EXPECT_EQ(s.rowText(19), Padded("      1024 weeks behind, corrected", 40));
}

}  // namespace
}  // namespace quastro
