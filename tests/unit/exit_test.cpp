// SPDX-License-Identifier: BSD-2-Clause
// Every way out gives the receiver its own zone back, once.
#include <gtest/gtest.h>

#include <csignal>

#include "app/modes.h"
#include "link/channel.h"
#include "link/port_open.h"
#include "link/session.h"
#include "link/zone_guard.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Drives the zone guard and the program's exits against a scripted peer and compares the exact
// bytes the peer received. Building ZoneAtZero asks for the zone, saves it and sets 0, 0; the
// saved zone goes back from the guard's destructor, from ExitProgram or from ExitTerminated,
// whichever comes first. A test queues the reply with Zone() before it builds the guard, because
// the query is sent from the constructor.
struct ExitFixture : ::testing::Test {
  sim::SimPlatform platform;
  sim::ScriptedPeer peer;
  Session session{platform};
  void SetUp() override {
    platform.attach(1, &peer);
    ASSERT_FALSE(OpenChannel(session, ReceiverOptionString(1, 9600)).failed());
  }
  // The receiver's answer to the zone query, waiting already.
  void Zone(const std::string& zone) {
    peer.deliver(0ms, "scpi > :ptim:tzon?\r\n" + zone + "\r\n");
  }
};

TEST_F(ExitFixture, TheGuardGivesTheZoneBackWhenItGoes) {
  Zone("-5,+0");
  {
    // The block ends the guard's life before the bytes are compared; the last two commands come
    // from its destructor.
    const ZoneAtZero zeroed(session);
    EXPECT_EQ(zeroed.taken(), ZoneAtZero::Taken::kAtZero);
  }
  EXPECT_EQ(peer.received(),
            ":ptim:tzon?\r\n:ptim:tzon 0, 0\r\n:ptim:tzon -5,+0\r\n:ptim:tcod:cont 0\r\n");
  EXPECT_FALSE(session.zoneToRestore);
}

TEST_F(ExitFixture, ExitProgramGivesTheZoneBackAndTheGuardSendsNothingMore) {
  Zone("+1,+30");
  {
    const ZoneAtZero zeroed(session);
    // The guard is still alive here, so its destructor runs after the zone went back and must find
    // nothing left to restore.
    EXPECT_EQ(ExitProgram(session, 0), 0);
  }
  EXPECT_EQ(peer.received(),
            ":ptim:tzon?\r\n:ptim:tzon 0, 0\r\n"
            ":ptim:tzon +1,+30\r\n:ptim:tcod:cont 0\r\n\x1a");
  EXPECT_FALSE(platform.serial().serialIsOpen());
}

TEST_F(ExitFixture, ATerminationRequestUnwindsToTheOrderlyExit) {
  Zone("-5,+0");
  platform.requestTerminationAt(1s, SIGTERM);
  {
    const ZoneAtZero zeroed(session);
    // Nothing but the request can end this wait: it has no deadline and the test sends no key.
    EXPECT_TRUE(WaitUntil(platform, kForever, kWakeOnKeys).terminated) << "the wait returned";
    EXPECT_EQ(platform.terminationRequested(), SIGTERM);
  }
  // The guard left the zone to the edge, which gives it back once.
  EXPECT_EQ(peer.received(), ":ptim:tzon?\r\n:ptim:tzon 0, 0\r\n");
  // By shell custom a process ended by a signal reports 128 plus the signal's number, here 128 +
  // 15 = 143.
  EXPECT_EQ(ExitTerminated(session), 128 + SIGTERM);
  EXPECT_EQ(peer.received(),
            ":ptim:tzon?\r\n:ptim:tzon 0, 0\r\n:ptim:tzon -5,+0\r\n:ptim:tcod:cont 0\r\n\x1a");
}

TEST_F(ExitFixture, AZoneReplyThatIsNoZoneChangesNothing) {
  for (const char* reply : {"+0", "+5,+0,+1", "-5,+60", "+24,+0", "five,+0", "", "+1.5,+0"}) {
    SCOPED_TRACE(reply);
    Zone(reply);
    // One peer serves the whole loop and its received text keeps growing, so only what this round
    // added is compared.
    const std::size_t before = peer.received().size();
    {
      const ZoneAtZero zeroed(session);
      EXPECT_EQ(zeroed.taken(), ZoneAtZero::Taken::kMalformed);
      EXPECT_EQ(zeroed.saved(), reply);
    }
    EXPECT_EQ(peer.received().substr(before), ":ptim:tzon?\r\n");
    EXPECT_FALSE(session.zoneToRestore);
  }
  for (const char* reply : {"+0,+0", "-5,+0", " +5, +30", "-12,-45", "+23,+59", "0, 0"})
    EXPECT_TRUE(IsZoneReply(reply)) << reply;
}

TEST_F(ExitFixture, TheZoneAskedBackSaysWhetherTheTimeCodeIsUtc) {
  // Signs and leading zeros do not matter, so -0,+00 is zero, but the minutes do: +0,+30 is a zone
  // that was kept.
  const std::pair<const char*, ZoneReadBack> cases[] = {
      {"+0,+0", ZoneReadBack::kZero},       {"0, 0", ZoneReadBack::kZero},
      {"-0,+00", ZoneReadBack::kZero},      {"-5,+0", ZoneReadBack::kKept},
      {"+0,+30", ZoneReadBack::kKept},      {"+0+0", ZoneReadBack::kMalformed},
      {"+0,+0,+0", ZoneReadBack::kMalformed},
  };
  for (const auto& [reply, expected] : cases) {
    Zone(reply);
    std::string zone;
    EXPECT_EQ(ReadZoneBack(session, zone), expected) << reply;
    EXPECT_EQ(zone, reply);
  }
}

}  // namespace
}  // namespace quastro
