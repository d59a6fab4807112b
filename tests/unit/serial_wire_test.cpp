// SPDX-License-Identifier: BSD-2-Clause
// The wire between the computer and the receiver: pacing, rates that do not
// match, noise, pauses and the adapter pulled out, through the receiver model
// on the simulated platform (virtual time), and directly where the exact
// instants of single bytes matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sim/receiver_model.h"
#include "support/receiver_rig.h"
#include "support/sim_platform.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

// ---- pacing ----------------------------------------------------------------------

TEST(SerialWire, FirstByteArrivesOneCharacterTimeAfterTheBoundary) {
  for (LineSettings line : {LineSettings{9600, 'N', 8, 1}, LineSettings{19200, 'N', 8, 1},
                            LineSettings{1200, 'E', 7, 1}, LineSettings{2400, 'N', 7, 2}}) {
    ReceiverConfig config;
    config.line = line;
    SimPlatform clock;  // only its true time: the model is driven directly
    ReceiverModel model(config, [&](MonoTime t) { return clock.trueUtc(t); });
    const MonoTime character(line.characterNanos());
    model.opened(line, 0ns);
    model.fromComputer(":ptim:tcod:cont 1\r\n", 300ms);
    // Every byte that reaches the computer, with its instant.
    std::vector<std::pair<MonoTime, std::string>> arrivals;
    for (MonoTime t = 0ns; t < 3500ms;) {
      MonoTime next = model.nextArrival(t);
      ASSERT_GT(next, t);
      ASSERT_NE(next, kNever);
      t = next;
      std::string bytes = model.toComputer(t, 4096);
      if (!bytes.empty()) arrivals.emplace_back(t, bytes);
    }
    for (MonoTime boundary : {1s, 2s, 3s}) {
      auto first = std::find_if(arrivals.begin(), arrivals.end(),
                                [&](const auto& a) { return a.first > boundary; });
      ASSERT_NE(first, arrivals.end());
      EXPECT_EQ(first->first, boundary + character) << line.baud << line.frameText();
      EXPECT_EQ(first->second, std::string(1, '\x02')) << "the year's first digit, 2";
    }
    // Stopped and quiet, nothing is on its way: the platform may sleep.
    model.fromComputer(":ptim:tcod:cont 0\r\n", 3500ms);
    MonoTime t = 3500ms;
    while (model.nextArrival(t) != kNever) {
      t = model.nextArrival(t);
      model.toComputer(t, 4096);
      ASSERT_LT(t, 6s);
    }
  }
}

TEST(SerialWire, WhatArrivedWhileClosedIsNotDelivered) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  rig.waitFor(2500ms);
  CloseAllChannels(rig.session);
  rig.waitFor(3s);
  rig.open(kOptions9600);
  EXPECT_EQ(BytesWaiting(rig.session), 0u);
  rig.session.pendingInput.clear();
  std::string line = ReadReply(rig.session).shown();
  EXPECT_TRUE(IsTimeCode(line));
  EXPECT_EQ(TimeCodeSeconds(line), UtcSecondsNow(rig.platform) + 18);
}

// ---- rates that do not match -----------------------------------------------------

TEST(SerialWire, MismatchIsGarbageBothWaysAndQueuesAFramingError) {
  struct Case {
    long baud;
    char parity;
    int dataBits, stopBits;
    double ratio;  // computer characters per model character
  } cases[] = {{19200, 'N', 8, 1, 2.0},
               {4800, 'N', 8, 1, 0.5},
               {9600, 'E', 7, 1, 1.0},
               {9600, 'N', 8, 2, 10.0 / 11.0}};
  for (const Case& c : cases) {
    Rig rig;
    rig.send({":ptim:tcod:cont 1"}, 1);
    rig.open(Options(c.baud, c.parity, c.dataBits, c.stopBits));
    EXPECT_EQ(rig.send({"*idn?"}, 1), (Lines{"Time Out"})) << c.baud;
    // Ten seconds of time codes (19 bytes each) seen at the wrong setting.
    std::string seen;
    const MonoTime end = rig.platform.now() + 10s;
    while (rig.platform.now() < end) {
      WaitUntil(rig.platform, end, kWakeOnSerial);
      seen += ReadWaiting(rig.session);
    }
    const double expected = 10 * 19 * c.ratio;
    EXPECT_NEAR(static_cast<double>(seen.size()), expected, expected * 0.1 + 2) << c.baud;
    for (char b : seen) ASSERT_GE(static_cast<unsigned char>(b), 0x80u);
    // Back at the right setting (between two time codes): the line was
    // thrown away and the error shows.
    rig.waitFor(1500ms - rig.platform.now() % 1s);
    rig.open(kOptions9600);
    rig.session.pendingInput.clear();
    EXPECT_EQ(rig.send({":ptim:tcod:cont 0", "*cls"}, 2)[0], ":ptim:tcod:cont 0");
    const Lines& got = rig.current().received();
    EXPECT_NE(std::find(got.begin(), got.end(), kGarbledLine), got.end());
    EXPECT_EQ(std::count(got.begin(), got.end(), "*idn?"), 0);
  }
  Rig rig;
  rig.open(Options(19200, 'N', 8, 1));
  SendLine(rig.session, "*idn?");
  rig.waitFor(1s);
  rig.open(kOptions9600);
  EXPECT_EQ(rig.send({""}, 1), (Lines{""}));
  EXPECT_EQ(rig.current().prompt(), "E-362> ");
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"E-362> *idn?", kIdent}));
}

// ---- noise, pauses and presence --------------------------------------------------

TEST(SerialWire, LineNoiseSpoilsSomeBytesTheSameWayForTheSameSeed) {
  auto run = [](std::uint32_t seed) {
    ReceiverConfig config;
    config.fault = Fault::kLineNoise;
    config.noiseSeed = seed;
    config.noiseRate = 0.05;
    Rig rig(config);
    SendLine(rig.session, ":syst:stat?");
    rig.waitFor(3s);
    return ReadWaiting(rig.session);
  };
  Rig clean;
  SendLine(clean.session, ":syst:stat?");
  clean.waitFor(3s);
  const std::string reference = ReadWaiting(clean.session);
  for (std::uint32_t seed : {1u, 77u, 4242u}) {
    const std::string noisy = run(seed);
    EXPECT_EQ(noisy, run(seed)) << "seed " << seed;
    // Bytes dropped or changed: the edit distance to the clean reply, within
    // a band wide enough for every byte dropped.
    constexpr std::size_t kBand = 200;
    constexpr std::size_t kFar = 1 << 20;
    std::vector<std::size_t> row(reference.size() + 1), next(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= noisy.size(); ++i) {
      std::fill(next.begin(), next.end(), kFar);
      next[0] = i;
      const std::size_t last = std::min(row.size() - 1, i + kBand);
      for (std::size_t j = i > kBand ? i - kBand : 1; j <= last; ++j)
        next[j] = std::min(
            {row[j] + 1, next[j - 1] + 1, row[j - 1] + (noisy[i - 1] != reference[j - 1])});
      row.swap(next);
    }
    const double spoiled = static_cast<double>(row.back()) / static_cast<double>(reference.size());
    EXPECT_GT(spoiled, 0.02) << "seed " << seed;
    EXPECT_LT(spoiled, 0.08) << "seed " << seed;
  }
}

TEST(SerialWire, PauseIgnoresInputAndHoldsOutput) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  rig.model.pause(2500ms, 3s);  // [2.5 s, 5.5 s)
  rig.waitFor(2700ms - rig.platform.now());
  ReadWaiting(rig.session);
  SendLine(rig.session, "*idn?");
  rig.waitFor(5400ms - rig.platform.now());
  EXPECT_EQ(BytesWaiting(rig.session), 0u) << "no echo, no time codes";
  EXPECT_EQ(rig.current().received(), (Lines{":ptim:tcod:cont 1"}));
  rig.waitFor(6s - rig.platform.now());
  rig.session.pendingInput.clear();
  std::string line = ReadReply(rig.session).shown();
  EXPECT_TRUE(IsTimeCode(line));
  EXPECT_EQ(TimeCodeSeconds(line), UtcSecondsNow(rig.platform) + 18)
      << "no held time code from the pause";
}

TEST(SerialWire, UnpluggedDeviceIsGoneUntilReplugged) {
  Rig rig;
  rig.model.unplug(1s);
  rig.model.replug(4s);
  rig.waitFor(1500ms);
  EXPECT_FALSE(rig.model.present(rig.platform.now()));
  EXPECT_TRUE(rig.platform.serial().serialWrite("*idn?\r\n").failed());
  EXPECT_TRUE(ReadReply(rig.session).timedOut());
  rig.waitFor(4s - rig.platform.now());
  EXPECT_TRUE(rig.model.present(rig.platform.now()));
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent}));
}

}  // namespace
}  // namespace quastro::sim
