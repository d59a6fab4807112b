// Every way out gives the receiver its own zone back, once.
#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/zone_guard.h"
#include "link/port_open.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

struct ExitFixture : ::testing::Test {
  sim::SimPlatform platform;
  sim::ScriptedPeer peer;
  Program program{platform};
  void SetUp() override {
    platform.attach(1, &peer);
    ASSERT_EQ(OpenChannel(program, ReceiverOptionString(1, 9600)), 0);
  }
};

TEST_F(ExitFixture, TheGuardGivesTheZoneBackWhenItGoes) {
  { ZoneAtZero zeroed(program, "-5,+0"); }
  EXPECT_EQ(peer.received(),
            ":ptim:tzon 0, 0\r\n:ptim:tzon -5,+0\r\n:ptim:tcod:cont 0\r\n");
  EXPECT_FALSE(program.zoneToRestore);
}

TEST_F(ExitFixture, ExitProgramGivesTheZoneBackAndTheGuardSendsNothingMore) {
  try {
    ZoneAtZero zeroed(program, "+1,+30");
    ExitProgram(program);
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_EQ(peer.received(),
            ":ptim:tzon 0, 0\r\n"
            ":ptim:tzon +1,+30\r\n:ptim:tcod:cont 0\r\n\x1a");
  EXPECT_FALSE(platform.serialIsOpen());
}

TEST_F(ExitFixture, ATerminationRequestLeavesThroughTheOrderlyExit) {
  platform.requestTerminationAt(1s, 15);
  try {
    ZoneAtZero zeroed(program, "-5,+0");
    WaitUntil(program, kForever, kWakeOnKeys);
    FAIL() << "the wait returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 128 + 15);
  }
  EXPECT_EQ(peer.received(),
            ":ptim:tzon 0, 0\r\n:ptim:tzon -5,+0\r\n:ptim:tcod:cont 0\r\n\x1a");
}

}  // namespace
}  // namespace quastro
