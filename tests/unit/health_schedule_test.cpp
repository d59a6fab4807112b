// SPDX-License-Identifier: BSD-2-Clause
// Which health queries fit before the next code: a query goes out only when
// it and its longest reply cross the line in time, at every rate the
// receiver takes.
#include "time/health_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// One gap between two codes for HealthRounds: the receiver second it lies
// in, the time left in it, how each query is answered; what was asked in it
// and, when a round ended in it, "= whole@20" or "= validity@7".
struct Gap {
  // Absent when the receiver's second is not known in this gap.
  std::optional<long long> second;
  MonoTime left;
  // Holds for every query asked in the gap.
  HealthAnswer answer = HealthAnswer::kValue;
};

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a query is added. The return after the switch serves values outside the enum.
const char* Short(HealthQuery query) {
  switch (query) {
    case HealthQuery::kTimeInterval: return "ti";
    case HealthQuery::kOperation: return "op";
    case HealthQuery::kTfom: return "tf";
    case HealthQuery::kFfom: return "ff";
    case HealthQuery::kEfc: return "efc";
    case HealthQuery::kHoldoverDuration: return "ho";
    case HealthQuery::kPredictedUncertainty: return "pu";
    case HealthQuery::kSatellites: return "sat";
    case HealthQuery::kGpsUtc: return "gu";
  }
  return "?";
}

// Plays one gap: offers a round the chance to begin, asks for as long as next() finds a query that
// fits, and returns the short names in the order asked, followed by the round's end if it came in
// this gap. The rounds object outlives the call, so a round cut off here goes on in the next gap.
std::string Asked(HealthRounds& rounds, const Gap& gap, bool validityKnown, int baud) {
  using std::chrono::sys_seconds;
  std::optional<sys_seconds> second;
  if (gap.second) second = sys_seconds{std::chrono::seconds{*gap.second}};
  // The 7 is the stamp a round gets when the gap has no second of its own, hence the validity@7
  // expected below.
  rounds.mayBegin(validityKnown, true, second, sys_seconds{7s});
  std::string asked;
  MonoTime now = 100s;
  const MonoTime until = now + gap.left;
  while (const std::optional<HealthQuery> query = rounds.next(Character(baud), now, until)) {
    asked += std::string(asked.empty() ? "" : " ") + Short(*query);
    // Only a value reaches the record. With kNone the round is still told of the outcome, and the
    // field stays as it was.
    if (gap.answer == HealthAnswer::kValue) TakeHealthReply(*query, "+1", rounds.record());
    rounds.answered(gap.answer);
    // The clock moves by the query's full cost, as if each reply were the longest possible. At
    // 1200 baud the first query uses more than 375 of the 800 ms, and the second has to wait for
    // the next gap.
    now += HealthQueryCost(*query, Character(baud));
  }
  if (const std::optional<HealthRounds::Done> done = rounds.done())
    asked += std::string(asked.empty() ? "= " : " = ") + (done->whole ? "whole@" : "validity@") +
             std::to_string(done->health.time.time_since_epoch().count());
  return asked;
}

TEST(HealthRounds, ValidityFirstThenWholeRoundsOnTheGridEachTimeIntervalInItsSecond) {
  struct Case {
    const char* legend;
    bool validityKnown;
    int baud;
    std::vector<Gap> gaps;
    std::vector<std::string> asked;  // in each gap
    bool answers;
  };
  // The grid is ten seconds, so 20 and 30 may begin a round and 21 may not. In the 1200 baud case
  // second 20 passes while the round begun at 10 is still running; the round keeps its stamp and
  // no second one starts. In the 20 ms case not even the characters of the first query fit, and
  // second 11 is off the grid, so the next round waits for 20.
  const Case cases[] = {
      {.legend = "the validity's queries first, alone, stamped with the last second",
       .validityKnown = false,
       .baud = 9600,
       .gaps = {{std::nullopt, 800ms}, {std::nullopt, 800ms}},
       .asked = {"op ff = validity@7", ""},
       .answers = true},
      {.legend = "a whole round on the grid only, once a grid second",
       .validityKnown = true,
       .baud = 9600,
       .gaps = {{21, 800ms}, {20, 800ms}, {20, 800ms}, {30, 800ms}},
       .asked = {"", "ti op tf ff efc ho pu sat gu = whole@20", "", "ti op tf ff efc ho pu sat gu = whole@30"},
       .answers = true},
      {.legend = "at 1200 Bd a round spills over the gaps; a grid second meanwhile is left out",
       .validityKnown = true,
       .baud = 1200,
       .gaps = {{10, 800ms}, {11, 800ms}, {12, 800ms}, {20, 800ms}, {21, 800ms}, {22, 800ms},
                {23, 800ms}, {24, 800ms}},
       .asked = {"ti", "op", "tf ff", "efc", "ho", "pu", "sat", "gu = whole@10"},
       .answers = true},
      {.legend = "a time interval that does not fit in its second drops the round",
       .validityKnown = true,
       .baud = 9600,
       .gaps = {{10, 20ms}, {11, 800ms}, {20, 800ms}},
       .asked = {"", "", "ti op tf ff efc ho pu sat gu = whole@20"},
       .answers = true},
      {.legend = "a time interval without a reply drops a round only after one was answered",
       .validityKnown = true,
       .baud = 9600,
       .gaps = {{10, 800ms},
                {20, 800ms, HealthAnswer::kNone},
                {30, 800ms, HealthAnswer::kNone},
                {40, 800ms}},
       .asked = {"ti op tf ff efc ho pu sat gu = whole@10", "ti", "ti", "ti op tf ff efc ho pu sat gu = whole@40"},
       .answers = true},
      {.legend = "a receiver that answers no query: asked no more",
       .validityKnown = true,
       .baud = 9600,
       .gaps = {{10, 800ms, HealthAnswer::kNone}, {20, 800ms}},
       .asked = {"ti op tf ff efc ho pu sat gu = whole@10", ""},
       .answers = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // A fresh object for each case, because it remembers whether a query was ever answered, and
    // that decides what an unanswered time interval does.
    HealthRounds rounds(10s);
    std::vector<std::string> asked;
    for (const Gap& gap : c.gaps) asked.push_back(Asked(rounds, gap, c.validityKnown, c.baud));
    EXPECT_EQ(asked, c.asked);
    // Turns false only in the last case, where a whole round went by without one reply.
    EXPECT_EQ(rounds.answers(), c.answers);
    // Each case's gaps must leave no round half done.
    EXPECT_FALSE(rounds.asking());
  }
}

}  // namespace
}  // namespace quastro
