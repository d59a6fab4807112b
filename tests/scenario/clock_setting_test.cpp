// SPDX-License-Identifier: BSD-2-Clause
// Setting the computer's clock (F10 and autoset) against the receiver model
// on virtual time.
//
// Timing of the default scenario, which the rows below build on: true UTC
// starts a quarter second past a whole second, so time codes start at 0.75 s,
// 1.75 s, ...; the loop begins at about 0.15 s; the line at 0.75 s carries
// the receiver's prompt in front and does not count; the codes of 1.75,
// 2.75, 3.75 are the three good ones, and the code of 4.75 s is accepted and
// set at the first byte of the 5.75 s code.
#include "time/clock_setting.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include <algorithm>
#include <memory>
#include <csignal>
#include <functional>

#include "app/startup.h"
#include "help/usage.h"
#include "link/port_open.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::ReceiverConfig;
using sim::ReceiverModel;
using sim::SimPlatform;
using Lines = std::vector<std::string>;

constexpr const char* kIni = "/opt/quastro/bin/quastro.ini";
constexpr const char* kPressKey = "Press a Key to Continue";
constexpr auto kClockError = -1234567891ns;  // the computer's clock minus GPS time
constexpr auto kGpsWeekRollover = std::chrono::weeks(1024);

// Well after this build was made (so the receiver's date is believed), a
// quarter second past a whole second.
RealTime StartUtc() {
  return std::chrono::duration_cast<RealTime>(BuildDay().time_since_epoch() +
                                              std::chrono::days(400) + 10h + 250ms);
}

// Passes everything on to the receiver model and keeps every byte the
// computer sent, also while the model is paused (and ignores its input), and
// the last byte the computer took. `alter`, when set, changes what the
// computer takes, as line noise would.
class Recorder : public sim::SerialPeer {
 public:
  explicit Recorder(sim::SerialPeer& inner) : inner_(inner) {}
  Lines lines() const {
    Lines out;
    std::string current;
    for (char c : sent_) {
      if (c == '\r') {
        out.push_back(current);
        current.clear();
      } else if (c != '\n' && c != '\x1a') {
        current += c;
      }
    }
    return out;
  }
  char lastTaken() const { return lastTaken_; }

  void opened(const LineSettings& l, MonoTime t) override { inner_.opened(l, t); }
  void closed(MonoTime t) override { inner_.closed(t); }
  void fromComputer(std::string_view b, MonoTime t) override {
    sent_ += b;
    inner_.fromComputer(b, t);
  }
  std::string toComputer(MonoTime t, std::size_t max) override {
    std::string b = inner_.toComputer(t, max);
    if (alter) b = alter(std::move(b));
    if (!b.empty()) lastTaken_ = b.back();
    return b;
  }
  std::function<std::string(std::string)> alter;
  std::size_t waiting(MonoTime t) override { return inner_.waiting(t); }
  MonoTime nextArrival(MonoTime t) override { return inner_.nextArrival(t); }
  bool present(MonoTime t) override { return inner_.present(t); }

 private:
  sim::SerialPeer& inner_;
  std::string sent_;
  char lastTaken_ = 0;
};

struct Rig {
  SimPlatform platform;
  RealTime utcShift{0};  // added to true UTC in what the receiver sends
  ReceiverModel model;
  Recorder recorder{model};
  Program program{platform};
  Session session{platform};
  ClockSettingOptions clock;  // F10's

  explicit Rig(ReceiverConfig config = {.zoneHours = -5})
      : model(std::move(config), [this](MonoTime t) { return platform.trueUtc(t) + utcShift; }) {
    platform.setTrueUtcAtStart(StartUtc());
    platform.setClockError(kClockError);
    platform.files()[kIni] = "-5 \r\n";
    clock.settings.settingsFileName = kIni;
  }
  // Channel 1 open to the receiver, as discovery leaves it.
  void Open() {
    platform.attach(1, &recorder);
    OpenReceiverPort(session, 1, 9600);
    ASSERT_TRUE(platform.serial().serialIsOpen());
  }
  // Lets the last commands reach the model and be carried out (the model's
  // own time line runs on; the run is over).
  void Settle() { model.waiting(platform.now() + 1s); }
  // The lines sent from the zone query on.
  Lines FromZoneQuery() const {
    Lines lines = recorder.lines();
    auto it = std::find(lines.begin(), lines.end(), ":ptim:tzon?");
    return {it, lines.end()};
  }
  bool Shows(const std::string& text) const { return platform.screenShows(text); }
};

const Lines kFullExchange = {":ptim:tzon?", ":ptim:tzon 0, 0", ":ptim:tzon?", ":ptim:tcod:cont 1",
                             ":ptim:tzon -5,+0", ":ptim:tcod:cont 0"};

TEST(SetComputerClock, F10SetsTheClockAtTheSecondBoundaryAndGivesTheZoneBack) {
  Rig rig;
  rig.Open();
  rig.platform.pressKeyWhenShown("[-5]", Key(kEnter));
  rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
  SetComputerClock(rig.session, rig.clock);
  rig.Settle();

  // One step, taken at the first byte of the code after the accepted one:
  // the clock error is gone to the nanosecond.
  ASSERT_EQ(rig.platform.clockSteps().size(), 1u);
  EXPECT_EQ(rig.platform.clockSteps()[0], -kClockError);
  EXPECT_LT(std::chrono::abs(rig.platform.clockError()), 1us);
  EXPECT_GT(rig.platform.now(), 5750ms);
  EXPECT_EQ(rig.platform.terminal().screen().rowText(12).substr(0, 55),
            "Setting Computer to GPS Time (This takes a few seconds)");
  EXPECT_TRUE(rig.Shows("Computer's clock set to GPS time"));
  EXPECT_TRUE(rig.Shows("Computer's clock was -1.234568 s off GPS time"));
  EXPECT_FALSE(rig.Shows("time daemon"));
  EXPECT_EQ(rig.platform.tones(), 1);
  EXPECT_EQ(rig.platform.hardwareClockSets(), 1);
  EXPECT_EQ(rig.FromZoneQuery(), kFullExchange);
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_FALSE(rig.model.timeCodeOn());
  EXPECT_FALSE(rig.session.zoneToRestore);
  EXPECT_EQ(rig.platform.keysLeft(), 0u);
  EXPECT_EQ(rig.platform.files()[kIni], "-5 \r\n");
}

// A typed offset that cannot be kept holds for the run, and one line says
// which file and why; the clock is set all the same.
TEST(SetComputerClock, AnOffsetThatCannotBeSavedIsSaid) {
  struct Case {
    const char* label;
    std::function<void(Rig&)> setUp;
    std::string line;  // "": saved
  };
  const Case cases[] = {
      {"saved", [](Rig&) {}, ""},
      {"a folder that may not be written",
       [](Rig& r) { r.platform.writableDirectories()["/opt/quastro/bin"] = false; },
       "The offset is not saved in /opt/quastro/bin/quastro.ini: Permission denied"},
      {"no settings folder", [](Rig& r) { r.clock.settings.settingsFileName.clear(); },
       "The offset is not saved: no settings folder (HOME is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    c.setUp(rig);
    rig.Open();
    rig.platform.pressKeyWhenShown("Enter the offset", Key('3'));
    rig.platform.pressKeyWhenShown("Enter the offset", Key(kEnter));
    rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
    SetComputerClock(rig.session, rig.clock);
    rig.Settle();
    EXPECT_TRUE(rig.Shows("Computer's clock set to GPS time"));
    EXPECT_EQ(rig.Shows("The offset is not saved"), !c.line.empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(rig.Shows(c.line));
    }
    EXPECT_EQ(rig.platform.files()[kIni], c.line.empty() ? " 3 \r\n" : "-5 \r\n");
  }
}

// One row of the failure table, run interactively (F10).
struct FailureRow {
  const char* label;
  std::function<void(Rig&)> setUp;  // after the port is open, before F10
  const char* typed;                // at the offset prompt
  const char* message;              // nullptr: no message at all
  bool waitsForKey;
  Lines sent;                       // from the zone query on
  MonoTime endsAt;                  // when the attempt ends, within 50 ms
};

TEST(SetComputerClock, FailureTable) {
  const Lines kNone;
  const Lines kQueryOnly = {":ptim:tzon?"};
  const FailureRow rows[] = {
      {"? typed at the prompt", [](Rig&) {}, "?", nullptr, false, kNone, 100ms},
      {"Esc while the zone is queried",
       [](Rig& r) {
         r.model.pause(r.platform.now(), 10s);
         r.platform.pressKeyAt(1s, Key(kEsc));
       },
       "", nullptr, false, kQueryOnly, 1s},
      {"no reply to the zone query", [](Rig& r) { r.model.setFault(sim::Fault::kSilent); }, "",
       kSetTimedOutMessage, true, kQueryOnly, 3s},
      // Hours 10 + 50 = 60: every code fails its range test, the count never
      // reaches 0, and the loop's limit ends the attempt. The message stays
      // until a key, as every failure's does.
      {"more than 5 s without setting", [](Rig&) {}, "50", kSetTimedOutMessage, true,
       kFullExchange, 5770ms},
      {"no reply inside the loop", [](Rig& r) { r.model.pause(2500ms, 10s); }, "",
       kSetTimedOutMessage, true, kFullExchange, 5s},
      {"no byte at the second boundary", [](Rig& r) { r.model.pause(4800ms, 3s); }, "",
       kSetTimedOutMessage, true, kFullExchange, 6770ms},
      // The accepted code is the first of GPS hour 10: with offset 50 it
      // fails once the count has reached 0.
      {"ERROR once the count reached 0", [](Rig& r) { r.utcShift = -23s; }, "50",
       kSetFailedMessage, true, kFullExchange, 4770ms},
      {"Esc while ReadReply waits in the loop", [](Rig& r) { r.platform.pressKeyAt(2200ms, Key(kEsc)); },
       "", nullptr, false, kFullExchange, 2200ms},
      // Due just after a line was taken: the poll after the decode sees it.
      {"any key at the poll after a decode",
       [](Rig& r) {
         r.platform.pressKeyWhen(
             [&r](SimPlatform& p) { return p.now() > 2s && r.recorder.lastTaken() == '\r'; },
             Key('x'));
       },
       "", nullptr, false, kFullExchange, 2770ms},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.label);
    Rig rig;
    rig.Open();
    for (char c : std::string(row.typed)) rig.platform.pressKeyWhenShown("[-5]", Key(c));
    rig.platform.pressKeyWhenShown("[-5]", Key(kEnter));
    row.setUp(rig);
    if (row.waitsForKey) rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
    SetComputerClock(rig.session, rig.clock);

    EXPECT_TRUE(rig.platform.clockSteps().empty());
    EXPECT_FALSE(rig.Shows("Computer's clock set"));
    for (const char* m : {kSetTimedOutMessage, kSetFailedMessage})
      EXPECT_EQ(rig.Shows(m), row.message != nullptr && std::string(m) == row.message) << m;
    EXPECT_EQ(rig.Shows(kPressKey), row.waitsForKey);
    EXPECT_EQ(rig.platform.keysLeft(), 0u);
    EXPECT_EQ(rig.FromZoneQuery(), row.sent);
    EXPECT_FALSE(rig.session.zoneToRestore);
    EXPECT_LT(std::chrono::abs(rig.platform.now() - row.endsAt), 50ms) << rig.platform.now().count();
  }
}

TEST(SetComputerClock, ALineThatWaitedBehindAStallIsNeverUsed) {
  // The usage pages are up from 4.2 s to 6.4 s, while the accepted code of
  // 4.75 s would be read: when they close, the 5.75 s code waits behind it.
  // Setting from the old line would put the clock a second behind; the count
  // starts again instead, its limits counted from then, and the clock is set
  // from fresh codes, to the nanosecond.
  Rig rig;
  rig.Open();
  rig.platform.pressKeyWhenShown("[-5]", Key(kEnter));
  rig.session.usagePages = ShowUsage;
  rig.platform.pressKeyAt(4200ms, FKey(kKeyF1));
  rig.platform.pressKeyAt(6300ms, Key(' '));
  rig.platform.pressKeyAt(6400ms, Key(' '));
  rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
  SetComputerClock(rig.session, rig.clock);
  ASSERT_EQ(rig.platform.clockSteps().size(), 1u);
  EXPECT_EQ(rig.platform.clockSteps()[0], -kClockError);
  EXPECT_GT(rig.platform.now(), 8500ms) << "three more codes were read after the stall";
  EXPECT_TRUE(rig.Shows(kClockSetMessage));
  EXPECT_EQ(rig.FromZoneQuery(), kFullExchange);
}

// Changes the line feed that ends the `nth` time code (counting lines of 17
// digit bytes) into `into`; `dropNext` also loses the first byte after it.
std::function<std::string(std::string)> SpoilLineFeedAfterCode(int nth, char into, bool dropNext) {
  struct State {
    std::string line;
    int codes = 0;
    bool dropping = false;
  };
  auto state = std::make_shared<State>();
  return [=](std::string bytes) {
    std::string out;
    for (char c : bytes) {
      if (state->dropping) {
        state->dropping = false;
        continue;
      }
      if (c != '\n') {
        state->line += c;
        out += c;
        continue;
      }
      std::string text = state->line;
      state->line.clear();
      if (!text.empty() && text.back() == '\r') text.pop_back();
      const bool code = text.size() == 17 && std::all_of(text.begin(), text.end(), [](char d) {
                          return static_cast<unsigned char>(d) <= 9;
                        });
      if (code && ++state->codes == nth) {
        out += into;
        state->dropping = dropNext;
      } else {
        out += c;
      }
    }
    return out;
  };
}

TEST(SetComputerClock, ASpoiledLineFeedIsNeverTakenForTheBoundary) {
  // The line feed behind the accepted code (4.75 s) arrives changed, right
  // behind it, as a blank, or as the first digit of a time code with that
  // code's own first byte lost: the next code reads whole, or with one
  // blank in front, and names the right second, but the byte came 0.98 s
  // early. No step; the count starts again and the loop's limit ends it.
  struct Row {
    const char* label;
    char into;
    bool dropNext;
  };
  const Row rows[] = {{"a blank", ' ', false},
                      {"the next code's first digit, its own first byte lost", '\x02', true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Rig rig;
    rig.recorder.alter = SpoilLineFeedAfterCode(4, row.into, row.dropNext);
    rig.Open();
    rig.platform.pressKeyWhenShown("[-5]", Key(kEnter));
    rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
    SetComputerClock(rig.session, rig.clock);
    EXPECT_TRUE(rig.platform.clockSteps().empty());
    EXPECT_TRUE(rig.Shows(kSetTimedOutMessage));
    EXPECT_EQ(rig.FromZoneQuery(), kFullExchange);
  }
}

TEST(SetComputerClock, LineNoiseNeverSetsAWrongTime) {
  // Dropped and changed bytes, on the same bytes for a seed. A changed digit
  // can leave a code that still decodes, and a changed line feed can look
  // like the next code's first byte: neither may reach the clock. Some runs
  // still set it, from codes that agree second by second.
  int sets = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    Rig rig({.zoneHours = -5, .fault = sim::Fault::kLineNoise, .noiseSeed = seed, .noiseRate = 0.02});
    rig.Open();
    rig.platform.pressKeyWhenShown("[-5]", Key(kEnter));
    rig.platform.pressKeyWhenShown(kPressKey, Key(' '));
    SetComputerClock(rig.session, rig.clock);
    ASSERT_LE(rig.platform.clockSteps().size(), 1u);
    if (rig.platform.clockSteps().empty()) continue;
    ++sets;
    EXPECT_LT(std::chrono::abs(rig.platform.clockError()), 1us);
  }
  EXPECT_GT(sets, 10);
}

// ---- autoset -----------------------------------------------------------------

struct AutosetRow {
  const char* label;
  std::vector<std::string> arguments;
  int port;   // where the receiver is plugged in (0: nowhere)
  long baud;  // and its rate
  std::function<void(Rig&)> setUp;  // before the run
  int status;
  Lines shown;      // lines that must be on the screen
  Lines notShown;
  std::size_t steps;
  bool zoneChanged;  // the exchange of the zone happened (and was undone)
};

TEST(AutoSet, CommandLinesAndOutcomes) {
  const char* kSet = kClockSetMessage;
  const char* kPort = "Comm Port out of range of {1,2}";
  const char* kRate = "Illegal baud rate specified";
  const AutosetRow rows[] = {
      {"autoset 1 9600", {"autoset", "1", "9600"}, 1, 9600, [](Rig&) {}, 0,
       {kSet, "Computer's clock was -1.234568 s off GPS time"}, {kPressKey}, 1, true},
      {"autoset 2 19200", {"AUTOSET", "2", "19200"}, 2, 19200, [](Rig&) {}, 0, {kSet}, {}, 1, true},
      {"autoset 2,19200", {"autoset", "2,19200"}, 2, 19200, [](Rig&) {}, 0, {kSet}, {}, 1, true},
      {"two blanks before the port", {"autoset ", "1", "9600"}, 1, 9600, [](Rig&) {}, 1, {kPort}, {kSet}, 0,
       false},
      {"autoset alone", {"autoset"}, 1, 9600, [](Rig&) {}, 1, {kPort}, {}, 0, false},
      {"port 3", {"autoset", "3", "9600"}, 1, 9600, [](Rig&) {}, 1, {kPort}, {}, 0, false},
      {"no rate", {"autoset", "1"}, 1, 9600, [](Rig&) {}, 1, {kRate}, {}, 0, false},
      {"rate 600", {"autoset", "1", "600"}, 1, 9600, [](Rig&) {}, 1, {kRate}, {}, 0, false},
      {"dry run", {"autoset", "1", "9600", "--dry-run"}, 1, 9600, [](Rig&) {}, 0,
       {kDryRunMessage, "Computer's clock was -1.234568 s off GPS time"}, {kSet}, 0, true},
      {"dry run from the environment",
       {"autoset", "1", "9600"}, 1, 9600, [](Rig& r) { r.platform.setEnv("QUASTRO_DRY_RUN", "1"); }, 0,
       {kDryRunMessage}, {kSet},
       0, true},
      {"no device on the port", {"autoset", "1", "9600"}, 0, 9600, [](Rig&) {}, 1, {kSetTimedOutMessage, kPressKey}, {kSet}, 0,
       false},
      {"silent receiver", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.model.setFault(sim::Fault::kSilent); }, 1, {kSetTimedOutMessage, kPressKey},
       {kSet}, 0, false},
      // Lines without end, never the echo of *cls: the attempt is bounded.
      {"a GPS talking NMEA", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.model.setFault(sim::Fault::kNmeaSpew); }, 1, {kSetTimedOutMessage}, {kSet}, 0,
       false},
      {"the system refuses the step", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.platform.setClockStepResult(EPERM); }, 1,
       {kSetFailedMessage, std::string(kLinuxConventions.clockPermissionReason)}, {kSet, "off GPS time"}, 0, true},
      {"--no-rtc", {"--no-rtc", "autoset", "1", "9600"}, 1, 9600, [](Rig&) {}, 0, {kSet, kRtcLeftAloneMessage}, {}, 1,
       true},
      // Windows keeps the hardware clock in step itself: nothing is left alone.
      {"--no-rtc on Windows", {"--no-rtc", "autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.platform.setConventions(kWindowsConventions); },
       0, {kSet}, {kRtcLeftAloneMessage}, 1, true},
      {"Windows refuses the step", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) {
         r.platform.setConventions(kWindowsConventions);
         r.platform.setClockStepResult(EPERM);
       },
       1, {kSetFailedMessage, "permission denied: run as administrator"}, {kSet, "off GPS time"}, 0, true},
      // A rollover period back is moved on by that period, and said.
      {"receiver date 1024 weeks back", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.utcShift = -kGpsWeekRollover; }, 0,
       {kSet, "the receiver's date is 1024 weeks behind (", "Computer's clock was -1.234568 s off GPS time"},
       {kSetFailedMessage}, 1, true},
      // Two periods back the year digits read 87: 2087, out of reach as a
      // date two periods back is.
      {"receiver date 2048 weeks back", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.utcShift = -2 * kGpsWeekRollover; }, 1,
       {kSetFailedMessage, "is over 1024 weeks from this build's date"}, {kSet}, 0, true},
      {"receiver date in 2087", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.utcShift = 3 * kGpsWeekRollover; }, 1,
       {kSetFailedMessage, "is over 1024 weeks from this build's date"}, {kSet}, 0, true},
      {"a time daemon steers the clock", {"autoset", "1", "9600"}, 1, 9600,
       [](Rig& r) { r.platform.setClockSynchronised(true); }, 0,
       {kSet, "Note: a time daemon is steering this clock and may undo this step"}, {}, 1, true},
  };
  for (const AutosetRow& row : rows) {
    SCOPED_TRACE(row.label);
    Rig rig(ReceiverConfig{.line = LineSettings{.baud = row.baud}, .zoneHours = -5});
    if (row.port != 0) rig.platform.attach(row.port, &rig.recorder);
    rig.platform.setKeyboardEnded(true);  // run from cron: no terminal
    rig.platform.setArguments(row.arguments);
    row.setUp(rig);
    TakeCommandLine(rig.program, rig.platform.process().arguments());
    int status = RunProgram(rig.program);
    rig.Settle();

    EXPECT_EQ(status, row.status);
    for (const std::string& text : row.shown) EXPECT_TRUE(rig.Shows(text)) << text;
    for (const std::string& text : row.notShown) EXPECT_FALSE(rig.Shows(text)) << text;
    EXPECT_EQ(rig.platform.clockSteps().size(), row.steps);
    // A dry run measures on the recording clock, which takes the one step.
    const bool dry = rig.program.start.dryRun;
    EXPECT_EQ(rig.platform.clock().records(), dry);
    if (dry && status == 0) {
      EXPECT_EQ(rig.platform.recordedClockSteps().size(), 1u);
    }
    if (row.steps == 1) {
      EXPECT_LT(std::chrono::abs(rig.platform.clockError()), 1us);
    }
    EXPECT_EQ(rig.platform.tones(), 0);
    Lines sent = rig.FromZoneQuery();
    if (row.zoneChanged) {
      ASSERT_GE(sent.size(), kFullExchange.size());
      EXPECT_EQ(Lines(sent.begin(), sent.begin() + kFullExchange.size()), kFullExchange);
      EXPECT_EQ(rig.model.zoneText(), "-5,+0");
    } else {
      EXPECT_EQ(std::count(sent.begin(), sent.end(), ":ptim:tzon 0, 0"), 0);
    }
    EXPECT_FALSE(rig.model.timeCodeOn());
  }
}

TEST(AutoSet, ReachesThePromptWithStarClsBeforeTheZoneQuery) {
  Rig rig;
  rig.platform.attach(1, &rig.recorder);
  rig.platform.setKeyboardEnded(true);
  rig.platform.setArguments({"autoset", "1", "9600"});
  TakeCommandLine(rig.program, rig.platform.process().arguments());
  EXPECT_EQ(RunProgram(rig.program), 0);
  Lines lines = rig.recorder.lines();
  // Identification, then the prompt synchronisation, then the zone query.
  auto query = std::find(lines.begin(), lines.end(), ":ptim:tzon?");
  ASSERT_NE(query, lines.end());
  EXPECT_EQ(*(query - 1), "*cls");
  EXPECT_EQ(*(query - 2), ":ptim:tcod:cont 0");
  EXPECT_EQ(lines.back(), ":ptim:tcod:cont 0");  // the orderly exit stops it once more
}

TEST(AutoSet, ATimeOutWaitsForAKeyWhenThereIsAKeyboard) {
  Rig rig;
  rig.platform.attach(1, &rig.recorder);
  rig.model.setFault(sim::Fault::kSilent);
  rig.platform.pressKeyAt(60s, Key(' '));
  rig.platform.setArguments({"autoset", "1", "9600"});
  TakeCommandLine(rig.program, rig.platform.process().arguments());
  EXPECT_EQ(RunProgram(rig.program), 1);
  EXPECT_TRUE(rig.Shows(kPressKey));
  EXPECT_GE(rig.platform.now(), 60s);
}

TEST(AutoSet, ATerminationRequestGivesTheZoneBackAndStopsTheTimeCode) {
  Rig rig;
  rig.platform.attach(1, &rig.recorder);
  rig.platform.setKeyboardEnded(true);
  rig.platform.requestTerminationAt(3s, SIGTERM);
  rig.platform.setArguments({"autoset", "1", "9600"});
  TakeCommandLine(rig.program, rig.platform.process().arguments());
  EXPECT_EQ(RunProgram(rig.program), 128 + SIGTERM);
  rig.Settle();
  EXPECT_TRUE(rig.platform.clockSteps().empty());
  Lines sent = rig.FromZoneQuery();
  EXPECT_EQ(sent, kFullExchange);
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_FALSE(rig.model.timeCodeOn());
}

TEST(AutoSet, AReceiverThatKeepsItsZoneNeverSetsTheClock) {
  // Its time code would be local time taken for UTC: five hours off.
  Rig rig(ReceiverConfig{.zoneHours = -5, .keepsZone = true});
  rig.platform.attach(1, &rig.recorder);
  rig.platform.setKeyboardEnded(true);
  rig.platform.setArguments({"autoset", "1", "9600"});
  TakeCommandLine(rig.program, rig.platform.process().arguments());
  EXPECT_EQ(RunProgram(rig.program), 1);
  rig.Settle();
  EXPECT_TRUE(rig.platform.clockSteps().empty());
  EXPECT_TRUE(rig.Shows(std::string(kZoneKeptMessage) + " (-5,+0): its time code is not UTC"));
  EXPECT_EQ(rig.FromZoneQuery(), (Lines{":ptim:tzon?", ":ptim:tzon 0, 0", ":ptim:tzon?",
                                        ":ptim:tzon -5,+0", ":ptim:tcod:cont 0",
                                        ":ptim:tcod:cont 0"}));  // and once more at the exit
  EXPECT_FALSE(rig.model.timeCodeOn());
}

TEST(AutoSet, AStallNeverSetsAWrongClock) {
  // The program held up (stopped, a frozen machine) for 0.1 s to 3 s at
  // several points of the second: while earlier codes come, while the
  // accepted code is read, in the wait for the boundary, right at the
  // boundary byte. Either the clock is not set, or it is set right.
  int sets = 0, runs = 0;
  for (MonoTime at : {2000ms, 3760ms, 4760ms, 5200ms, 5700ms, 5751ms, 5760ms}) {
    for (MonoTime length : {100ms, 500ms, 1000ms, 3000ms}) {
      SCOPED_TRACE("stall at " + std::to_string(at.count() / 1'000'000) + " ms for " +
                   std::to_string(length.count() / 1'000'000) + " ms");
      Rig rig;
      rig.platform.attach(1, &rig.recorder);
      rig.platform.setKeyboardEnded(true);
      rig.platform.stallAt(at, length);
      rig.platform.setArguments({"autoset", "1", "9600"});
      TakeCommandLine(rig.program, rig.platform.process().arguments());
      const int status = RunProgram(rig.program);
      ++runs;
      if (status == 0) {
        ++sets;
        ASSERT_EQ(rig.platform.clockSteps().size(), 1u);
        EXPECT_LT(std::chrono::abs(rig.platform.clockError()), 2ms);
      } else {
        EXPECT_TRUE(rig.platform.clockSteps().empty());
      }
    }
  }
  EXPECT_GT(sets, 0) << "a stall away from the boundary still lets the clock be set";
  EXPECT_LT(sets, runs) << "a stall at the boundary is refused";
}

TEST(AutoSet, AUsbAdaptersLatencyTimerStillSetsTheClockClosely) {
  // Bytes handed over in packets, 16 ms after the first of each came: a
  // packet's bytes came one after another before it left.
  Rig rig;
  sim::LatencyAdapter adapter(rig.recorder, 16ms);
  rig.platform.attach(1, &adapter);
  rig.platform.setKeyboardEnded(true);
  rig.platform.setArguments({"autoset", "1", "9600"});
  TakeCommandLine(rig.program, rig.platform.process().arguments());
  ASSERT_EQ(RunProgram(rig.program), 0);
  ASSERT_EQ(rig.platform.clockSteps().size(), 1u);
  // Within the character time of the last byte of a packet.
  EXPECT_LT(std::chrono::abs(rig.platform.clockError()), 1100us);
}

TEST(OffsetLine, SignAlwaysAndSixDecimals) {
  EXPECT_EQ(OffsetLine(123456ns * 1000), "Computer's clock was +0.123456 s off GPS time");
  EXPECT_EQ(OffsetLine(-2500ms), "Computer's clock was -2.500000 s off GPS time");
  EXPECT_EQ(OffsetLine(0ns), "Computer's clock was +0.000000 s off GPS time");
}

}  // namespace
}  // namespace quastro
