// SPDX-License-Identifier: BSD-2-Clause
#include "platform/wire_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Checks how WireLog cuts a stream of bytes into printable lines, each with its time, direction
// and escaped bytes. Pieces go in through feed, and finished lines come out through the callback
// given to the constructor. An unfinished line is held until a line feed, a change of direction, a
// long enough pause, an explicit flush or the end of the log's life releases it. Times are passed
// in by the tests, so nothing here waits for a real clock.
constexpr WireDirection kOut = WireDirection::kSent;
constexpr WireDirection kIn = WireDirection::kReceived;

struct Feed {
  WireDirection direction;
  const char* bytes;
  // A size must be given when the bytes hold a NUL, as strlen would stop there.
  std::size_t size;  // 0: up to the first NUL
  MonoTime at;
  bool garbled = false;
};

struct Case {
  const char* name;
  std::vector<Feed> feeds;
  std::vector<std::string> lines;  // all of them, after the final flush
};

std::vector<std::string> LogOf(const std::vector<Feed>& feeds) {
  // Declared before the log, so it outlives it: the callback refers to this vector and may still
  // be called while the log is destroyed.
  std::vector<std::string> lines;
  WireLog log([&](const std::string& line) { lines.push_back(line); });
  for (const Feed& f : feeds)
    log.feed(f.direction, std::string_view(f.bytes, f.size ? f.size : std::strlen(f.bytes)),
             f.at, f.garbled);
  log.flush();
  return lines;
}

TEST(WireLog, LinesOfTheStream) {
  // In the pause case a byte 200 ms after the last still joins the line, while those 201 ms later
  // start a new one. Microseconds are cut off, not rounded, so 999'999'999 ns prints as .999999.
  // The garbled mark sticks to the whole line once one piece has it, even if the rest arrives
  // intact.
  const Case cases[] = {
      {"one whole line", {{kOut, "*idn?\r\n", 0, 1s}}, {"1.000000 > *idn?\\r\\n"}},
      {"two lines in one piece",
       {{kOut, ":ptim:tcod:cont 0\r\n*cls\r\n", 0, 2'500'000ns}},
       {"0.002500 > :ptim:tcod:cont 0\\r\\n", "0.002500 > *cls\\r\\n"}},
      {"a line in pieces keeps its first byte's time",
       {{kIn, "scpi", 0, 10ms}, {kIn, " > *i", 0, 11ms}, {kIn, "dn?\r\n", 0, 12ms}},
       {"0.010000 < scpi > *idn?\\r\\n"}},
      {"the next line starts with the byte after LF",
       {{kIn, "a\r\nsc", 0, 1ms}, {kIn, "pi > ", 0, 2ms}},
       {"0.001000 < a\\r\\n", "0.001000 < scpi > "}},
      {"control bytes, a backslash and bytes from 127 on",
       {{kOut, "\x1a\t\\x\x7f\x80\xff", 0, 3s}},
       {"3.000000 > \\x1a\\x09\\\\x\\x7f\\x80\\xff"}},
      {"a NUL and a lone CR",
       {{kIn, "\x00\x01\r\x09", 4, 7s}},
       {"7.000000 < \\x00\\x01\\r\\x09"}},
      {"a change of direction ends the line",
       {{kIn, "scpi > ", 0, 1s}, {kOut, "*cls\r\n", 0, 1s + 5ms}, {kIn, "*c", 0, 1s + 6ms}},
       {"1.000000 < scpi > ", "1.005000 > *cls\\r\\n", "1.006000 < *c"}},
      {"a line not ended within the pause is written as it stands",
       {{kIn, "E-362> ", 0, 0ms}, {kIn, "*", 0, 200ms}, {kIn, "cls\r\n", 0, 401ms}},
       {"0.000000 < E-362> *", "0.401000 < cls\\r\\n"}},
      {"lines on both sides of a pause",
       {{kOut, "a\r\n", 0, 0ms}, {kOut, "b\r\n", 0, 900ms}},
       {"0.000000 > a\\r\\n", "0.900000 > b\\r\\n"}},
      {"a garbled line is marked, the next is not",
       {{kOut, "*i", 0, 1s, true}, {kOut, "dn?\r\n*idn?\r\n", 0, 1s}},
       {"1.000000 > <garbled> *idn?\\r\\n", "1.000000 > *idn?\\r\\n"}},
      {"nothing fed, nothing written", {{kIn, "", 0, 1s}}, {}},
      {"large times and microseconds",
       {{kOut, "x", 0, 123456s + 999'999'999ns}},
       {"123456.999999 > x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LogOf(c.feeds), c.lines) << c.name;
}

TEST(WireLog, TheUnfinishedLineWaitsForThePause) {
  std::vector<std::string> lines;
  WireLog log([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(log.idleDeadline());
  log.feed(kIn, "scpi > ", 5s);
  ASSERT_TRUE(log.idleDeadline());
  // The deadline lies beyond the pause itself, so the flush tried at exactly 5s + kPause must
  // write nothing, and the one at the deadline must write the line. A caller that sleeps until the
  // deadline thus never wakes too early.
  EXPECT_GT(*log.idleDeadline(), 5s + WireLog::kPause);
  log.flushIfIdle(5s + WireLog::kPause);
  EXPECT_TRUE(lines.empty());
  log.flushIfIdle(*log.idleDeadline());
  EXPECT_EQ(lines, std::vector<std::string>{"5.000000 < scpi > "});
  EXPECT_FALSE(log.idleDeadline());
  log.feed(kIn, "done\r\n", 6s);
  EXPECT_FALSE(log.idleDeadline()) << "a finished line is written at once";
  EXPECT_EQ(lines.size(), 2u);
}

TEST(WireLog, TheLastLineIsWrittenWhenTheLogEnds) {
  std::vector<std::string> lines;
  {
    // The inner block ends the log's life before the check, without any flush, so its destructor
    // has to write the pending byte.
    WireLog log([&](const std::string& line) { lines.push_back(line); });
    log.feed(kOut, "\x1a", 2s);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"2.000000 > \\x1a"});
}

}  // namespace
}  // namespace quastro
