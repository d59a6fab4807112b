// SPDX-License-Identifier: BSD-2-Clause
#include "link/reply_reader.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include "link/channel.h"
#include "help/usage.h"
#include "link/line_framer.h"
#include "link/receiver_words.h"
#include "link/port_open.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::ScriptedPeer;
using sim::SimPlatform;

// The framer fed a stream in the pieces given: the lines it gives, and what
// it keeps behind the last one.
struct Framed {
  std::vector<std::string> lines;
  std::string rest;
};
Framed FrameAll(const std::vector<std::string>& pieces) {
  Framed out;
  for (const std::string& piece : pieces) {
    AppendBounded(out.rest, piece);
    while (auto line = TakeLine(out.rest)) {
      out.lines.push_back(line->line);
      out.rest = line->rest;
    }
  }
  return out;
}

TEST(LineFramer, CutsTheStreamIntoLines) {
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string rest;
  };
  const std::string endless(10'000, 'x');
  const Case cases[] = {
      {"nothing", {}, {}, ""},
      {"garbage without a line end is kept", {"\x01\xff garbage"}, {}, "\x01\xff garbage"},
      {"two lines together", {"first\r\nsecond\r\n"}, {"first", "second"}, "\n"},
      {"a line in pieces", {"sc", "pi > ", "*cls\r"}, {"scpi > *cls"}, ""},
      {"runs of CR after a line end are skipped", {"*cls\r\r\r\rnext\r"}, {"*cls", "next"}, ""},
      {"CR LF alone is an empty line", {"\r\n\r\n"}, {"", ""}, "\n"},
      {"one leading LF only is dropped", {"\n\nx\r"}, {"\nx"}, ""},
      {"a prompt without a line end opens the next line", {"scpi > ", ":ptim:tzon?\r\n"},
       {"scpi > :ptim:tzon?"}, "\n"},
      {"the line end split from its LF", {"a\r", "\nb\r"}, {"a", "b"}, ""},
      {"a cut-off line waits", {"done\r\npart"}, {"done"}, "\npart"},
      {"a line that never ends keeps its newest characters", {endless, "tail", "\r"},
       {std::string(kReceiveBufferBytes - 4, 'x') + "tail"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Framed got = FrameAll(c.pieces);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.rest, c.rest);
  }
}

TEST(LineFramer, ABufferWithoutALineEndNeverPassesTheBound) {
  std::string buffer;
  for (int i = 0; i < 100; ++i) {
    AppendBounded(buffer, std::string(997, 'y'));
    ASSERT_LE(buffer.size(), kReceiveBufferBytes);
  }
}

// A program with channel 1 open on COM1 to a scripted peer.
struct ReaderFixture : ::testing::Test {
  SimPlatform platform;
  ScriptedPeer peer;
  Session session{platform};
  void SetUp() override {
    platform.attach(1, &peer);
    ASSERT_FALSE(OpenChannel(session, ReceiverOptionString(1, 9600)).failed());
  }
};

TEST_F(ReaderFixture, LinesThatCameTogetherNeedNoWaitAndPiecesMakeOneLine) {
  peer.deliver(100ms, "first\r\nsecond\r\n");
  EXPECT_EQ(ReadReply(session).line, "first");
  MonoTime after = platform.now();
  EXPECT_EQ(ReadReply(session).line, "second");
  EXPECT_EQ(platform.now(), after);
  peer.deliver(200ms, "scpi > ");
  peer.deliver(1500ms, "*cls\r\r");
  const Reply pieced = ReadReply(session);
  EXPECT_EQ(pieced.outcome, Outcome::kDone);
  EXPECT_EQ(pieced.line, "scpi > *cls");
  EXPECT_EQ(platform.now(), 1500ms);
}

// The bytes of `text` as the wire brings them at 9600 baud 8N1, the first
// complete at `at`.
void DeliverPaced(ScriptedPeer& peer, MonoTime at, const std::string& text) {
  constexpr std::chrono::nanoseconds kCharacter{10 * 1'000'000'000LL / 9600};
  for (std::size_t i = 0; i < text.size(); ++i)
    peer.deliver(at + kCharacter * static_cast<long long>(i), std::string(1, text[i]));
}

TEST_F(ReaderFixture, ALineIsWaitedForWholeOnceItsFirstBytesAreStamped) {
  const std::chrono::nanoseconds character = CharacterTime(session);
  const std::string code = "T220270103225147300003D";
  // The first line, after a quiet: its first bytes one by one, then its rest
  // in pieces that grow (nothing tells its length yet).
  DeliverPaced(peer, 1s, code + "\r\n");
  const int before = platform.waits();
  const Reply first = ReadReply(session);
  EXPECT_EQ(first.line, code);
  ASSERT_TRUE(first.started.has_value());
  EXPECT_EQ(first.started->mono, 1s - character) << "stamped by its first byte";
  const int firstWaits = platform.waits() - before;
  EXPECT_LT(firstWaits, static_cast<int>(code.size()) / 2) << "not a wake for each byte";
  // The next line of that length: its first bytes, then one wait for the
  // rest, seen whole as its CR has come (and half a character).
  DeliverPaced(peer, 2s, code + "\r\n");
  const int again = platform.waits();
  const Reply second = ReadReply(session);
  EXPECT_EQ(second.line, code);
  ASSERT_TRUE(second.started.has_value());
  EXPECT_EQ(second.started->mono, 2s - character);
  // The LF of the line before, the first bytes, the rest.
  EXPECT_LE(platform.waits() - again, 1 + static_cast<int>(kLineStartBytes) + 1);
  const MonoTime crAt = 2s + character * static_cast<long long>(code.size());
  EXPECT_GE(platform.now(), crAt);
  EXPECT_LE(platform.now(), crAt + character);
  EXPECT_EQ(session.pendingInput, "") << "nothing behind the CR is taken with the line";
}

// A device that is not paced by the wire (a pseudo-terminal, an adapter's
// full buffer) may have far more waiting than a line's rest: the reader
// takes it as fast as it comes, never one receive buffer a line's wire time.
TEST_F(ReaderFixture, ABurstFasterThanTheWireIsTakenAsItComes) {
  struct Case {
    const char* label;
    std::string burst;
  };
  const Case cases[] = {
      {"1 MB without a line end", std::string(1 << 20, '\x9c')},
      {"1 MB of a line's length over and over, no line end", [] {
         std::string s;
         while (s.size() < (1u << 20)) s += "T220270103225147300003D";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MonoTime start = platform.now();
    peer.deliver(start + 100ms, c.burst);
    const Reply reply = ReadReplyBy(session, start + 1s);
    EXPECT_EQ(reply.outcome, Outcome::kTimedOut);
    EXPECT_EQ(peer.waiting(platform.now()), 0u) << "all of it taken within the second";
    EXPECT_LE(session.pendingInput.size(), 2 * kReceiveBufferBytes);
  }
}

TEST_F(ReaderFixture, ThePromptAfterACodeIsOneWaitAndTheNextCodeIsStampedByItsOwnStart) {
  const std::chrono::nanoseconds character = CharacterTime(session);
  const std::string code = "T220270103225147300003D";
  struct Case {
    const char* label;
    std::string behind;  // what follows the code's CR on the line
    std::string pending;  // what the wait leaves for ReadReply
    int waits;
  };
  const Case cases[] = {
      {"the line feed and a prompt", "\nscpi > ", "\nscpi > ", 1},
      {"an error prompt", "\nE-113> ", "\nE-113> ", 1},
      {"nothing: the wait ends with the prompt's wire time", "", "", 1},
  };
  MonoTime at = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeliverPaced(peer, at, code + "\r" + c.behind);
    ASSERT_EQ(ReadReply(session).outcome, Outcome::kDone);
    const MonoTime lineAt = platform.now();
    const int before = platform.waits();
    EXPECT_EQ(AwaitPromptAfterLine(session), Outcome::kDone);
    EXPECT_EQ(platform.waits() - before, c.waits);
    EXPECT_EQ(session.pendingInput, c.pending);
    EXPECT_LE(platform.now(), lineAt + character * 9);
    // A whole prompt pending: nothing more to wait for.
    const int again = platform.waits();
    EXPECT_EQ(AwaitPromptAfterLine(session), Outcome::kDone);
    if (!c.pending.empty()) {
      EXPECT_EQ(platform.waits(), again);
    }
    // The next code, a second on, is stamped by its first byte.
    at += 1s;
    DeliverPaced(peer, at, code + "\r");
    const Reply next = ReadReply(session);
    EXPECT_EQ(words::AfterPrompts(next.line), code);
    ASSERT_TRUE(next.textStarted.has_value());
    EXPECT_EQ(next.textStarted->mono, at - character);
    at += 1s;
  }
}

TEST_F(ReaderFixture, APromptAloneIsNoLineInProgress) {
  // A prompt comes behind a line; the code after it, a second later, is
  // stamped by its own first byte, not read in with the prompt.
  DeliverPaced(peer, 100ms, "scpi > ");
  DeliverPaced(peer, 1s, "T220270103225147300003D\r");
  const Reply reply = ReadReply(session);
  EXPECT_EQ(reply.line, "scpi > T220270103225147300003D");
  ASSERT_TRUE(reply.textStarted.has_value());
  EXPECT_EQ(reply.textStarted->mono, 1s - CharacterTime(session));
}

TEST(ReceiverWords, PromptRestIsWhatAPromptsHeadLacks) {
  EXPECT_EQ(words::PromptRest("s"), 6u);
  EXPECT_EQ(words::PromptRest("scpi >"), 1u);
  EXPECT_EQ(words::PromptRest("scpi > sc"), 5u);
  EXPECT_EQ(words::PromptRest("scpi > "), 0u) << "a whole prompt lacks nothing";
  EXPECT_EQ(words::PromptRest(""), 0u);
  EXPECT_EQ(words::PromptRest("scpi > T2"), 0u);
  EXPECT_EQ(words::PromptRest("sync"), 0u);
}

TEST_F(ReaderFixture, TimeOutEndsBetweenTwoAndAHalfAndThreeAndAHalfSeconds) {
  for (MonoTime offset : {0ms, 400ms, 499ms, 501ms, 900ms}) {
    SimPlatform p;
    Session quietSession{p};
    ScriptedPeer quiet;
    p.attach(1, &quiet);
    OpenChannel(quietSession, ReceiverOptionString(1, 9600));
    quietSession.pendingInput = "kept";
    WaitUntil(p, offset, 0);  // the call begins `offset` past a whole second
    MonoTime start = p.now();
    const Reply reply = ReadReply(quietSession);
    EXPECT_TRUE(reply.timedOut());
    EXPECT_EQ(reply.shown(), "Time Out");
    MonoTime waited = p.now() - start;
    EXPECT_GE(waited, 2500ms) << "entry at " << offset.count();
    EXPECT_LE(waited, 3500ms) << "entry at " << offset.count();
    EXPECT_EQ(quietSession.pendingInput, "kept");
  }
}

TEST_F(ReaderFixture, PartialLineOfATimedOutCallIsLost) {
  session.pendingInput = "old";
  peer.deliver(500ms, "partial");
  EXPECT_TRUE(ReadReply(session).timedOut());
  EXPECT_EQ(session.pendingInput, "old");
}

TEST_F(ReaderFixture, EscWhileWaitingLeavesStateAsItWas) {
  session.pendingInput = "old";
  platform.pressKeyAt(1s, Key(27));
  const Reply reply = ReadReply(session);
  EXPECT_TRUE(reply.esc());
  EXPECT_EQ(reply.shown(), "ESC PRESSED");
  EXPECT_EQ(session.pendingInput, "old");
  EXPECT_LT(platform.now(), 1100ms);
}

TEST_F(ReaderFixture, AReceiverLineThatReadsLikeAnOutcomeIsALine) {
  peer.deliver(100ms, "Time Out\r\nESC PRESSED\r\n");
  EXPECT_EQ(ReadReply(session).outcome, Outcome::kDone);
  EXPECT_EQ(ReadReply(session).outcome, Outcome::kDone);
}

TEST_F(ReaderFixture, OtherKeysAreSwallowed) {
  platform.pressKeyAt(200ms, Key('x'));
  peer.deliver(1s, "line\r");
  EXPECT_EQ(ReadReply(session).line, "line");
  EXPECT_EQ(platform.keysLeft(), 0u);
}

TEST_F(ReaderFixture, F1ShowsUsageAndRestoresScreenCursorAndColours) {
  session.usagePages = ShowUsage;
  Screen& s = platform.terminal().screen();
  s.setColor(kGrey, kBlue);
  s.clear();
  s.locate(5, 10);
  s.print("before");
  platform.pressKeyAt(500ms, FKey(59));
  platform.pressKeyWhenShown("Page 1 of 2", Key('a'));
  platform.pressKeyWhenShown("Page 2 of 2", Key('b'));
  // The help stays up past the limit: the call times out once it closes.
  EXPECT_TRUE(ReadReply(session).timedOut());
  EXPECT_EQ(platform.keysLeft(), 0u);
  EXPECT_EQ(s.page(), 0);
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.column(), 16);
  EXPECT_EQ(s.foreground(), kGrey);
  EXPECT_EQ(s.background(), kBlue);
  EXPECT_EQ(s.rowText(5).substr(9, 6), "before");
}

}  // namespace
}  // namespace quastro
