// SPDX-License-Identifier: BSD-2-Clause
#include "base/duration.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

using std::chrono::seconds;

// Pins down the text form of a duration: digits, then at most one of the letters s, m, h and d,
// with a bare number read as seconds. Formatted text must parse back to the same count.
TEST(ParseDuration, ReadsANumberAndOneUnit) {
  const std::pair<const char*, long long> cases[] = {
      {"10s", 10},
      {"5m", 300},
      {"24h", 86400},
      {"7d", 604800},
      {"600", 600},
      {"0010s", 10},
      {"1", 1},
      {"36500d", 36500LL * 86400},
      {"3153600000", 3153600000LL},  // a hundred years of seconds, the longest
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(ParseDuration(text), seconds{count}) << text;
}

TEST(ParseDuration, RefusesJunkZeroAndOverflow) {
  // 36501d and 3153600001 lie just past the longest duration, 36500 * 86400 = 3153600000 seconds.
  const char* cases[] = {
      "",
      "s",
      "0",
      "0s",
      "000d",
      "-5m",
      "+5m",
      "5 m",
      " 5m",
      "5m ",
      "5M",
      "1.5h",
      "5ms",
      "5x",
      "1h30m",
      "h1",
      "36501d",
      "3153600001",
      "99999999999999999999999999s",
      "5m\n",
      "٣s",
  };
  for (const char* text : cases) EXPECT_EQ(ParseDuration(text), std::nullopt) << text;
}

TEST(FormatDuration, WritesTheLargestWholeUnitAndReadsBack) {
  // 90 is no whole number of minutes and stays 90s; 90000 is 25 * 3600 but no multiple of 86400,
  // so hours are the largest unit that fits.
  const std::pair<long long, const char*> cases[] = {
      {1, "1s"},     {90, "90s"},    {120, "2m"},    {3600, "1h"},
      {86400, "1d"}, {90000, "25h"}, {604800, "7d"},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(FormatDuration(seconds{count}), text);
    EXPECT_EQ(ParseDuration(text), seconds{count});
  }
}

}  // namespace
}  // namespace quastro
