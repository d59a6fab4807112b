// SPDX-License-Identifier: BSD-2-Clause
// The simulated platform's own rules, where scenarios lean on them: keys
// typed while the terminal is too small are dropped, as on the real
// platform; the dry run's recording clock takes the system clock's place.
#include <gtest/gtest.h>

#include "support/sim_platform.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimPlatform, KeysDueWhileTheTerminalIsTooSmallAreDroppedNotKept) {
  struct Case {
    const char* name;
    MonoTime grows;  // the terminal is too small until then
    std::vector<std::string> taken;
    std::vector<std::string> dropped;
  };
  // Keys "a" at 1 s, "b" at 2 s, "c" at 4 s; the program waits for keys
  // until 5 s and takes each that ends a wait.
  const Case cases[] = {
      {"never small", MonoTime::min(), {"a", "b", "c"}, {}},
      {"small until 3 s", 3s, {"c"}, {"a", "b"}},
      {"small until 2 s", 2s, {"b", "c"}, {"a"}},
      {"small throughout", kForever, {}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SimPlatform p;
    if (c.grows == kForever)
      p.setTerminalTooSmall(true);
    else
      p.setTerminalTooSmallUntil(c.grows);
    p.pressKeyAt(1s, "a");
    p.pressKeyAt(2s, "b");
    p.pressKeyAt(4s, "c");
    std::vector<std::string> taken;
    while (p.now() < 5s) {
      p.waitForActivity(5s, kWakeOnKeys);
      if (std::string key = p.pollKey(); !key.empty()) taken.push_back(key);
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(p.droppedKeys(), c.dropped) << c.name;
    EXPECT_EQ(p.keysLeft(), 0u) << c.name;
  }
}

TEST(SimPlatform, ADroppedKeyEndsNoWaitAndAWaitForNothingElseIsStuck) {
  SimPlatform p;
  p.setTerminalTooSmall(true);
  p.pressKeyAt(1s, "a");
  p.pressKeyWhen([](SimPlatform&) { return true; }, "b");
  EXPECT_EQ(p.pollKey(), "");  // "a" is not due yet: nothing dropped
  EXPECT_TRUE(p.droppedKeys().empty());
  p.waitForActivity(3s, kWakeOnKeys);
  EXPECT_EQ(p.now(), 3s);  // "a" came at 1 s and was dropped, "b" with it
  EXPECT_EQ(p.droppedKeys(), (std::vector<std::string>{"a", "b"}));
  p.pressKeyAt(4s, "c");
  EXPECT_THROW(p.waitForActivity(kForever, kWakeOnKeys), SimStuck);
  p.setTerminalTooSmall(false);
  p.pressKeyAt(p.now() + 1s, "d");
  p.waitForActivity(kForever, kWakeOnKeys);
  EXPECT_EQ(p.pollKey(), "d");
}

// The dry run's clock, once chosen, is the only one the program reaches:
// it records every step and leaves the system clock and the hardware clock
// alone, while the time still reads as the system's.
TEST(SimPlatform, TheRecordingClockTakesTheSystemClocksPlaceForGood) {
  SimPlatform p;
  p.setClockError(5s);
  p.setClockSynchronised(true);
  EXPECT_FALSE(p.clock().records());
  EXPECT_FALSE(p.clock().stepSystemClock(-1s).failed());
  p.clock().setHardwareClock();
  ASSERT_EQ(p.clockSteps().size(), 1u);

  p.useRecordingClock();
  p.useRecordingClock();  // a second choice changes nothing
  Clock& clock = p.clock();
  EXPECT_TRUE(clock.records());
  EXPECT_FALSE(clock.stepSystemClock(-3s).failed());
  EXPECT_FALSE(clock.stepSystemClock(2s).failed());
  EXPECT_FALSE(clock.setHardwareClock().error.failed());
  EXPECT_EQ(p.recordedClockSteps(), (std::vector<std::chrono::nanoseconds>{-3s, 2s}));
  EXPECT_EQ(p.clockSteps().size(), 1u);
  EXPECT_EQ(p.clockError(), 4s);
  EXPECT_EQ(p.hardwareClockSets(), 1);
  EXPECT_TRUE(clock.clockSynchronised());
  p.waitForActivity(7s, 0);
  EXPECT_EQ(clock.now(), 7s);
  EXPECT_EQ(&p.clock(), &clock);
}

// A keeper simulated by a timed actor sends at instants of its own: a wait
// over the keys and its stream, without a deadline, ends at the first of
// them (or at a key), with the stream ready, and a wait for keys alone
// passes them by.
TEST(SimPlatform, AWaitOverKeysAndAStreamEndsAtTheActorsOwnInstant) {
  SimPlatform p;
  const StreamOpened listener = p.streamListen("/k.sock", "");
  ASSERT_FALSE(listener.error.failed());
  const StreamOpened client = p.streamConnect("/k.sock", p.now());
  ASSERT_FALSE(client.error.failed());
  StreamId served = kNoStream;
  MonoTime nextSend = 2s;
  p.setTimedStreamActor([&](SimPlatform& q) {
    if (served == kNoStream) served = q.streamAccept(listener.id).id;
    if (q.now() >= nextSend && served != kNoStream) {
      std::size_t sent = 0;
      q.streamSend(served, "news\n", sent);
      nextSend += 3s;
    }
    return nextSend;
  });
  std::vector<StreamId> ready;
  p.waitForActivityOrStreams(kForever, kWakeOnKeys, {client.id}, ready);
  EXPECT_EQ(p.now(), 2s);
  EXPECT_EQ(ready, std::vector<StreamId>{client.id});
  std::string in;
  ASSERT_FALSE(p.streamReceive(client.id, in).failed());
  EXPECT_EQ(in, "news\n");

  p.pressKeyAt(4s, "a");
  ready.clear();
  p.waitForActivityOrStreams(kForever, kWakeOnKeys, {client.id}, ready);
  EXPECT_EQ(p.now(), 4s);  // the key, before the stream's next at 5 s
  EXPECT_TRUE(ready.empty());
  EXPECT_EQ(p.pollKey(), "a");

  p.pressKeyAt(9s, "b");
  p.waitForActivity(kForever, kWakeOnKeys);
  EXPECT_EQ(p.now(), 9s);  // the stream's news at 5 s and 8 s ended no wait
  EXPECT_TRUE(p.streams().ready(client.id));
}

}  // namespace
}  // namespace quastro::sim
