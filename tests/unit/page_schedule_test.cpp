// SPDX-License-Identifier: BSD-2-Clause
// When the keeper reads the status page: between codes once the feed has
// begun, never keeping the first sample waiting, again only when asked; and
// with the time code off for a receiver without health queries.
#include "time/page_schedule.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Asks a PageSchedule at chosen instants whether the status page should be read. betweenCodes
// weighs the state of the feed against the page's own history, which read, failed and wanted
// change. The check methods keep a separate timetable for a receiver without health queries, and
// it stays idle until checkNow starts it.
TEST(PageSchedule, ThePageBetweenCodesWaitsForTheFirstSampleUnlessThereIsNoneToLose) {
  struct Case {
    const char* legend;
    MonoTime now;
    bool roundAsked, fedOnce, knownNotValid, validityWanted;
    bool read;
  };
  const Case cases[] = {
      {"before the first code fed: not yet", 5s, false, false, false, false, false},
      {"the first code fed", 5s, false, true, false, false, true},
      {"a health round is being asked", 5s, true, true, false, false, false},
      {"the outputs are not valid: no sample to lose", 5s, false, false, true, false, true},
      {"the health says nothing of the validity", 5s, false, false, false, true, true},
      {"kFirstPageLatest passed", 20s, false, false, false, false, true},
      {"just before it", 19s, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Started at 0 s, so now is also the time waited: 20 s is enough and 19 s is not.
    const PageSchedule pages(0s);
    EXPECT_EQ(pages.betweenCodes(c.now, c.roundAsked, c.fedOnce, c.knownNotValid, c.validityWanted),
              c.read)
        << c.legend;
  }
}

TEST(PageSchedule, ReadOnceThenOnlyWhenAWatcherAsksAndAFailedReadWaits) {
  PageSchedule pages(0s);
  pages.failed(5s);
  // A failed read holds the next one back for 20 s: from 5 s that is 25 s, so 24 s is too early.
  EXPECT_FALSE(pages.betweenCodes(24s, false, true, false, false));
  EXPECT_TRUE(pages.betweenCodes(25s, false, true, false, false));
  pages.read();
  EXPECT_FALSE(pages.betweenCodes(30s, false, true, false, false));
  // A wish lasts for one read, and the read() below uses it up.
  pages.wanted();
  EXPECT_TRUE(pages.betweenCodes(30s, false, true, false, false));
  pages.read();
  EXPECT_FALSE(pages.betweenCodes(31s, false, true, false, false));
}

TEST(PageSchedule, WithoutHealthThePageIsReadEveryTenMinutesOrEveryMinuteWhileNotValid) {
  PageSchedule pages(0s);
  EXPECT_FALSE(pages.checkDue(1000h));
  pages.checkNow(7s);
  EXPECT_TRUE(pages.checkDue(7s));
  pages.checkAgain(7s, true);
  // While the outputs are valid the next check is ten minutes off; with false it is one minute, so
  // 7 s gives 67 s.
  EXPECT_EQ(pages.nextCheck(), 7s + 10min);
  pages.checkAgain(7s, false);
  EXPECT_EQ(pages.nextCheck(), 67s);
  EXPECT_FALSE(pages.checkDue(66s));
  pages.noCheck();
  EXPECT_FALSE(pages.checkDue(1000h));
}

}  // namespace
}  // namespace quastro
