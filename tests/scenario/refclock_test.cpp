// SPDX-License-Identifier: BSD-2-Clause
// refclock against the receiver model on virtual time: one sample for chrony
// per good time code, each checked against the truth (the computer's clock
// runs a known amount off true time, and the model's codes begin exactly on
// the UTC second), none from a code the rules refuse, none while the
// receiver's outputs are not valid, and the receiver's zone given back on
// every way out.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "app/startup.h"
#include "history/health_sample.h"
#include "serve/json.h"
#include "sim/receiver_family.h"
#include "sim/receiver_model.h"
#include "support/memory_file_store.h"
#include "support/sim_platform.h"
#include "support/timed_peer.h"
#include "time/clock_setting.h"
#include "link/reply_reader.h"
#include "time/refclock.h"
#include "time/time_code_forms.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::ReceiverConfig;
using sim::ReceiverModel;
using sim::SimPlatform;
using Lines = std::vector<std::string>;

constexpr const char* kSocket = "/run/test/q.sock";
// The computer's clock minus true time: chrony must see it 50 ms ahead.
constexpr auto kClockError = 50ms;
// How far a sample may stand from the truth on virtual time.
constexpr double kTolerance = 20e-6;

RealTime StartUtc() {
  return std::chrono::duration_cast<RealTime>(BuildDay().time_since_epoch() +
                                              std::chrono::days(400) + 10h + 250ms);
}

struct RecordingSink : TextSink {
  Lines lines;
  std::string line;
  void text(std::string_view bytes, bool) override { line += bytes; }
  void endLine() override {
    lines.push_back(line);
    line.clear();
  }
};

struct Sample {
  MonoTime at;
  SockSample sample;
};

struct Rig {
  SimPlatform platform;
  ReceiverModel model;
  std::function<void(MonoTime)> changes = [](MonoTime) {};
  sim::TimedPeer peer{model, [this](MonoTime t) { changes(t); }};
  RecordingSink sink;
  int status = -1;

  explicit Rig(ReceiverConfig config = {.zoneHours = -5})
      : model(std::move(config), [this](MonoTime t) { return platform.trueUtc(t); }) {
    platform.setTrueUtcAtStart(StartUtc());
    platform.setClockError(kClockError);
    platform.setInteractiveOutput(false);
    platform.setKeyboardEnded(true);
    platform.terminal().screen().setSink(&sink);
    platform.attach(1, &peer);
    platform.setTimeLimit(2h);
  }
  // Runs refclock until SIGTERM at `stop`, with `options` added and the
  // history in `files` when given.
  void Run(MonoTime stop, std::vector<std::string> options = {}, FileStore* files = nullptr,
           bool chronySocket = true) {
    RunAt(stop, {"9600"}, std::move(options), files, chronySocket);
  }
  // The same at the rate (and frame) of `line`.
  void RunAt(MonoTime stop, const std::vector<std::string>& line,
             std::vector<std::string> options = {}, FileStore* files = nullptr,
             bool chronySocket = true) {
    platform.requestTerminationAt(stop, SIGTERM);
    if (chronySocket) options.insert(options.end(), {"--chrony-sock", kSocket});
    options.insert(options.end(), {"refclock", "1"});
    options.insert(options.end(), line.begin(), line.end());
    platform.setArguments(options);
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    program.refClock.historyFiles = files;
    status = RunProgram(program);
    if (!sink.line.empty()) sink.endLine();
    model.update(platform.now() + 1s);  // the last commands carried out
  }
  // The samples chrony took (the sends that succeeded).
  std::vector<Sample> Samples() const {
    std::vector<Sample> samples;
    for (const auto& d : platform.datagrams()) {
      EXPECT_EQ(d.path, kSocket);
      const std::optional<SockSample> s = DecodeSockSample(d.bytes);
      EXPECT_TRUE(s.has_value());
      if (s && d.result == 0) samples.push_back({d.at, *s});
    }
    return samples;
  }
  std::size_t SamplesBetween(MonoTime from, MonoTime to) const {
    std::size_t n = 0;
    for (const Sample& s : Samples()) n += s.at >= from && s.at < to;
    return n;
  }
  std::size_t LinesWith(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& l : sink.lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::size_t Sent(const std::string& command) const {
    return static_cast<std::size_t>(
        std::count(model.received().begin(), model.received().end(), command));
  }
};

// Every sample names a whole UTC second, a second or more after the one
// before, and puts true time 50 ms behind the system clock.
void ExpectAllTrue(const std::vector<Sample>& samples) {
  RealTime previous{0};
  for (const Sample& s : samples) {
    EXPECT_EQ(s.sample.magic, kSockSampleMagic);
    EXPECT_EQ(s.sample.pulse, 0);
    EXPECT_EQ(s.sample.leap, 0);
    EXPECT_NEAR(s.sample.offset, -0.050, kTolerance);
    const double utc =
        std::chrono::duration<double>(s.sample.systemTime).count() + s.sample.offset;
    const RealTime second = std::chrono::round<std::chrono::seconds>(
        std::chrono::duration<double>(utc));
    EXPECT_NEAR(utc, std::chrono::duration<double>(second).count(), kTolerance);
    EXPECT_GE(second - previous, 1s);
    previous = second;
  }
}

// Windows has no chrony: the mode says so, opens nothing and ends with 64.
TEST(RefClock, OnWindowsIsRefusedWithNothingOpened) {
  Rig rig;
  rig.platform.setConventions(kWindowsConventions);
  rig.Run(10s);
  EXPECT_EQ(rig.status, 64);
  EXPECT_EQ(rig.LinesWith("refclock feeds chrony's SOCK driver, which this system does not have"), 1u);
  EXPECT_TRUE(rig.model.received().empty());
  EXPECT_TRUE(rig.platform.datagrams().empty());
}

TEST(RefClock, SamplesEverySecondAgainstTheTruth) {
  Rig rig;
  rig.Run(60s);
  EXPECT_EQ(rig.status, 128 + SIGTERM);
  const std::vector<Sample> samples = rig.Samples();
  EXPECT_GE(samples.size(), 50u);
  ExpectAllTrue(samples);
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
  EXPECT_FALSE(rig.model.timeCodeOn());
  EXPECT_EQ(rig.Sent(":syst:stat?"), 1u) << "the status page once, after the first sample";
  ASSERT_FALSE(rig.sink.lines.empty());
  EXPECT_EQ(rig.sink.lines[0],
            "quastro refclock: receiver at /dev/ttyS0, 9600 BPS; samples to /run/test/q.sock");
}

TEST(RefClock, FaultsNeverGiveASampleTheRulesRefuse) {
  struct Case {
    const char* label;
    ReceiverConfig config;
    std::function<void(Rig&)> arrange;
    MonoTime run;
    std::size_t leastSamples;
    Lines lines;  // each once
  };
  const Case cases[] = {
      {"line noise", {.zoneHours = -5, .fault = Fault::kLineNoise, .noiseRate = 0.01},
       [](Rig&) {}, 600s, 250, {}},
      // One byte in twenty spoiled: few rows of four codes come whole, and a
      // code after a health reply shares the prompt's line, seven bytes more
      // to spoil. What counts is that none is wrong.
      {"heavy line noise", {.zoneHours = -5, .fault = Fault::kLineNoise, .noiseRate = 0.05},
       [](Rig&) {}, 600s, 2, {}},
      {"silence from 20 s to 80 s", {.zoneHours = -5},
       [](Rig& r) {
         r.model.setFault(Fault::kSilent, 20s);
         r.model.setFault(Fault::kNone, 80s);
       },
       150s, 40, {"is silent", "answers again"}},
      {"unplugged from 20 s to 50 s", {.zoneHours = -5},
       [](Rig& r) {
         r.model.unplug(20s);
         r.model.replug(50s);
       },
       120s, 60, {"is silent", "answers again"}},
      {"garbage from 20 s to 40 s", {.zoneHours = -5},
       [](Rig& r) {
         r.model.setFault(Fault::kGarbageSpew, 20s);
         r.model.setFault(Fault::kNone, 40s);
       },
       120s, 60, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(c.config);
    c.arrange(rig);
    rig.Run(c.run);
    EXPECT_EQ(rig.status, 128 + SIGTERM);
    const std::vector<Sample> samples = rig.Samples();
    EXPECT_GE(samples.size(), c.leastSamples);
    ExpectAllTrue(samples);
    for (const std::string& line : c.lines) EXPECT_EQ(rig.LinesWith(line), 1u) << line;
    EXPECT_EQ(rig.model.zoneText(), "-5,+0");
    EXPECT_FALSE(rig.model.timeCodeOn());
  }
}

TEST(RefClock, SilenceAndUnplugStopTheSamplesAndTheyResume) {
  Rig rig;
  rig.model.unplug(20s);
  rig.model.replug(50s);
  rig.Run(90s);
  EXPECT_GE(rig.SamplesBetween(10s, 20s), 9u);
  EXPECT_EQ(rig.SamplesBetween(20s, 50s), 0u);
  EXPECT_GE(rig.SamplesBetween(70s, 90s), 19u);
}

// A port that cannot be opened yet is tried again, every 4 s at most, with
// one line for why and one when it opens; the samples begin within 10 s of
// the port coming free.
TEST(RefClock, APortThatCannotBeOpenedYetIsOpenedWhenItCan) {
  struct Case {
    const char* what;
    std::optional<OpenFailure> problem;  // none: no device until it is plugged in
    std::string detail;
    const char* why;
  };
  const Case cases[] = {
      {"no such device", std::nullopt, "", "no such device"},
      {"held by another program", OpenFailure::kBusy, "", "in use by another program"},
      {"locked by a live process", OpenFailure::kLocked, "4242", "in use by another program (pid 4242)"},
      {"not allowed", OpenFailure::kPermissionDenied, "",
       "permission denied; add your user to the dialout group"},
  };
  constexpr MonoTime kFree = 47s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.problem) {
      rig.platform.setPortProblem(1, *c.problem, kFree, c.detail);
    } else {
      rig.model.unplug(0s);
      rig.model.replug(kFree);
    }
    rig.Run(90s);
    EXPECT_EQ(rig.LinesWith("receiver's port /dev/ttyS0: " + std::string(c.why) +
                            ": trying again, at most every 4 s"),
              1u);
    EXPECT_EQ(rig.LinesWith("receiver's port /dev/ttyS0 is open"), 1u);
    EXPECT_EQ(rig.LinesWith("is silent"), 0u);
    EXPECT_EQ(rig.SamplesBetween(0s, kFree), 0u);
    EXPECT_GE(rig.SamplesBetween(kFree, kFree + 10s), 1u);
    EXPECT_GE(rig.SamplesBetween(kFree + 10s, 90s), 30u);
    // 1, 2, 4, then every 4 s: none farther apart.
    const auto& opened = rig.platform.openedDevices();
    EXPECT_GE(opened.size(), 3u + (47u - 7u) / 4u);
    ExpectAllTrue(rig.Samples());
  }
}

// A socket path that can never work ends the run at once with 64 and why,
// before the port is opened; one not there yet is waited for.
TEST(RefClock, ASocketPathThatCanNeverWorkIsRefusedAtStart) {
  const std::string tooLong = "/run/" + std::string(103, 's');
  struct Case {
    const char* what;
    std::string path;
    std::function<void(SimPlatform&)> put;
    std::string line;  // "": the feed runs
  };
  const Case cases[] = {
      {"too long", tooLong, [](SimPlatform&) {},
       "quastro: --chrony-sock " + tooLong + ": longer than a socket's address holds (107 bytes)"},
      {"a regular file", "/run/test/file", [](SimPlatform& p) { p.files()["/run/test/file"] = "x"; },
       "quastro: --chrony-sock /run/test/file: is a regular file, not a socket"},
      {"a directory", "/run/test", [](SimPlatform& p) { p.writableDirectories()["/run/test"] = true; },
       "quastro: --chrony-sock /run/test: is a directory, not a socket"},
      {"not there yet", "/run/test/later.sock", [](SimPlatform&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.put(rig.platform);
    rig.platform.requestTerminationAt(30s, SIGTERM);
    rig.platform.setArguments({"--chrony-sock", c.path, "refclock", "1", "9600"});
    Program program{rig.platform};
    TakeCommandLine(program, rig.platform.process().arguments());
    rig.status = RunProgram(program);
    if (c.line.empty()) {
      EXPECT_EQ(rig.status, 128 + SIGTERM);
      EXPECT_FALSE(rig.platform.datagrams().empty());
      continue;
    }
    EXPECT_EQ(rig.status, 64);
    EXPECT_EQ(rig.sink.lines, Lines{c.line});
    EXPECT_TRUE(rig.platform.openedDevices().empty());
  }
}

// The health asked between the first codes says the outputs are not valid
// (the page, read at once then, names the state); the health read between
// the codes says when they are.
TEST(RefClock, NoSamplesWhileTheOutputsAreNotValid) {
  Rig rig(ReceiverConfig{.zoneHours = -5, .state = sim::SyncState::kPowerUp});
  bool changed = false;
  rig.changes = [&](MonoTime t) {
    if (t >= 90s && !changed) rig.model.setState(sim::SyncState::kLocked, t);
    changed = changed || t >= 90s;
  };
  rig.Run(200s);
  EXPECT_EQ(rig.SamplesBetween(0s, 90s), 0u);
  EXPECT_GE(rig.SamplesBetween(90s, 200s), 95u) << "valid within a health sample of the change";
  ExpectAllTrue(rig.Samples());
  EXPECT_EQ(rig.LinesWith("receiver's outputs are not valid (Outputs Invalid): no samples until they are"),
            1u);
  EXPECT_EQ(rig.LinesWith("receiver's outputs are valid again (locked, FFOM 0): samples go on"), 1u);
  EXPECT_EQ(rig.Sent(":syst:stat?"), 1u);
  EXPECT_EQ(rig.model.zoneText(), "-5,+0");
}

// The page is read once; the health between the codes costs no second: the
// time code is never stopped for it.
TEST(RefClock, TheStatusPageIsReadOnceAndTheHealthCostsNoSecond) {
  Rig rig;
  rig.Run(25min);
  EXPECT_EQ(rig.Sent(":syst:stat?"), 1u);
  EXPECT_EQ(rig.Sent(":ptim:tcod:cont 1"), 1u);
  EXPECT_GE(rig.Sent(":sync:ffom?"), 25u * 6 - 2) << "a health sample every 10 s";
  EXPECT_GE(rig.Samples().size(), 25u * 60 - 10);
  ExpectAllTrue(rig.Samples());
}

// What the steady feed costs in wakes: for each code its first bytes one by
// one (the on-time edge), then its rest with what follows it (the 58503A's
// prompt) or the line feed after it; a health round every 10 s about one
// wake a query.
TEST(RefClock, TheSteadyFeedWakesForLinesNotBytes) {
  struct Case {
    const char* label;
    ReceiverConfig config;
    double mostAfterFirstBytes;  // wakes a second beyond the first bytes'
  };
  ReceiverConfig family = sim::ConfigFor(sim::ReceiverKind::k58503A);
  family.zoneHours = -5;
  const Case cases[] = {
      {"Z3816A, its 17-position code", {.zoneHours = -5}, 2 + 1.5},
      {"58503A, its T2 code and the prompt after it", family, 1 + 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(c.config);
    std::optional<std::pair<MonoTime, int>> from, to;
    rig.changes = [&](MonoTime t) {
      if (!from && t >= 30s) from = {t, rig.platform.waits()};
      if (!to && t >= 90s) to = {t, rig.platform.waits()};
    };
    rig.Run(100s);
    ASSERT_TRUE(from && to);
    const double seconds = std::chrono::duration<double>(to->first - from->first).count();
    const double wakes = (to->second - from->second) / seconds;
    EXPECT_GE(rig.SamplesBetween(from->first, to->first), 58u);
    EXPECT_LE(wakes, static_cast<double>(kLineStartBytes) + c.mostAfterFirstBytes)
        << wakes << " wakes a second";
  }
}

TEST(RefClock, AnHourlySummary) {
  Rig rig;
  rig.Run(61min);
  EXPECT_EQ(rig.LinesWith("last hour: "), 1u);
  EXPECT_EQ(rig.LinesWith("silences"), 1u);
}

TEST(RefClock, ChronyNotListeningIsSaidOnceAndTriedEachSecond) {
  Rig rig;
  rig.platform.setSendResult([](SimPlatform& p, const std::string&) {
    if (p.now() < 20s) return ENOENT;
    if (p.now() < 40s) return ECONNREFUSED;
    return 0;
  });
  rig.Run(60s);
  EXPECT_EQ(rig.LinesWith("chrony does not listen at /run/test/q.sock"), 1u);
  EXPECT_EQ(rig.LinesWith("chrony listens at /run/test/q.sock"), 1u);
  std::size_t tries = 0;
  for (const auto& d : rig.platform.datagrams()) tries += d.at >= 10s && d.at < 40s;
  EXPECT_GE(tries, 29u);
  EXPECT_GE(rig.SamplesBetween(40s, 60s), 19u);
}

TEST(RefClock, ATerminationInEachPhaseGivesTheZoneBackWithTheTimeCodeOff) {
  struct Case {
    const char* label;
    MonoTime stop;
    std::function<void(Rig&)> arrange;
  };
  const Case cases[] = {
      {"finding the receiver", 100ms, [](Rig&) {}},
      {"setting it up", 1200ms, [](Rig&) {}},
      {"reading the status page", 2s, [](Rig&) {}},
      {"before the first sample", 4s, [](Rig&) {}},
      {"feeding chrony", 30s, [](Rig&) {}},
      {"waiting for a silent receiver", 40s,
       [](Rig& r) { r.model.setFault(Fault::kSilent, 20s); }},
      {"while the outputs are not valid", 30s,
       [](Rig& r) { r.model.setSynchronization("Holdover"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    c.arrange(rig);
    rig.Run(c.stop);
    EXPECT_EQ(rig.status, 128 + SIGTERM);
    EXPECT_EQ(rig.model.zoneText(), "-5,+0");
    EXPECT_FALSE(rig.model.timeCodeOn());
  }
}

TEST(RefClock, WhatKeepsThePortFromItsBestTimingIsSaidOnce) {
  Rig rig;
  rig.platform.setOpenNote("/dev/ttyS0: the adapter holds received bytes for up to 16 ms");
  rig.Run(20s);
  EXPECT_EQ(rig.LinesWith("the adapter holds received bytes for up to 16 ms"), 1u);
  EXPECT_GE(rig.Samples().size(), 10u);
}

TEST(RefClock, ThePortAndRateAreReadAsAutosetReadsThem) {
  struct Case {
    std::vector<std::string> arguments;
    std::string failure;
  };
  const Case cases[] = {
      {{"refclock", "3", "9600"}, "Comm Port out of range of {1,2}"},
      {{"refclock", "1", "9601"}, "Illegal baud rate specified"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.platform.setArguments(c.arguments);
    Program program{rig.platform};
    TakeCommandLine(program, rig.platform.process().arguments());
    EXPECT_EQ(RunProgram(program), 1);
    EXPECT_TRUE(rig.platform.datagrams().empty());
    if (!rig.sink.line.empty()) rig.sink.endLine();
    EXPECT_EQ(rig.LinesWith(c.failure), 1u);
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// A keeper that starts with chrony waits as little as it can for its first
// sample, whatever the model, for a receiver that is already sending: the
// receiver's zone, the time code, the validity asked between its first
// codes, and the row of codes the rules want. The status page is read
// between codes after the first sample: a watcher that asked for it before
// has it (its rows, no time code among them) within kPageWithin of the
// start, and the samples go on after it.
TEST(RefClock, TheFirstSampleReachesChronyWithinFourSeconds) {
  // The first sample, and the page a watcher waits for, at the latest.
  constexpr MonoTime kFirstWithin = 4s;
  constexpr MonoTime kPageWithin = 6s;
  struct Case {
    sim::ReceiverKind kind;
    std::vector<std::string> line;  // the rate and frame refclock is given
  };
  const Case cases[] = {
      {sim::ReceiverKind::kZ3816A, {"9600"}},
      {sim::ReceiverKind::k58503A, {"9600"}},
      {sim::ReceiverKind::kZ3801A, {"19200", "7O1"}},
  };
  const std::string path = "/run/test/keeper.sock";
  for (const Case& c : cases) {
    const char* name = sim::FactsOf(c.kind).name;
    SCOPED_TRACE(name);
    ReceiverConfig config = sim::ConfigFor(c.kind);
    config.zoneHours = -5;
    Rig rig(config);
    StreamId watcher = kNoStream;
    std::string got;
    bool asked = false;
    std::optional<MonoTime> pageAt;
    rig.changes = [&](MonoTime t) {
      if (watcher == kNoStream && t >= 500ms) watcher = rig.platform.streams().connect(path).id;
      if (watcher == kNoStream) return;
      if (!asked && t >= 1s) {
        std::size_t sent = 0;
        rig.platform.streams().send(watcher, "{\"class\":\"PAGE\"}\n", sent);
        asked = true;
      }
      rig.platform.streams().receive(watcher, got);
      if (!pageAt && got.find("Receiver Status") != std::string::npos) pageAt = t;
    };
    rig.RunAt(30s, c.line, {"--serve", path});
    const std::vector<Sample> samples = rig.Samples();
    ASSERT_FALSE(samples.empty());
    const double first = std::chrono::duration<double>(samples.front().at).count();
    ASSERT_TRUE(pageAt.has_value());
    std::printf("%s: first sample after %.3f s, the page with a watcher after %.3f s\n", name,
                first, std::chrono::duration<double>(*pageAt).count());
    EXPECT_LT(samples.front().at, kFirstWithin) << first;
    EXPECT_LT(*pageAt, kPageWithin);
    for (const Sample& s : samples) EXPECT_NEAR(s.sample.offset, -0.050, kTolerance);
    // Validity asked before the first sample: the queries that decide it alone.
    const auto firstSampleAt = samples.front().at;
    std::vector<std::string> before;
    for (const auto& [at, command] : rig.model.receivedAt())
      if (at < firstSampleAt && command.rfind(":sync:", 0) == 0) before.push_back(command);
    EXPECT_EQ(before, Lines{":sync:ffom?"});
    EXPECT_EQ(rig.Sent(":syst:stat?"), 1u);
    EXPECT_EQ(rig.Sent(":ptim:tcod:cont 1"), c.kind == sim::ReceiverKind::kZ3801A ? 0u : 1u);
    // The page costs a code or two and a new row: samples again by 10 s.
    EXPECT_GE(rig.SamplesBetween(10s, 30s), 19u);
    // The PAGE holds the page's rows alone.
    const std::size_t at = got.rfind("{\"class\":\"PAGE\"");
    ASSERT_NE(at, std::string::npos);
    const auto members = ReadJsonObject(got.substr(at, got.find('\n', at) - at));
    ASSERT_TRUE(members.has_value());
    const JsonValue* rows = FindMember(*members, "rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->strings.size(), 23u);
    EXPECT_NE(rows->strings.front().find("Receiver Status"), std::string::npos);
    for (const std::string& row : rows->strings) {
      EXPECT_EQ(row.find("scpi"), std::string::npos) << row;
      EXPECT_EQ(RecogniseTimeCode(row).wellFormed && RecogniseTimeCode(row).form != CodeForm::kNone,
                false)
          << row;
    }
  }
}

// Wherever in the second the keeper starts, its first sample is the fourth
// code after a set-up of about 0.25 s: never later than a second, the set-up
// and three seconds more.
TEST(RefClock, TheFirstSampleAtEveryPhaseOfTheSecond) {
  // The latest first sample at the worst phase: the set-up just misses a second.
  constexpr MonoTime kFirstWithinAnyPhase = 4300ms;
  constexpr int kPhases = 20;
  double worst = 0;
  for (int i = 0; i < kPhases; ++i) {
    Rig rig;
    rig.platform.setTrueUtcAtStart(StartUtc() + std::chrono::milliseconds(1000 * i / kPhases));
    rig.Run(12s);
    const std::vector<Sample> samples = rig.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_LT(samples.front().at, kFirstWithinAnyPhase) << i;
    worst = std::max(worst, std::chrono::duration<double>(samples.front().at).count());
  }
  std::printf("the first sample after %.3f s at the worst of %d phases\n", worst, kPhases);
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// The keeper's watchers get VERSION, a TIME object each second and the
// health every 10 s; a PAGE request is answered from the page read at
// start; the health goes to the history and the metrics file. A holdover
// shows in all of them within 20 s.
TEST(Keeper, ServesWatchersAndKeepsTheHistoryAndTheMetrics) {
  Rig rig;
  test::MemoryFileStore store;
  const std::string path = "/run/test/keeper.sock";
  StreamId watcher = kNoStream;
  std::string got;
  bool asked = false, holdover = false;
  rig.platform.streams().setBufferSize(1 << 20);
  rig.changes = [&](MonoTime t) {
    if (watcher == kNoStream && t >= 5s) watcher = rig.platform.streams().connect(path).id;
    if (watcher != kNoStream) rig.platform.streams().receive(watcher, got);
    if (!asked && t >= 30s && watcher != kNoStream) {
      std::size_t sent = 0;
      rig.platform.streams().send(watcher, "{\"class\":\"PAGE\"}\n", sent);
      asked = true;
    }
    if (!holdover && t >= 40s) {
      rig.model.setState(sim::SyncState::kHoldover, t);
      holdover = true;
    }
  };
  rig.Run(80s, {"--serve", path, "--history-dir", "/var/h", "--metrics-dir", "/var/m"}, &store);
  ASSERT_NE(watcher, kNoStream);
  std::vector<std::string> objects;
  for (std::size_t from = 0, end; (end = got.find('\n', from)) != std::string::npos; from = end + 1)
    objects.push_back(got.substr(from, end - from));
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects[0].rfind("{\"class\":\"VERSION\"", 0), 0u) << objects[0];
  auto count = [&](const std::string& text) {
    return std::count_if(objects.begin(), objects.end(),
                         [&](const std::string& o) { return o.find(text) != std::string::npos; });
  };
  EXPECT_GE(count("\"class\":\"TIME\",\"time\":\"") , 70);
  EXPECT_GE(count("\"verdict\":\"accepted\""), 65);
  EXPECT_GE(count("\"class\":\"HEALTH\""), 6);
  EXPECT_GE(count("\"state\":\"holdover\""), 2) << "a holdover within 20 s";
  EXPECT_EQ(count("\"class\":\"PAGE\""), 1);
  EXPECT_EQ(count("Receiver Status"), 1) << "the page's rows";
  EXPECT_EQ(rig.Sent(":syst:stat?"), 1u) << "the page kept is fresh enough";

  // The history: one file for the day, its header, a line for each sample.
  ASSERT_EQ(store.files.size() , 1u);
  const std::string& csv = store.files.begin()->second;
  EXPECT_EQ(csv.rfind(std::string(kHistoryHeader) + "\n", 0), 0u);
  EXPECT_GE(std::count(csv.begin(), csv.end(), '\n'), 8);
  EXPECT_NE(csv.find(",holdover,"), std::string::npos);
  const auto metrics = rig.platform.files().find("/var/m/quastro.prom");
  ASSERT_NE(metrics, rig.platform.files().end());
  EXPECT_NE(metrics->second.find("quastro_ffom{device=\"/dev/ttyS0\"} 2"), std::string::npos)
      << metrics->second;
}

// A history or metrics file that cannot be written is said once, with why
// (the reason the platform gives: here the refusals of the rule of the
// files quastro writes), not at every sample; again only when the reason
// changes; and "written again" once when a write succeeds after it. The
// feed goes on meanwhile.
TEST(Keeper, AFileNotWrittenIsSaidOnceWithWhyAndWrittenAgainWhenItIs) {
  Rig rig;
  test::MemoryFileStore store;
  const std::string linked = "/var/m/quastro.prom is a link in a folder other users may write";
  const std::string owned = "/var/h/quastro-x.csv belongs to another user (uid 1000)";
  int metricsRefused = 0, historyRefused = 0, historyFull = 0;
  rig.platform.setWriteResult([&](const std::string&) -> PlatformError {
    const MonoTime t = rig.platform.now();
    if (t < 15s || t >= 45s) return {};
    ++metricsRefused;
    return {ErrorKind::kPermissionDenied, EPERM, linked};
  });
  store.appendResult = [&](const std::string&) -> PlatformError {
    const MonoTime t = rig.platform.now();
    if (t >= 15s && t < 35s) {
      ++historyRefused;
      return {ErrorKind::kPermissionDenied, EPERM, owned};
    }
    if (t >= 35s && t < 55s) {
      ++historyFull;
      return ErrnoError(ENOSPC);
    }
    return {};
  };
  rig.Run(80s, {"--history-dir", "/var/h", "--metrics-dir", "/var/m"}, &store);
  ASSERT_GE(metricsRefused, 2) << "refused at more than one sample";
  ASSERT_GE(historyRefused, 2);
  ASSERT_GE(historyFull, 2);
  EXPECT_EQ(rig.LinesWith("the metrics file is not written"), 1u);
  EXPECT_EQ(rig.LinesWith("quastro refclock: the metrics file is not written in /var/m (" + linked +
                          "): the feed goes on"),
            1u);
  EXPECT_EQ(rig.LinesWith("quastro refclock: the metrics file is written again in /var/m"), 1u);
  EXPECT_EQ(rig.LinesWith("the history is not written"), 2u) << "once for each reason";
  EXPECT_EQ(rig.LinesWith("quastro refclock: the history is not written (" + owned +
                          "): the feed goes on"),
            1u);
  EXPECT_EQ(rig.LinesWith("quastro refclock: the history is not written (" +
                          std::string(std::strerror(ENOSPC)) + "): the feed goes on"),
            1u);
  EXPECT_EQ(rig.LinesWith("quastro refclock: the history is written again"), 1u);
  // The feed went on: a sample for nearly every second.
  EXPECT_GE(rig.SamplesBetween(20s, 50s), 28u);
  EXPECT_NE(rig.platform.files().find("/var/m/quastro.prom"), rig.platform.files().end());
}

// The keeper's PAGE holds the receiver's rows as it sent them, whatever the
// page's length: no blank rows before them, neither the query's echo nor the
// prompt among them (the keeper asks between two codes, the time code
// running, and a code comes among the rows).
TEST(Keeper, ThePageHoldsTheReceiversRowsAsSent) {
  for (int lines : {11, 23, 27}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    Rig rig(ReceiverConfig{.zoneHours = -5, .statusPageLines = lines});
    const std::string path = "/run/test/keeper.sock";
    StreamId watcher = kNoStream;
    std::string got;
    bool asked = false;
    rig.changes = [&](MonoTime t) {
      if (watcher == kNoStream && t >= 5s) watcher = rig.platform.streams().connect(path).id;
      if (watcher != kNoStream) rig.platform.streams().receive(watcher, got);
      if (!asked && t >= 8s && watcher != kNoStream) {
        std::size_t sent = 0;
        rig.platform.streams().send(watcher, "{\"class\":\"PAGE\"}\n", sent);
        asked = true;
      }
    };
    rig.Run(12s, {"--serve", path});
    const std::size_t at = got.find("{\"class\":\"PAGE\"");
    ASSERT_NE(at, std::string::npos) << got;
    const auto members = ReadJsonObject(got.substr(at, got.find('\n', at) - at));
    ASSERT_TRUE(members.has_value());
    const JsonValue* rows = FindMember(*members, "rows");
    ASSERT_NE(rows, nullptr);
    // The page the receiver sent for the one status query.
    const auto query = std::find_if(rig.model.receivedAt().begin(), rig.model.receivedAt().end(),
                                    [](const auto& l) { return l.second == ":syst:stat?"; });
    ASSERT_NE(query, rig.model.receivedAt().end());
    const auto second =
        std::chrono::floor<std::chrono::seconds>(rig.platform.trueUtc(query->first)).count();
    EXPECT_EQ(rows->strings, sim::PageOfLength(sim::ReceiverStatusPage(second, 0), lines));
  }
}

// ---- the SHM unit ----------------------------------------------------------

// One write of the record, as the steps of the segment show it.
struct ShmWrite {
  MonoTime at;
  std::int64_t countBefore = 0, countAfter = 0;
  std::int64_t clockNs = 0, receiveNs = 0;  // from the seconds and nanoseconds
  std::int64_t clockUs = 0, receiveUs = 0;  // the microseconds fields
  std::int64_t leap = -1, precision = 0, mode = 0;
};

// The writes in `steps`, each checked against mode 1: valid cleared first,
// count incremented before and after the fields (each step of them fenced),
// valid set last, nothing else between.
std::vector<ShmWrite> ShmWrites(const std::vector<SimPlatform::ShmStep>& steps) {
  std::vector<ShmWrite> writes;
  std::size_t i = 0;
  const auto is = [&](ShmField field) {
    return i < steps.size() && !steps[i].fence && steps[i].field == field;
  };
  const auto fence = [&] {
    EXPECT_TRUE(i < steps.size() && steps[i].fence) << "no fence at step " << i;
    ++i;
  };
  std::int64_t lastCount = 0;
  while (i < steps.size()) {
    ShmWrite w;
    w.at = steps[i].at;
    EXPECT_TRUE(is(ShmField::kValid) && steps[i].value == 0) << "a write begins at step " << i;
    ++i;
    fence();
    EXPECT_TRUE(is(ShmField::kCount)) << "count at step " << i;
    if (i < steps.size()) w.countBefore = steps[i++].value;
    fence();
    std::int64_t clockSec = 0, clockNSec = 0, receiveSec = 0, receiveNSec = 0;
    while (i < steps.size() && !steps[i].fence) {
      const SimPlatform::ShmStep& st = steps[i++];
      EXPECT_NE(st.field, ShmField::kValid) << "valid among the fields";
      EXPECT_NE(st.field, ShmField::kCount) << "count among the fields";
      switch (st.field) {
        case ShmField::kMode: w.mode = st.value; break;
        case ShmField::kClockSec: clockSec = st.value; break;
        case ShmField::kClockNSec: clockNSec = st.value; break;
        case ShmField::kClockUSec: w.clockUs = st.value; break;
        case ShmField::kReceiveSec: receiveSec = st.value; break;
        case ShmField::kReceiveNSec: receiveNSec = st.value; break;
        case ShmField::kReceiveUSec: w.receiveUs = st.value; break;
        case ShmField::kLeap: w.leap = st.value; break;
        case ShmField::kPrecision: w.precision = st.value; break;
        default: break;
      }
    }
    w.clockNs = clockSec * 1'000'000'000 + clockNSec;
    w.receiveNs = receiveSec * 1'000'000'000 + receiveNSec;
    EXPECT_EQ(w.clockUs, clockNSec / 1000);
    EXPECT_EQ(w.receiveUs, receiveNSec / 1000);
    fence();
    EXPECT_TRUE(is(ShmField::kCount)) << "count after the fields at step " << i;
    if (i < steps.size()) w.countAfter = steps[i++].value;
    fence();
    EXPECT_TRUE(is(ShmField::kValid) && steps[i].value == 1) << "valid last at step " << i;
    ++i;
    EXPECT_EQ(w.countBefore, lastCount + 1);
    EXPECT_EQ(w.countAfter, w.countBefore + 1);
    lastCount = w.countAfter;
    writes.push_back(w);
  }
  return writes;
}

// Both feeds at once: the segment the keeper made (its own, 0600) carries
// every sample chrony's socket took, the same offset and the same system
// time, in mode 1, with the leap the code announces and the precision.
TEST(RefClock, TheShmUnitCarriesTheSocketsSamplesInModeOne) {
  // A receiver whose T2 code carries the leap flag: a second to be inserted.
  ReceiverConfig config{.zoneHours = -5, .leapPending = '+'};
  config.model = sim::ReceiverKind::k58503A;
  Rig rig(config);
  rig.Run(40s, {"--shm", "0"});
  EXPECT_EQ(rig.LinesWith("samples to /run/test/q.sock and SHM unit 0 (key 0x4e545030)"), 1u);
  EXPECT_EQ(rig.LinesWith("SHM unit 0 (key 0x4e545030) made, owner quastro:1000, mode 0600"), 1u);
  SimPlatform::SimShmSegment* segment = rig.platform.shmSegment(0);
  ASSERT_NE(segment, nullptr);
  EXPECT_TRUE(segment->created);
  EXPECT_EQ(segment->ids.mode, 0600u);
  EXPECT_EQ(segment->attaches, 1);
  const std::vector<Sample> sock = rig.Samples();
  const std::vector<ShmWrite> shm = ShmWrites(segment->steps);
  ASSERT_GE(sock.size(), 25u);
  ASSERT_EQ(shm.size(), sock.size());
  for (std::size_t i = 0; i < sock.size(); ++i) {
    EXPECT_EQ(shm[i].at, sock[i].at);
    EXPECT_EQ(shm[i].mode, 1);
    EXPECT_EQ(shm[i].precision, kShmPrecision);
    EXPECT_EQ(shm[i].leap, 1);
    EXPECT_EQ(sock[i].sample.leap, 1);
    EXPECT_EQ(shm[i].receiveNs, sock[i].sample.systemTime.count());
    // The offset as the readers count it, from the nanoseconds.
    const double offset = static_cast<double>(shm[i].clockNs - shm[i].receiveNs) * 1e-9;
    EXPECT_NEAR(offset, sock[i].sample.offset, 1e-9);
    EXPECT_NEAR(offset, -0.050, kTolerance);
  }
}

// --shm alone: no datagram, every sample in the segment, the summary counts them.
TEST(RefClock, TheShmUnitAloneSendsNoDatagram) {
  Rig rig;
  rig.Run(61min, {"--shm", "1"}, nullptr, false);
  EXPECT_TRUE(rig.platform.datagrams().empty());
  EXPECT_EQ(rig.LinesWith("9600 BPS; samples to SHM unit 1 (key 0x4e545031)"), 1u);
  SimPlatform::SimShmSegment* segment = rig.platform.shmSegment(1);
  ASSERT_NE(segment, nullptr);
  const std::vector<ShmWrite> shm = ShmWrites(segment->steps);
  EXPECT_GE(shm.size(), 3500u);
  for (const ShmWrite& w : shm) EXPECT_EQ(w.leap, 0);
  EXPECT_EQ(rig.LinesWith("last hour: "), 1u);
  EXPECT_EQ(rig.LinesWith("not written"), 0u);
  EXPECT_EQ(rig.LinesWith("chrony"), 0u);
}

// A time daemon made the segment first, as root with mode 0600: the keeper
// may not write it, says so once with the fix and writes nothing, trying
// each second; once it may (the segment given to it), samples go on.
TEST(RefClock, ASegmentTheKeeperMayNotWriteIsSaidWithItsFix) {
  Rig rig;
  rig.platform.setShmSegment(0, {0, 0, 0, 0, 0600, ShmRecordSize(), "root", "root"});
  rig.platform.setStreamActor([](SimPlatform& p) {
    if (p.now() >= 30s) p.shmSegment(0)->ids.uid = 1000;
  });
  rig.Run(50s, {"--shm", "0"}, nullptr, false);
  EXPECT_EQ(rig.LinesWith("SHM unit 0 (key 0x4e545030), owner root:root, mode 0600, may not be "
                          "written by quastro: the time daemon made it first"),
            1u);
  EXPECT_EQ(rig.LinesWith("start quastro before the time daemon: ipcrm -M 0x4e545030"), 1u);
  EXPECT_EQ(rig.LinesWith("SHM unit 0 (key 0x4e545030) may be written now: samples go on"), 1u);
  SimPlatform::SimShmSegment* segment = rig.platform.shmSegment(0);
  ASSERT_NE(segment, nullptr);
  EXPECT_FALSE(segment->created);
  const std::vector<ShmWrite> shm = ShmWrites(segment->steps);
  ASSERT_GE(shm.size(), 15u);
  EXPECT_GE(shm.front().at, 30s);
  EXPECT_LT(shm.front().at, 32s);
  // Tried at each sample meanwhile.
  EXPECT_GE(rig.platform.shmAttachCalls(), 15);
}

// ntpd's units 2 and up are every user's (0666): written, and said.
TEST(RefClock, ASegmentEveryUserMayWriteIsSaid) {
  Rig rig;
  rig.platform.setShmSegment(2, {0, 0, 0, 0, 0666, ShmRecordSize(), "root", "root"});
  rig.Run(20s, {"--shm", "2"}, nullptr, false);
  EXPECT_EQ(rig.LinesWith("SHM unit 2 (key 0x4e545032), owner root:root, mode 0666, may be "
                          "written by every user: any user could steer the clock"),
            1u);
  EXPECT_GE(ShmWrites(rig.platform.shmSegment(2)->steps).size(), 10u);
}

// On Windows: no shared memory, said at start.
TEST(RefClock, OnWindowsTheShmUnitIsRefused) {
  Rig rig;
  rig.platform.setConventions(kWindowsConventions);
  rig.Run(10s, {"--shm", "0"}, nullptr, false);
  EXPECT_EQ(rig.status, 64);
  EXPECT_EQ(rig.LinesWith("refclock --shm writes a System V shared-memory segment, which this "
                          "system does not have"),
            1u);
  EXPECT_EQ(rig.platform.shmAttachCalls(), 0);
}

}  // namespace
}  // namespace quastro

#include "app/command_line.h"
#include "app/watch_client.h"
#include "serve/watcher_server.h"

namespace quastro {
namespace {

// A keeper whose receiver is missing, silent or held is not deaf: a watcher
// that connects during a back-off gets VERSION and KEEPER (the port's
// state and cause) within 1 s of virtual time, and status, beside 32 idle
// connections of its own user, names the cause at once and ends with 1;
// with a receiver that feeds, it ends with 0.
TEST(Keeper, TellsItsOwnStateWhateverTheReceiverDoes) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    const char* port;  // KEEPER's port
    const char* why;   // in KEEPER's why ("" for null)
    int status;        // of quastro status
  };
  const Case cases[] = {
      {"the device missing", [](Rig& r) { r.model.unplug(0s); }, "absent", "no such device", 1},
      {"the receiver silent", [](Rig& r) { r.model.setFault(Fault::kSilent, 0s); }, "silent",
       "the receiver does not answer", 1},
      {"the port held", [](Rig& r) { r.platform.setPortProblem(1, OpenFailure::kLocked, kForever, "4242"); },
       "held", "in use by another program (pid 4242)", 1},
      {"the port not allowed",
       [](Rig& r) { r.platform.setPortProblem(1, OpenFailure::kPermissionDenied, kForever); },
       "not_allowed", "permission denied; add your user to the dialout group", 1},
      {"the device lost while open", [](Rig& r) { r.model.unplug(10s); }, "lost",
       "the device went away (opened again when it is back)", 1},
      {"the receiver feeding", [](Rig&) {}, "open", "", 0},
  };
  constexpr MonoTime kConnect = 30s, kIdle = 31500ms, kStatus = 32s;
  const std::string path = "/run/test/keeper.sock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.arrange(rig);
    SimPlatform& p = rig.platform;
    // 32 connections that send and read nothing, all of one user.
    p.streams().at(kIdle, [&] {
      p.streams().setUser(1000);
      for (int i = 0; i < 32; ++i) p.streams().connect(path);
    });
    StreamId watcher = kNoStream;
    p.streams().at(kConnect, [&] {
      p.streams().setUser(2000);
      watcher = p.streams().connect(path).id;
    });
    std::string heard;
    p.streams().at(kConnect + 1s, [&] { p.streams().receive(watcher, heard); });
    int status = -1;
    MonoTime took{-1};
    std::string out, err;
    p.streams().at(kStatus, [&] {
      p.streams().setUser(1000);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      status = RunWatchClient(p, ParseCommandLine({"status", path}));
      took = p.now() - kStatus;
      out = testing::internal::GetCapturedStdout();
      err = testing::internal::GetCapturedStderr();
    });
    rig.Run(40s, {"--serve", path});
    EXPECT_EQ(rig.status, 128 + SIGTERM);

    ASSERT_NE(heard.find('\n'), std::string::npos) << heard;
    EXPECT_EQ(heard.rfind("{\"class\":\"VERSION\"", 0), 0u) << heard;
    const std::size_t keeper = heard.find("{\"class\":\"KEEPER\",\"device\":\"/dev/ttyS0\",\"port\":\"" +
                                          std::string(c.port) + "\"");
    ASSERT_NE(keeper, std::string::npos) << heard;
    const std::string object = heard.substr(keeper, heard.find('\n', keeper) - keeper);
    const std::string why = *c.why ? JsonString(c.why) : "null";
    EXPECT_NE(object.find("\"why\":" + why + ","), std::string::npos) << object;
    if (c.status == 0) {
      EXPECT_NE(object.find("\"chrony\":\"listening\""), std::string::npos) << object;
      EXPECT_EQ(object.find("\"samples_sent\":0,"), std::string::npos) << object;
    } else if (c.port != std::string("lost")) {
      EXPECT_NE(object.find("\"samples_sent\":0,"), std::string::npos) << object;
    }

    EXPECT_EQ(status, c.status) << out << err;
    EXPECT_LT(took, 1s);
    const std::string shown = c.port == std::string("not_allowed") ? "not allowed" : c.port;
    EXPECT_NE(out.find("Receiver port       /dev/ttyS0 " + shown + " for "), std::string::npos) << out;
    if (c.status != 0) {
      EXPECT_NE(err.find("the keeper runs without its receiver: /dev/ttyS0 " + shown + " for "),
                std::string::npos)
          << err;
      EXPECT_NE(err.find(std::string(" s: ") + c.why + "\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// chronyd stopped and started again: its socket gone for 20 s, then back.
// The keeper says once that chrony does not listen and once that it does
// again, serves its watcher and writes its history all the while, and the
// first code after the socket's return reaches chrony within 2 s.
TEST(Keeper, OutlivesChronyAndReachesItsSocketWithinTwoSecondsOfItsReturn) {
  Rig rig;
  test::MemoryFileStore store;
  const std::string path = "/run/test/keeper.sock";
  rig.platform.setSendResult([](SimPlatform& p, const std::string&) {
    return p.now() >= 30s && p.now() < 50s ? ENOENT : 0;
  });
  StreamId watcher = kNoStream;
  std::string got;
  std::size_t timesAtLoss = 0, timesAtReturn = 0, historyAtLoss = 0, historyAtReturn = 0;
  rig.platform.streams().setBufferSize(1 << 20);
  auto times = [&] {
    std::size_t n = 0;
    for (std::size_t at = got.find("\"class\":\"TIME\""); at != std::string::npos;
         at = got.find("\"class\":\"TIME\"", at + 1))
      ++n;
    return n;
  };
  auto history = [&] {
    std::size_t n = 0;
    for (const auto& [name, csv] : store.files) n += std::count(csv.begin(), csv.end(), '\n');
    return n;
  };
  rig.changes = [&](MonoTime t) {
    if (watcher == kNoStream && t >= 5s) watcher = rig.platform.streams().connect(path).id;
    if (watcher != kNoStream) rig.platform.streams().receive(watcher, got);
    if (t < 30s) timesAtLoss = times(), historyAtLoss = history();
    if (t < 50s) timesAtReturn = times(), historyAtReturn = history();
  };
  rig.Run(80s, {"--serve", path, "--history-dir", "/var/h"}, &store);
  ASSERT_NE(watcher, kNoStream);

  EXPECT_EQ(rig.LinesWith("chrony does not listen at /run/test/q.sock (No such file or directory)"), 1u);
  EXPECT_EQ(rig.LinesWith("chrony listens at /run/test/q.sock: samples go on"), 1u);
  EXPECT_EQ(rig.LinesWith("may not send"), 0u);
  EXPECT_GE(timesAtReturn - timesAtLoss, 18u) << "the watcher is served while chrony is gone";
  EXPECT_GE(historyAtReturn - historyAtLoss, 1u) << "the history is written while chrony is gone";
  std::size_t tries = 0;
  for (const auto& d : rig.platform.datagrams()) tries += d.at >= 30s && d.at < 50s;
  EXPECT_GE(tries, 19u) << "a sample tried each second";
  const std::vector<Sample> samples = rig.Samples();
  const auto back = std::find_if(samples.begin(), samples.end(),
                                 [](const Sample& s) { return s.at >= 50s; });
  ASSERT_NE(back, samples.end());
  EXPECT_LT(back->at, 52s) << std::chrono::duration<double>(back->at).count();
  EXPECT_GE(rig.SamplesBetween(50s, 80s), 28u);
  EXPECT_EQ(rig.SamplesBetween(30s, 50s), 0u);
  ExpectAllTrue(samples);
}

// The keeper starts while chrony is not there: it serves and records, and
// its first sample reaches the socket within 2 s of its making.
TEST(Keeper, StartsWithoutChronyAndFeedsItOnceItIsThere) {
  Rig rig;
  test::MemoryFileStore store;
  rig.platform.setSendResult(
      [](SimPlatform& p, const std::string&) { return p.now() < 40s ? ENOENT : 0; });
  rig.Run(60s, {"--serve", "/run/test/keeper.sock", "--history-dir", "/var/h"}, &store);
  EXPECT_EQ(rig.LinesWith("chrony does not listen at /run/test/q.sock"), 1u);
  EXPECT_EQ(rig.LinesWith("chrony listens at /run/test/q.sock"), 1u);
  EXPECT_FALSE(store.files.empty()) << "the history is written without chrony";
  const std::vector<Sample> samples = rig.Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_GE(samples.front().at, 40s);
  EXPECT_LT(samples.front().at, 42s) << std::chrono::duration<double>(samples.front().at).count();
}

// chronyd makes its socket anew, root's and 0755, and the package's drop-in
// gives its group again a moment later: a refusal that short is not said
// (at the start, nor after a loss, nor after a restart too quick for any
// sample to miss the socket); one that lasts kDeniedPatience samples is,
// once, and the socket's return after it.
TEST(RefClock, ASocketThatRefusesIsSaidOnlyOnceItKeepsRefusing) {
  Rig rig;
  rig.platform.setSendResult([](SimPlatform& p, const std::string&) {
    const MonoTime t = p.now();
    if (t < 20s && p.datagrams().size() < 2) return EACCES;  // two samples before the group is given
    if (t >= 20s && t < 30s) return ENOENT;       // chronyd stopped
    if (t >= 30s && t < 31500ms) return EACCES;   // started again, its group not given yet
    if (t >= 40s && t < 60s) return EACCES;       // started by hand: no group given
    if (t >= 70s && t < 70900ms) return EACCES;   // restarted between two samples
    return 0;
  });
  rig.Run(90s);
  auto refused = [&](MonoTime from, MonoTime to) {
    std::size_t n = 0;
    for (const auto& d : rig.platform.datagrams()) n += d.at >= from && d.at < to && d.result != 0;
    return n;
  };
  // Each short refusal refused a sample, each long one many.
  EXPECT_EQ(refused(0s, 20s), 2u);
  EXPECT_GE(refused(30s, 31500ms), 1u);
  EXPECT_GE(refused(70s, 70900ms), 1u);
  EXPECT_GE(refused(40s, 60s), 19u);
  EXPECT_EQ(rig.LinesWith("chrony does not listen at /run/test/q.sock"), 1u);
  EXPECT_EQ(rig.LinesWith("may not send to /run/test/q.sock (Permission denied): give this user "
                          "write access to the socket"),
            1u);
  EXPECT_EQ(rig.LinesWith("chrony listens at /run/test/q.sock: samples go on"), 2u);
  EXPECT_GE(rig.SamplesBetween(60s, 62s), 1u);
  EXPECT_GE(rig.SamplesBetween(71s, 90s), 18u);
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// The health history on an exact grid: each sample is stamped with a UTC
// second that is a multiple of --health-every, its 1PPS time interval asked
// first and in that very second, the file opened by the mark of the
// keeper's start. At 9600 Bd every grid second gets its sample; at 1200 Bd,
// where a round spills over several gaps, the grid stays and no sample
// leaves it (a grid second whose round could not be asked is a gap).
TEST(Keeper, HealthSamplesFallOnTheGridWithTheirTimeIntervalAskedInTheirSecond) {
  struct Case {
    int baud;
    const char* every;
    long long seconds;
    std::size_t leastSamples;
  };
  for (const Case& c : {Case{9600, "10s", 10, 10}, Case{1200, "10s", 10, 8}, Case{9600, "30s", 30, 3}}) {
    SCOPED_TRACE(std::to_string(c.baud) + " Bd, every " + c.every);
    ReceiverConfig config{.zoneHours = -5};
    config.line.baud = c.baud;
    Rig rig(config);
    test::MemoryFileStore store;
    rig.RunAt(130s, {std::to_string(c.baud)}, {"--history-dir", "/var/h", "--health-every", c.every},
              &store);
    ASSERT_EQ(store.files.size(), 1u);
    std::istringstream csv(store.files.begin()->second);
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, kHistoryHeader);
    std::getline(csv, line);
    EXPECT_EQ(line.rfind("# keeper started ", 0), 0u) << line;
    // The times the time interval was asked, as true UTC seconds.
    std::vector<long long> asked;
    for (const auto& [at, command] : rig.model.receivedAt())
      if (command == ":sync:tint?")
        asked.push_back(std::chrono::floor<std::chrono::seconds>(rig.platform.trueUtc(at)).count());
    std::vector<long long> stamped;
    while (std::getline(csv, line)) {
      const std::optional<ReceiverHealth> sample = ParseSampleLine(line);
      ASSERT_TRUE(sample.has_value()) << line;
      stamped.push_back(sample->time.time_since_epoch().count());
    }
    EXPECT_GE(stamped.size(), c.leastSamples);
    for (std::size_t i = 0; i < stamped.size(); ++i) {
      EXPECT_EQ(stamped[i] % c.seconds, 0) << stamped[i];
      EXPECT_NE(std::find(asked.begin(), asked.end(), stamped[i]), asked.end())
          << "the time interval of " << stamped[i] << " was asked in another second";
      if (i > 0 && c.baud == 9600) {
        EXPECT_EQ(stamped[i] - stamped[i - 1], c.seconds);
      }
    }
  }
}

}  // namespace
}  // namespace quastro
