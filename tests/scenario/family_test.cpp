// SPDX-License-Identifier: BSD-2-Clause
// The receiver's siblings against the models of them, on virtual time: the
// 58503A (echo, continuous T2 codes) and the Z3801A (no echo, 19200 7O1, T1
// codes only when asked), each found, set from and fed from; a date a
// rollover period behind; a receiver still starting.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "app/startup.h"
#include "base/screens.h"
#include "platform/sock_sample.h"
#include "serve/json.h"
#include "base/text.h"
#include "sim/receiver_family.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"
#include "support/timed_peer.h"
#include "time/clock_setting.h"
#include "time/time_code_pump.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::ReceiverKind;
using sim::ReceiverModel;
using sim::SimPlatform;
using sim::SyncState;

// The clock runs about 1.23 s behind true time, so the right step is +1.234567891 s. DryRunError
// adds this value to the step, and the refclock test negates it to get the offset it expects.
constexpr auto kClockError = -1234567891ns;  // the computer's clock minus true time
constexpr const char* kSocket = "/run/test/q.sock";
constexpr const char* kServe = "/run/test/keeper.sock";

// Counted from the build day, so the distance to the build's date, which the rollover cases depend
// on, is 400 days whenever the tests run. The extra 250 ms starts the run off the edge of a
// second.
RealTime StartUtc() {
  return std::chrono::duration_cast<RealTime>(BuildDay().time_since_epoch() +
                                              std::chrono::days(400) + 10h + 250ms);
}

sim::ReceiverConfig Config(ReceiverKind kind, SyncState state = SyncState::kLocked,
                           int rollover = 0, bool dayZero = false) {
  sim::ReceiverConfig config = sim::ConfigFor(kind);
  // A zone other than zero lets a test tell a zone that was given back from one left at zero.
  config.zoneHours = -5;
  config.state = state;
  config.rolloverPeriods = rollover;
  config.dayZero = dayZero;
  return config;
}

// Pieces of text gather in `line` and reach `lines` only at endLine, so text whose line was never
// ended is not found by a search of `lines`.
struct RecordingSink : TextSink {
  std::vector<std::string> lines;
  std::string line;
  void text(std::string_view bytes, bool) override { line += bytes; }
  void endLine() override {
    lines.push_back(line);
    line.clear();
  }
};

// The model and the peer call back through lambdas that hold `this`, so a rig must stay where it
// was built. `platform`, `model` and `changes` are declared before `peer`, which is built from
// them.
struct FamilyRig {
  SimPlatform platform;
  RecordingSink sink;
  ReceiverModel model;
  // The peer's lambda looks this member up at each call, so a test may assign it after the rig is
  // built. The default does nothing, because calling an empty std::function would throw.
  std::function<void(MonoTime)> changes = [](MonoTime) {};
  sim::TimedPeer peer{model, [this](MonoTime t) { changes(t); }};

  explicit FamilyRig(sim::ReceiverConfig config)
      : model(std::move(config), [this](MonoTime t) { return platform.trueUtc(t); }) {
    platform.setTrueUtcAtStart(StartUtc());
    platform.setClockError(kClockError);
    platform.setKeyboardEnded(true);
    platform.attach(1, &peer);
    platform.setTimeLimit(2h);
  }
  // Builds a new Program for the run and returns its exit status. The platform and the model keep
  // their state, so a test can inspect them afterwards.
  int Run(const std::vector<std::string>& arguments) {
    platform.setArguments(arguments);
    Program program{platform};
    TakeCommandLine(program, platform.arguments());
    return RunProgram(program);
  }
  bool Shows(const std::string& text) const { return platform.screenShows(text); }
  // The dry run's one step, less the step that puts the clock right.
  double DryRunError() const {
    // EXPECT_EQ does not stop the test, so the next line keeps an empty list from being indexed.
    // Its 1e9 fails the callers' 2 ms limit.
    EXPECT_EQ(platform.recordedClockSteps().size(), 1u);
    if (platform.recordedClockSteps().empty()) return 1e9;
    // A step of +1.235567891 s gives 0.001, one millisecond too far; the exact step gives 0.
    return std::chrono::duration<double>(platform.recordedClockSteps()[0] + kClockError).count();
  }
  std::vector<SockSample> Samples() const {
    std::vector<SockSample> samples;
    // Datagrams that do not decode, or whose send gave an error, are left out; a test that must
    // see those too reads platform.datagrams() itself.
    for (const auto& d : platform.datagrams())
      if (const std::optional<SockSample> s = DecodeSockSample(d.bytes); s && d.result == 0)
        samples.push_back(*s);
    return samples;
  }
};

TEST(Family, AutosetSetsFromEachModelWithinTwoMilliseconds) {
  struct Case {
    ReceiverKind kind;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {ReceiverKind::kZ3816A, {"--dry-run", "autoset", "1", "9600"}},
      {ReceiverKind::k58503A, {"--dry-run", "autoset", "1", "9600"}},
      {ReceiverKind::kZ3801A, {"--dry-run", "autoset", "1", "19200", "7O1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::FactsOf(c.kind).name);
    FamilyRig rig(Config(c.kind));
    EXPECT_EQ(rig.Run(c.arguments), 0);
    EXPECT_TRUE(rig.Shows(kDryRunMessage));
    EXPECT_LT(std::abs(rig.DryRunError()), 2e-3) << rig.DryRunError();
    // The receiver's zone is its own again, and nothing it lacks was sent
    // once it said what it is.
    rig.model.update(rig.platform.now() + 1s);
    // The update above carried the model a second past the program's end, so that commands sent
    // last have taken effect before the zone is read.
    EXPECT_EQ(rig.model.zoneText(), "-5,+0");
    if (c.kind == ReceiverKind::kZ3801A) {
      const auto& received = rig.model.received();
      // Only what follows the identity query is counted: until the receiver has answered it, the
      // program cannot know which commands this model lacks.
      const auto ident = std::find(received.begin(), received.end(), "*idn?");
      // Without the query the range would be empty and both counts below would be 0, a pass that
      // proves nothing.
      ASSERT_NE(ident, received.end());
      EXPECT_EQ(std::count(ident, received.end(), ":ptim:tcod:cont 1"), 0);
      EXPECT_EQ(std::count(ident, received.end(), ":ptim:tcod:cont 0"), 0);
    }
  }
}

// "MM-DD-YYYY" of the day the rigs start on, `periods` rollover periods on.
std::string TimeAndDateText(int periods) {
  // A period is 1024 weeks of 7 days, 7168 days. A negative count goes back: -2 gives the day
  // 14336 days before the start. The floor drops the time of day, as year_month_day needs whole
  // days.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_time<RealTime>(StartUtc())) +
                   std::chrono::days(7168) * periods;
  const std::chrono::year_month_day ymd{day};
  // The text takes ten characters and the terminating null, so 16 is enough for a four-digit year.
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  return text;
}

// Exit status 0 goes with a clock step that is right, and status 1 with no step at all; the
// message is checked in both cases.
TEST(Family, DatesAndValidity) {
  struct Case {
    const char* label;
    ReceiverKind kind;
    SyncState state;
    int rollover;
    int status;
    std::string shown;
    bool dayZero = false;
  };
  // The start is 400 days after the build day. One period behind puts the receiver's date 6768
  // days before the build, inside 1024 weeks (7168 days), and it is corrected. Two periods behind
  // puts it 13936 days before, outside them, and it is refused.
  const Case cases[] = {
      {"one period behind, 17-position code", ReceiverKind::kZ3816A, SyncState::kLocked, 1, 0,
       "the receiver's date is 1024 weeks behind ("},
      {"one period behind, T2", ReceiverKind::k58503A, SyncState::kLocked, 1, 0,
       "the receiver's date is 1024 weeks behind ("},
      {"one period behind, T1", ReceiverKind::kZ3801A, SyncState::kLocked, 1, 0,
       "the receiver's date is 1024 weeks behind ("},
      {"two periods behind", ReceiverKind::k58503A, SyncState::kLocked, 2, 1,
       "is over 1024 weeks from this build's date"},
      {"two periods behind, the date named", ReceiverKind::kZ3801A, SyncState::kLocked, 2, 1,
       "Receiver's date " + TimeAndDateText(-2) + " is over"},
      {"still starting, T2", ReceiverKind::k58503A, SyncState::kPowerUp, 0, 1,
       "the receiver's time is not valid (TFOM 9, FFOM 3): it is still starting"},
      {"still starting, T1", ReceiverKind::kZ3801A, SyncState::kPowerUp, 0, 1,
       "the receiver's time is not valid (TFOM 9, FFOM 3): it is still starting"},
      // Day 000 decodes to the last day of the year before: two days wrong.
      {"day 000", ReceiverKind::kZ3816A, SyncState::kLocked, 0, 1,
       "The receiver's time code names no real instant: a receiver fault", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FamilyRig rig(Config(c.kind, c.state, c.rollover, c.dayZero));
    const bool z3801 = c.kind == ReceiverKind::kZ3801A;
    EXPECT_EQ(rig.Run({"--dry-run", "autoset", "1", z3801 ? "19200" : "9600", z3801 ? "7O1" : "8N1"}),
              c.status);
    EXPECT_TRUE(rig.Shows(c.shown)) << c.shown;
    if (c.status == 0) {
      // This shows that the date was corrected and not only reported: one period left in would be
      // 619315200 s of error.
      EXPECT_LT(std::abs(rig.DryRunError()), 2e-3);
    } else {
      EXPECT_TRUE(rig.platform.recordedClockSteps().empty());
    }
  }
}

TEST(Family, RefclockFeedsFromEachModelAndHoldsBackWhileTheTimeIsNotValid) {
  for (ReceiverKind kind : {ReceiverKind::k58503A, ReceiverKind::kZ3801A}) {
    SCOPED_TRACE(sim::FactsOf(kind).name);
    FamilyRig rig(Config(kind, SyncState::kPowerUp));
    rig.platform.setInteractiveOutput(false);
    rig.platform.screen().setSink(&rig.sink);
    // Locked from 20 s on.
    rig.changes = [&rig](MonoTime t) {
      // The peer calls this again and again, so the state is tested to make the change once only.
      if (t >= 20s && rig.model.state() == SyncState::kPowerUp) rig.model.setState(SyncState::kLocked, t);
    };
    rig.platform.requestTerminationAt(60s, SIGTERM);
    const bool z3801 = kind == ReceiverKind::kZ3801A;
    rig.Run({"--chrony-sock", kSocket, "refclock", "1", z3801 ? "19200" : "9600", z3801 ? "7O1" : "8N1"});
    const std::vector<SockSample> samples = rig.Samples();
    // At most about 40 codes come between the lock at 20 s and the end at 60 s; 25 leaves time for
    // the program to notice that the time is valid.
    EXPECT_GE(samples.size(), 25u);
    EXPECT_EQ(std::count_if(rig.sink.lines.begin(), rig.sink.lines.end(),
                            [](const std::string& l) {
                              return l.find("no samples until it is") != std::string::npos;
                            }),
              1);
    // Every datagram is looked at here, even one whose send failed, since none may be tried before
    // the receiver is locked.
    for (const auto& d : rig.platform.datagrams()) EXPECT_GE(d.at, 20s) << "a sample while starting";
    // The offset is true time minus the computer's clock, so it is +1.234567891 s.
    for (const SockSample& s : samples)
      EXPECT_NEAR(s.offset, -std::chrono::duration<double>(kClockError).count(), 2e-3);
  }
}

// The watchers' TIME objects name, for every model, the UTC second the code
// names (the 17-position code names the second it starts on, T1 and T2 the
// one after), and carry the code as the receiver sent it, without the prompt
// before it.
TEST(Family, TimeObjectsNameTheCodesSecondAndCarryTheCodeAlone) {
  for (ReceiverKind kind : {ReceiverKind::kZ3816A, ReceiverKind::k58503A, ReceiverKind::kZ3801A}) {
    SCOPED_TRACE(sim::FactsOf(kind).name);
    FamilyRig rig(Config(kind));
    rig.platform.setInteractiveOutput(false);
    rig.platform.screen().setSink(&rig.sink);
    StreamId watcher = kNoStream;
    std::string got;
    // Each object's "time" and "code", with the true second it came in.
    std::vector<std::tuple<std::string, std::string, std::chrono::sys_seconds>> times;
    rig.platform.streams().setBufferSize(1 << 20);
    rig.changes = [&](MonoTime t) {
      // While there is no connection this is tried again at each call from 2 s on.
      if (watcher == kNoStream && t >= 2s) watcher = rig.platform.streams().connect(kServe).id;
      if (watcher == kNoStream) return;
      rig.platform.streams().receive(watcher, got);
      // Whole lines are taken out one at a time; an object without its newline yet stays in `got`
      // for a later call.
      for (std::size_t end; (end = got.find('\n')) != std::string::npos; got.erase(0, end + 1)) {
        const std::string object = got.substr(0, end);
        if (object.find("\"verdict\":\"accepted\"") == std::string::npos) continue;
        // Reads a string member as raw text, with escapes left as they are. The value begins
        // name.size() + 4 after the match, past three quotes and the colon: 8 for "time". A member
        // that is absent or null gives an empty string.
        const auto member = [&object](const std::string& name) {
          const std::size_t at = object.find("\"" + name + "\":\"");
          if (at == std::string::npos) return std::string();
          const std::size_t from = at + name.size() + 4;
          return object.substr(from, object.find('"', from) - from);
        };
        times.emplace_back(member("time"), member("code"),
                           std::chrono::floor<std::chrono::seconds>(rig.platform.trueUtc(t)));
      }
    };
    rig.platform.requestTerminationAt(30s, SIGTERM);
    const bool z3801 = kind == ReceiverKind::kZ3801A;
    rig.Run({"--chrony-sock", kSocket, "--serve", kServe, "refclock", "1", z3801 ? "19200" : "9600",
             z3801 ? "7O1" : "8N1"});
    // Also keeps the loop below from passing on an empty list.
    ASSERT_GE(times.size(), 15u);
    for (const auto& [time, code, arrived] : times) {
      // Whole within the second it names, or the one before it.
      const auto named = arrived + (kind == ReceiverKind::kZ3816A ? 0s : 1s);
      // JsonTime returns the value with its quotes, so they are put round `time` too. For an
      // object that came in during second 07, the Z3816A must name 07 and the others 08.
      EXPECT_EQ("\"" + time + "\"", JsonTime(named)) << code;
      EXPECT_EQ(code.find("scpi"), std::string::npos) << code;
      // Trim changes nothing when no white space is left at either end.
      EXPECT_EQ(code, Trim(code));
      if (kind != ReceiverKind::kZ3816A) {
        EXPECT_EQ(code.substr(0, 2), z3801 ? "T1" : "T2");
      }
    }
  }
}

TEST(Family, DiscoveryFindsAReceiverOf7DataBitsAndOddParity) {
  FamilyRig rig(Config(ReceiverKind::kZ3801A));
  // The rig's constructor ended the keyboard; this test needs it for the Esc that ends the
  // program.
  rig.platform.setKeyboardEnded(false);
  std::string ident, bits, parity, rate;
  rig.platform.pressKeyWhen(
      [&](SimPlatform& p) {
        // Parity stands on row 15, the lowest of the rows read, so the key waits for it. The rows
        // are copied now, since the screen may change once Esc is taken.
        if (!p.screenShows("Parity       = O")) return false;
        const Screen& s = p.screen();
        ident = Trim(s.rowText(8).substr(0, 50));
        rate = Trim(s.rowText(13).substr(0, 50));
        bits = Trim(s.rowText(14).substr(0, 50));
        parity = Trim(s.rowText(15).substr(0, 50));
        return true;
      },
      sim::Key(27));
  EXPECT_EQ(rig.Run({"port1"}), 0);
  // Had the condition never been met, these strings would still be empty and the comparisons would
  // fail.
  EXPECT_EQ(ident, "HEWLETT-PACKARD,Z3801A,3542A01548,3543-A");
  EXPECT_EQ(rate, "Baud Rate    = 19200");
  EXPECT_EQ(bits, "Data bits    = 7");
  EXPECT_EQ(parity, "Parity       = O");
}

}  // namespace
}  // namespace quastro
