#include "link/reply_reader.h"

#include <gtest/gtest.h>

#include "link/channel.h"
#include "link/port_open.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::ScriptedPeer;
using sim::SimPlatform;

// A program with channel 1 open on COM1 to a scripted peer.
struct ReaderFixture : ::testing::Test {
  SimPlatform platform;
  ScriptedPeer peer;
  Program program{platform};
  void SetUp() override {
    platform.attach(1, &peer);
    OpenChannel(program, ReceiverOptionString(1, 9600));
    ASSERT_EQ(program.errorCode, 0);
  }
};

TEST_F(ReaderFixture, TwoLinesTogetherComeBackOneByOneWithoutWaiting) {
  peer.deliver(100ms, "first\r\nsecond\r\n");
  EXPECT_EQ(ReadReply(program), "first");
  MonoTime after = platform.now();
  EXPECT_EQ(ReadReply(program), "second");
  EXPECT_EQ(platform.now(), after);
  EXPECT_EQ(program.pendingInput, "\n");
}

TEST_F(ReaderFixture, PiecesMakeOneLineAndCrRunsAreSkipped) {
  peer.deliver(100ms, "sc");
  peer.deliver(200ms, "pi > ");
  peer.deliver(1500ms, "*cls\r\r\r\rnext\r");
  EXPECT_EQ(ReadReply(program), "scpi > *cls");
  EXPECT_EQ(program.pendingInput, "next\r");
  EXPECT_EQ(ReadReply(program), "next");
  EXPECT_EQ(program.pendingInput, "");
}

TEST_F(ReaderFixture, EmptyLineEndedByCrLfIsAnEmptyText) {
  peer.deliver(10ms, "\r\n\r\n");
  EXPECT_EQ(ReadReply(program), "");
  EXPECT_EQ(ReadReply(program), "");
}

TEST_F(ReaderFixture, TimeOutEndsBetweenTwoAndAHalfAndThreeAndAHalfSeconds) {
  for (MonoTime offset : {0ms, 400ms, 499ms, 501ms, 900ms}) {
    SimPlatform p;
    Program prog{p};
    ScriptedPeer quiet;
    p.attach(1, &quiet);
    OpenChannel(prog, ReceiverOptionString(1, 9600));
    prog.pendingInput = "kept";
    WaitUntil(prog, offset, 0);  // the call begins `offset` past a whole second
    MonoTime start = p.now();
    EXPECT_EQ(ReadReply(prog), "Time Out");
    MonoTime waited = p.now() - start;
    EXPECT_GE(waited, 2500ms) << "entry at " << offset.count();
    EXPECT_LE(waited, 3500ms) << "entry at " << offset.count();
    EXPECT_EQ(prog.errorCode, kErrorTimeOut);
    EXPECT_EQ(prog.pendingInput, "kept");
  }
}

TEST_F(ReaderFixture, PartialLineOfATimedOutCallIsLost) {
  program.pendingInput = "old";
  peer.deliver(500ms, "partial");
  EXPECT_EQ(ReadReply(program), "Time Out");
  EXPECT_EQ(program.pendingInput, "old");
}

TEST_F(ReaderFixture, EscWhileWaitingLeavesStateAsItWas) {
  program.pendingInput = "old";
  program.errorCode = 7;
  platform.pressKeyAt(1s, Key(27));
  EXPECT_EQ(ReadReply(program), "ESC PRESSED");
  EXPECT_EQ(program.errorCode, 7);
  EXPECT_EQ(program.pendingInput, "old");
  EXPECT_LT(platform.now(), 1100ms);
}

TEST_F(ReaderFixture, OtherKeysAreSwallowed) {
  platform.pressKeyAt(200ms, Key('x'));
  peer.deliver(1s, "line\r");
  EXPECT_EQ(ReadReply(program), "line");
  EXPECT_EQ(platform.keysLeft(), 0u);
}

TEST_F(ReaderFixture, EndlessLineKeepsItsNewestCharacters) {
  peer.deliver(100ms, std::string(10'000, 'x') + "tail");
  peer.deliver(200ms, "\r");
  std::string line = ReadReply(program);
  EXPECT_EQ(line.size(), kMaxPendingLine);
  EXPECT_EQ(line.substr(line.size() - 4), "tail");
}

TEST_F(ReaderFixture, F1ShowsUsageAndRestoresScreenCursorAndColours) {
  Screen& s = platform.screen();
  s.setColor(7, 1);
  s.clear();
  s.locate(5, 10);
  s.print("before");
  platform.pressKeyAt(500ms, FKey(59));
  platform.pressKeyWhenShown("Page 1 of 2", Key('a'));
  platform.pressKeyWhenShown("Page 2 of 2", Key('b'));
  // The help stays up past the limit: the call times out once it closes.
  std::string reply = ReadReply(program);
  EXPECT_EQ(reply, "Time Out");
  EXPECT_EQ(s.page(), 0);
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.column(), 16);
  EXPECT_EQ(s.foreground(), 7);
  EXPECT_EQ(s.background(), 1);
  EXPECT_EQ(s.rowText(5).substr(9, 6), "before");
}

}  // namespace
}  // namespace quastro
