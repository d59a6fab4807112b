// SPDX-License-Identifier: BSD-2-Clause
// Which health queries fit before the next code: a query goes out only when
// it and its longest reply cross the line in time, at every rate the
// receiver takes.
#include "time/health_schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace quastro {
namespace {

using namespace std::chrono_literals;

// One character of 10 bits (8N1 or 7O1) at `baud`.
std::chrono::nanoseconds Character(int baud) { return 10'000'000'000ns / baud; }

TEST(HealthSchedule, AQueryGoesOutOnlyWhenItsLongestReplyComesBackInTime) {
  struct Case {
    const char* legend;
    int baud;
    MonoTime left;  // from the ask to the next code's due time less its guard
    bool fits;
  };
  // ":sync:tint?" is 11 characters: 11 + 2 + 32 = 45 on the line.
  const Case cases[] = {
      {.legend = "9600 Bd, a whole gap", .baud = 9600, .left = 800ms, .fits = true},
      {.legend = "9600 Bd, just enough", .baud = 9600, .left = 57ms, .fits = true},
      {.legend = "9600 Bd, a millisecond short", .baud = 9600, .left = 56ms, .fits = false},
      {.legend = "19200 Bd, a tenth of a second", .baud = 19200, .left = 100ms, .fits = true},
      {.legend = "1200 Bd, a whole gap", .baud = 1200, .left = 800ms, .fits = true},
      {.legend = "1200 Bd, half a gap", .baud = 1200, .left = 380ms, .fits = false},
      {.legend = "no time left", .baud = 19200, .left = 0ms, .fits = false},
  };
  for (const Case& c : cases) {
    const MonoTime now = 5s;
    EXPECT_EQ(HealthQueryFits(HealthQuery::kTimeInterval, Character(c.baud), now, now + c.left), c.fits)
        << c.legend << ": " << HealthQueryCost(HealthQuery::kTimeInterval, Character(c.baud)).count()
        << " ns";
  }
}

}  // namespace
}  // namespace quastro
