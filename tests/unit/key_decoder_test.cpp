// SPDX-License-Identifier: BSD-2-Clause
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace quastro {
namespace {

using namespace std::chrono_literals;
using Instant = KeyDecoder::Instant;

// Feeds byte chunks into a KeyDecoder at made-up instants and compares the key texts that come
// out, so no test has to wait for a real clock. A key is either one byte or a NUL followed by a
// code, which X builds, and an empty text means that no key is ready. The table cases go through
// Decode, which feeds everything and then drains the decoder one second later. The tests after it
// call feed, ready, take, pendingUntil and end step by step to pin the 25 ms time-out, and the
// last one tries random bytes.
std::string X(int code) { return std::string{'\0', static_cast<char>(code)}; }
// The Esc key comes out as the same byte that opens an escape sequence, so only the time-out or
// the bytes that follow can tell the two apart.
const std::string kEscKey = "\x1b";

struct Chunk {
  Instant at;
  std::string bytes;
};

// Feeds the chunks, then takes every key there is at `askAt`.
std::vector<std::string> Decode(KeyDecoder& decoder, const std::vector<Chunk>& chunks,
                                Instant askAt) {
  // All chunks go in before the first key is taken, so the decoder has to judge the gaps by the
  // chunks' own instants. In "Esc then [ A later" the Esc of 0 ms must be final when "[A" comes at
  // 30 ms, although keys are asked for only at 1030 ms.
  for (const Chunk& c : chunks) decoder.feed(c.bytes, c.at);
  std::vector<std::string> keys;
  // The loop ends at the first empty text. An X key does not end it, since its size is 2 even
  // though it begins with a NUL.
  for (std::string k = decoder.take(askAt); !k.empty(); k = decoder.take(askAt)) keys.push_back(k);
  return keys;
}

struct Case {
  const char* label;
  std::vector<Chunk> chunks;
  std::vector<std::string> keys;  // taken 1 s after the last chunk
};

class KeyTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTable, Decodes) {
  const Case& c = GetParam();
  KeyDecoder decoder;
  // back() on an empty vector is undefined, hence the separate start for a case without chunks.
  Instant last = c.chunks.empty() ? 0ns : c.chunks.back().at;
  EXPECT_EQ(Decode(decoder, c.chunks, last + 1s), c.keys) << c.label;
}

// A hex escape takes in every hex digit that follows it, so "\xac" and the letter a after it must
// stand in separate literals. The NUL case builds its string by count, because a plain literal
// would end at the NUL and feed nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyTable,
    ::testing::Values(
        // Ordinary keys, and the several ways of sending Enter and Backspace.
        Case{"letters", {{0ms, "aZ5 "}}, {"a", "Z", "5", " "}},
        Case{"Enter as CR, LF, keypad", {{0ms, "\r\n\x1bOM"}}, {"\r", "\r", "\r"}},
        Case{"Backspace as DEL and BS", {{0ms, "\x7f\x08"}}, {"\b", "\b"}},
        Case{"Ctrl-A and Tab", {{0ms, "\x01\t"}}, {"\x01", "\t"}},
        Case{"NUL is Ctrl-Space", {{0ms, std::string(1, '\0')}}, {X(3)}},
        // Function keys: xterm and tmux, rxvt, the Linux console, modifiers.
        Case{"F1-F4 SS3", {{0ms, "\x1bOP\x1bOQ\x1bOR\x1bOS"}}, {X(59), X(60), X(61), X(62)}},
        Case{"F1-F5 tilde", {{0ms, "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"}},
             {X(59), X(60), X(61), X(62), X(63)}},
        Case{"F6-F12 tilde", {{0ms, "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"}},
             {X(64), X(65), X(66), X(67), X(68), X(133), X(134)}},
        Case{"F1-F5 Linux console", {{0ms, "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}},
             {X(59), X(60), X(61), X(62), X(63)}},
        Case{"modified F keys", {{0ms, "\x1b[1;2P\x1b[1;5S\x1b[20;3~\x1b[20^\x1b[20$"}},
             {X(59), X(62), X(67), X(67), X(67)}},
        // Cursor keys in normal and application mode, and the editing keys.
        Case{"arrows", {{0ms, "\x1b[A\x1b[B\x1b[D\x1b[C\x1bOA\x1bOB\x1bOD\x1bOC\x1b[1;5A"}},
             {X(72), X(80), X(75), X(77), X(72), X(80), X(75), X(77), X(72)}},
        Case{"Home and End", {{0ms, "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}},
             {X(71), X(79), X(71), X(79), X(71), X(79), X(71), X(79)}},
        Case{"PgUp PgDn Ins Del", {{0ms, "\x1b[5~\x1b[6~\x1b[2~\x1b[3~"}},
             {X(73), X(81), X(82), X(83)}},
        Case{"Shift-Tab and keypad", {{0ms, "\x1b[Z\x1bOp\x1bOy\x1bOk"}}, {X(15), "0", "9", "+"}},
        // One key split over several reads, each within the time-out.
        Case{"split F9", {{0ms, "\x1b"}, {5ms, "[2"}, {10ms, "0~"}}, {X(67)}},
        Case{"split F1", {{0ms, "\x1bO"}, {24ms, "P"}}, {X(59)}},
        // Esc alone, Esc twice, Esc with a key typed after the time-out.
        Case{"lone Esc", {{0ms, "\x1b"}}, {kEscKey}},
        Case{"Esc Esc", {{0ms, "\x1b\x1b"}}, {kEscKey, kEscKey}},
        Case{"Esc before F1", {{0ms, "\x1b\x1bOP"}}, {kEscKey, X(59)}},
        Case{"Esc then [ A later", {{0ms, "\x1b"}, {30ms, "[A"}}, {kEscKey, "[", "A"}},
        // What is not known is dropped whole, never Esc and loose characters.
        Case{"unknown tilde", {{0ms, "a\x1b[99~b"}}, {"a", "b"}},
        Case{"private mode and paste", {{0ms, "\x1b[?1049h\x1b[200~x"}}, {"x"}},
        Case{"Alt with a key", {{0ms, "\x1bx\x1b\r" "c"}}, {"c"}},
        Case{"focus report", {{0ms, "\x1b[I\x1b[O"}}, {}},
        Case{"broken by a control byte", {{0ms, "\x1b[1\x01"}}, {"\x01"}},
        Case{"unfinished at the time-out", {{0ms, "\x1b[1;"}, {40ms, "q"}}, {"q"}},
        Case{"Linux console unknown", {{0ms, "\x1b[[Zq"}}, {"q"}},
        // Typed text in UTF-8 arrives as code page 437.
        Case{"UTF-8 letters", {{0ms, "\xc3\xa9\xc3\x9f"}}, {"\x82", "\xe1"}},
        Case{"UTF-8 split", {{0ms, "\xe2\x94"}, {3ms, "\x80"}}, {"\xc4"}},
        Case{"UTF-8 not in the code page", {{0ms, "\xe2\x82\xac" "a"}}, {"a"}},
        Case{"UTF-8 invalid", {{0ms, "\xff\x80\xc3(" "b"}}, {"(", "b"}},
        Case{"UTF-8 unfinished", {{0ms, "\xc3"}, {30ms, "d"}}, {"d"}}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in these names and wants each one
      // unique, so "F1-F5 tilde" becomes F1_F5_tilde. Two labels that differ only in punctuation
      // would clash.
      for (const char* p = param.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(KeyDecoder, LoneEscIsAKeyAtTheTimeOutToTheMillisecond) {
  KeyDecoder decoder;
  decoder.feed("\x1b", 100ms);
  ASSERT_EQ(decoder.pendingUntil(), Instant(125ms));
  EXPECT_FALSE(decoder.ready(124ms));
  // One microsecond before the time-out the Esc is still held, so the instant must not be rounded
  // up to the next millisecond.
  EXPECT_EQ(decoder.take(124ms + 999us), "");
  EXPECT_TRUE(decoder.ready(125ms));
  EXPECT_EQ(decoder.take(125ms), kEscKey);
  EXPECT_EQ(decoder.pendingUntil(), std::nullopt);
  // The Esc was handed out once and is gone, however late the next question comes.
  EXPECT_EQ(decoder.take(10s), "");
}

TEST(KeyDecoder, TheTimeOutCountsFromTheLastByte) {
  KeyDecoder decoder;
  decoder.feed("\x1b[", 0ms);
  decoder.feed("1", 20ms);  // still part of the sequence
  // 20 ms plus 25 ms. Counted from the first byte the sequence would have run out at 25 ms, and
  // the "5~" at 44 ms would have come out as loose characters.
  EXPECT_EQ(decoder.pendingUntil(), Instant(45ms));
  decoder.feed("5~", 44ms);
  // A finished sequence is ready at the instant of its last byte, with no time-out to sit through.
  EXPECT_EQ(decoder.take(44ms), X(63));
}

TEST(KeyDecoder, EndOfInputMakesALoneEscFinal) {
  KeyDecoder decoder;
  decoder.feed("\x1b", 0ms);
  // No more bytes can follow, so the Esc is given out at 0 ms instead of 25 ms.
  decoder.end();
  EXPECT_EQ(decoder.take(0ms), kEscKey);
}

TEST(KeyDecoder, TerminfoSequencesAreLearntAndWaitedFor) {
  KeyDecoder decoder;
  decoder.addSequence("\x1b!F1", X(59));  // a terminal of its own kind
  decoder.addSequence("\x1b[11~", X(60));  // a learnt sequence wins over the built-in one
  decoder.addSequence("q", X(61));         // ignored: not an escape sequence
  decoder.feed("\x1b!", 0ms);
  // These two bytes begin a learnt sequence and are therefore held. Without addSequence they would
  // be dropped, as in the "Alt with a key" case.
  EXPECT_EQ(decoder.take(1ms), "");
  decoder.feed("F1\x1b[11~q", 2ms);
  EXPECT_EQ(decoder.take(3ms), X(59));
  EXPECT_EQ(decoder.take(3ms), X(60));
  EXPECT_EQ(decoder.take(3ms), "q");
}

TEST(KeyDecoder, NotUtf8TakesHighBytesAsTheyAre) {
  KeyDecoder decoder(false);
  decoder.feed("\x82\xc4", 0ms);
  EXPECT_EQ(decoder.take(0ms), "\x82");
  EXPECT_EQ(decoder.take(0ms), "\xc4");
}

TEST(KeyDecoder, KeysBeyondTheBufferAreLost) {
  KeyDecoder decoder;
  // The 100 bytes are all alike, so the count shows that 36 keys are lost but not which ones.
  decoder.feed(std::string(100, 'k'), 0ms);
  int taken = 0;
  while (!decoder.take(0ms).empty()) ++taken;
  EXPECT_EQ(taken, 64);
}

// Random bytes in random pieces: whatever comes in, only well-formed key
// texts come out and nothing is held for good.
TEST(KeyDecoder, RandomInputGivesOnlyWellFormedKeys) {
  // Each run draws a new seed. The trace prints it when a check fails, and putting it here by hand
  // repeats the same input.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Mostly bytes that occur in sequences and in UTF-8, because evenly spread bytes would seldom
  // form either. About one byte in eight is still drawn from the whole range.
  const std::string alphabet = "\x1b[O~;0123456789ABCDPQRSHFZ\r\n\x7f\x01\xc3\xa9\xe2\x94\x80\xff";
  for (int run = 0; run < 200; ++run) {
    KeyDecoder decoder(run % 2 == 0);
    Instant t = 0ms;
    for (int chunk = 0; chunk < 50; ++chunk) {
      std::string bytes;
      int n = static_cast<int>(random() % 6) + 1;
      for (int i = 0; i < n; ++i) {
        bytes += random() % 8 == 0 ? static_cast<char>(random() % 256)
                                    : alphabet[random() % alphabet.size()];
      }
      // Gaps of 0 to 39 ms fall on both sides of the 25 ms time-out, so sequences are both
      // continued and cut off.
      t += std::chrono::milliseconds(random() % 40);
      decoder.feed(bytes, t);
      for (std::string k = decoder.take(t); !k.empty(); k = decoder.take(t)) {
        if (k.size() == 2) {
          EXPECT_EQ(k[0], '\0');
        } else {
          ASSERT_EQ(k.size(), 1u);
        }
      }
    }
    (void)decoder.take(t + 1s);
    // The loop above has drained the finished keys, so one take well past the time-out must settle
    // whatever was still held.
    EXPECT_EQ(decoder.pendingUntil(), std::nullopt);
  }
}

}  // namespace
}  // namespace quastro
