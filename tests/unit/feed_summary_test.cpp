// SPDX-License-Identifier: BSD-2-Clause
// The feed's hourly summary: due once an hour, each line counting from the
// one before, the refusals by their reason.
#include "time/feed_summary.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

using namespace std::chrono_literals;

TEST(FeedSummary, AnHourlyLineOfWhatWasSentRefusedSilentAndHeldBack) {
  FeedSummary summary(0s);
  EXPECT_FALSE(summary.due(3599s));
  EXPECT_TRUE(summary.due(3600s));
  for (int i = 0; i < 3; ++i) summary.sent();
  for (Refusal why : {Refusal::kHeldUp, Refusal::kUnconfirmed, Refusal::kUnconfirmed,
                      Refusal::kOutOfRange, Refusal::kNotReal, Refusal::kChecksum,
                      Refusal::kDateOutOfReach, Refusal::kNotValid, Refusal::kNoGpsUtc,
                      Refusal::kNone})
    summary.refused(why);
  summary.silence();
  summary.heldBack();
  summary.heldBack();
  EXPECT_EQ(summary.line(3601s, ", 1 not taken (chrony missing)"),
            "last hour: 3 samples sent, 1 not taken (chrony missing), 9 codes refused (1 held up, "
            "2 not confirmed, 3 out of range, 1 dated out of reach, 2 not valid), 1 silences, 2 "
            "held back (outputs not valid)");
  // The counts start anew, the next line an hour after this one.
  EXPECT_FALSE(summary.due(7200s));
  EXPECT_TRUE(summary.due(7201s));
  EXPECT_EQ(summary.line(7201s, ""),
            "last hour: 0 samples sent, 0 codes refused (0 held up, 0 not confirmed, 0 out of "
            "range, 0 dated out of reach, 0 not valid), 0 silences");
}

}  // namespace
}  // namespace quastro
