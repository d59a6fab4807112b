// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace quastro {
namespace {

// A time code as the receiver sends it: each position a byte whose value is
// the digit; the three indicators and the last position 0.
std::string Code(int yy, int ddd, int hh, int mm, int ss, int correction) {
  // Dividing and taking remainders puts one decimal digit in each byte, so day 365 gives 3, 6, 5.
  // Values out of range reach the decoder unchanged: minute 61 gives 6 and 1, and year 100 gives
  // the bytes 10 and 0.
  int digits[17] = {yy / 10,       yy % 10,     ddd / 100,  ddd / 10 % 10, ddd % 10, hh / 10,
                    hh % 10,       mm / 10,     mm % 10,    ss / 10,       ss % 10,  correction / 10,
                    correction % 10, 0,         0,          0,             0};
  std::string code;
  // A digit 0 becomes a zero byte, which std::string keeps as an ordinary character. Handed on as
  // a C string, the code would end at its first 0.
  for (int d : digits) code += static_cast<char>(d);
  return code;
}

const char* StatusText(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk:
      return "OK";
    case DecodeStatus::kError:
      return "ERROR";
    // kNone gets the empty text below, which matches neither status the table expects, so a decode
    // that set no status fails its case.
    case DecodeStatus::kNone:
      break;
  }
  return "";
}

// The date and time texts of an instant, as the decoder writes them.
std::string InstantText(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{t - day};
  char text[96];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d %02lld:%02lld:%02lld",
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(ymd.year()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

struct DecodeCase {
  const char* label;
  std::string code;
  std::int16_t offset;
  const char* status;
  const char* localTime;
  const char* localDate;
  const char* utcTime;
  const char* utcDate;
};

TEST(DecodeTimeCode, EdgeCases) {
  // The expected seconds are the coded ones less the correction plus one. In the first case
  // 03:30:10 less 13 plus 1 is 03:29:58 UTC, and five hours earlier is 22:29:58 on the day before.
  // Hour 55 with offset 5 makes 60 and is refused, while 23 with offset 5 makes 28 and becomes
  // 04:10:01 on the next day.
  const DecodeCase cases[] = {
      {"negative offset rolls local date into previous year", Code(2, 1, 3, 30, 10, 13), -5, "OK",
       "22:29:58", "12-31-2001", "03:29:58", "01-01-2002"},
      {"positive offset carries into next year", Code(2, 365, 23, 30, 59, 0), 1, "OK", "00:31:00",
       "01-01-2003", "23:31:00", "12-31-2002"},
      {"added second rolls day and year, never 24:00:00", Code(2, 365, 23, 59, 59, 0), 0, "OK",
       "00:00:00", "01-01-2003", "00:00:00", "01-01-2003"},
      {"29 February of a leap year", Code(4, 60, 12, 0, 0, 0), 0, "OK", "12:00:01", "02-29-2004",
       "12:00:01", "02-29-2004"},
      {"day 365 of a leap year is 30 December", Code(4, 365, 12, 0, 0, 0), 0, "OK", "12:00:01",
       "12-30-2004", "12:00:01", "12-30-2004"},
      {"day 366 of a leap year is 31 December", Code(4, 366, 12, 0, 0, 0), 0, "OK", "12:00:01",
       "12-31-2004", "12:00:01", "12-31-2004"},
      {"last second of a leap year", Code(4, 366, 23, 59, 59, 0), 0, "OK", "00:00:00",
       "01-01-2005", "00:00:00", "01-01-2005"},
      {"day 366 of a common year", Code(2, 366, 12, 0, 0, 0), 0, "ERROR", "", "", "", ""},
      {"day 367 of a leap year", Code(4, 367, 12, 0, 0, 0), 0, "ERROR", "", "", "", ""},
      {"hour pushed to 60 by the offset", Code(2, 100, 55, 0, 0, 0), 5, "ERROR", "", "", "", ""},
      {"hour pushed past 23 carries into the next day", Code(2, 100, 23, 10, 0, 0), 5, "OK",
       "04:10:01", "04-11-2002", "23:10:01", "04-10-2002"},
      {"minutes 60", Code(2, 100, 10, 60, 0, 0), 0, "ERROR", "", "", "", ""},
      {"seconds 60 (tested before the correction)", Code(2, 100, 10, 0, 60, 13), 0, "ERROR", "",
       "", "", ""},
      {"year 2100 is in range and leap", Code(100, 366, 0, 0, 0, 0), 0, "OK", "00:00:01",
       "12-31-2100", "00:00:01", "12-31-2100"},
      {"year 2101", Code(101, 1, 0, 0, 0, 0), 0, "ERROR", "", "", "", ""},
      {"empty code decodes from zeros: day 0 of 2000", "", 0, "OK", "00:00:01", "12-31-1999",
       "00:00:01", "12-31-1999"},
      {"correction larger than the seconds goes back a day", Code(2, 1, 0, 0, 5, 13), 0, "OK",
       "23:59:53", "12-31-2001", "23:59:53", "12-31-2001"},
      {"18 leap seconds", Code(26, 365, 12, 0, 18, 18), 0, "OK", "12:00:01", "12-31-2026",
       "12:00:01", "12-31-2026"},
      {"blanks around the code are removed", "  " + Code(2, 100, 10, 0, 0, 0) + " ", 0, "OK",
       "10:00:01", "04-10-2002", "10:00:01", "04-10-2002"},
      {"positions after the 17th are ignored", Code(2, 100, 10, 0, 0, 0) + "\x09\x09\x09", 0, "OK",
       "10:00:01", "04-10-2002", "10:00:01", "04-10-2002"},
      {"printable digits are large values", "02100100000013000", 0, "ERROR", "", "", "", ""},
      {"no lower limit: a negative hour after a large negative offset",
       Code(2, 100, 1, 0, 0, 0), -49, "OK", "00:00:01", "04-08-2002", "01:00:01", "04-10-2002"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh result for each case shows that a failed decode writes no text and no instant, since
    // nothing from an earlier case can stand in it.
    TimeCodeResult r;
    DecodeTimeCode(c.code, c.offset, 0, r);
    EXPECT_STREQ(StatusText(r.status), c.status);
    // The typed instant is the moment the UTC texts name.
    if (r.ok()) {
      // This check comes first because the next line dereferences the optional. A failed ASSERT
      // returns from the whole test, so the later cases are then not run.
      ASSERT_TRUE(r.utcInstant);
      EXPECT_EQ(InstantText(*r.utcInstant), r.utcDate + " " + r.utcTime);
    } else {
      EXPECT_FALSE(r.utcInstant);
    }
    EXPECT_EQ(r.localTime, c.localTime);
    EXPECT_EQ(r.localDate, c.localDate);
    EXPECT_EQ(r.utcTime, c.utcTime);
    EXPECT_EQ(r.utcDate, c.utcDate);
  }
}

// Both decodes share one result, so what it holds after the failure was left by the first. The
// instant is kept too, so only the status tells that the newest code was refused; a caller must
// look at it before using the other fields.
TEST(DecodeTimeCode, ErrorKeepsTheTextsOfTheLastGoodCode) {
  TimeCodeResult r;
  DecodeTimeCode(Code(2, 100, 10, 0, 0, 0), -5, 0, r);
  ASSERT_TRUE(r.ok());
  TimeCodeResult before = r;
  DecodeTimeCode(Code(2, 100, 10, 61, 0, 0), -5, 0, r);
  EXPECT_EQ(r.status, DecodeStatus::kError);
  EXPECT_EQ(r.utcInstant, before.utcInstant);
  EXPECT_EQ(r.localTime, before.localTime);
  EXPECT_EQ(r.localDate, before.localDate);
  EXPECT_EQ(r.utcTime, before.utcTime);
  EXPECT_EQ(r.utcDate, before.utcDate);
}

TEST(DecodeTimeCode, ADateTheCalendarHasButTheYearHasNotNamesNoInstant) {
  // The decoder's calendar has no century rule: day 60 of 2100 is 29
  // February, a day that never comes.
  TimeCodeResult r;
  DecodeTimeCode(Code(100, 60, 12, 0, 0, 0), 0, 0, r);
  // A status of OK does not promise an instant: the texts are written here but utcInstant is
  // empty, so code that needs the instant must test the optional as well.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.utcDate, "02-29-2100");
  EXPECT_FALSE(r.utcInstant);
}

// What a floor division of the total seconds by 86,400 gives, with the
// calendar of the standard library (no year here is a century year).
std::pair<std::string, std::string> FloorDivision(int year, int day, int hh, int mm, int ss) {
  using namespace std::chrono;
  long long total = ((static_cast<long long>(day) * 24 + hh) * 60 + mm) * 60 + ss;
  // Integer division in C++ rounds toward zero, so a negative total needs its own branch to round
  // down: -1 gives -((1 + 86399) / 86400) = -1, and the remainder becomes 86399, the last second
  // of the day before.
  long long d = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  long long rem = total - d * 86400;
  // Days count from 1, hence d - 1. Day 365 of 2002 at 23:59:60 totals 366 * 86400 seconds, so d
  // is 366, the remainder is 0 and the date is 1 January 2003.
  year_month_day ymd{sys_days{std::chrono::year{year} / January / 1} + days{d - 1}};
  char date[32], time[64];
  std::snprintf(date, sizeof date, "%02u-%02u-%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", rem / 3600, rem / 60 % 60, rem % 60);
  return {date, time};
}

TEST(DecodeTimeCode, WholeSecondsGiveTheFloorDivisionResult) {
  // Every second of the last day of a year, and the seconds around every
  // midnight of a common and a leap year under a range of offsets.
  for (int s = 0; s < 86400; ++s) {
    TimeCodeResult r;
    DecodeTimeCode(Code(2, 365, s / 3600, s / 60 % 60, s % 60, 0), 0, 0, r);
    // The expected side gets one second more because the decoder adds one to the code. A second of
    // 59 is passed as 60 and the floor division carries it.
    auto [date, time] = FloorDivision(2002, 365, s / 3600, s / 60 % 60, s % 60 + 1);
    ASSERT_EQ(r.utcDate + " " + r.utcTime, date + " " + time) << "second " << s;
  }
  for (int year : {2003, 2004}) {
    for (int day = 1; day <= 365 + IsLeapYear(year); ++day) {
      for (int ss : {57, 58, 59}) {
        // The local hour is 23 plus the offset, from 11 to 37, so an hour of 37 must come out as
        // 13 on the next day. IsLeapYear above adds its 1 or 0 to the length, so 2004 runs to day
        // 366.
        for (std::int16_t offset = -12; offset <= 14; ++offset) {
          TimeCodeResult r;
          DecodeTimeCode(Code(year - 2000, day, 23, 59, ss, 0), offset, 0, r);
          auto [date, time] = FloorDivision(year, day, 23 + offset, 59, ss + 1);
          ASSERT_EQ(r.localDate + " " + r.localTime, date + " " + time)
              << year << " day " << day << " :" << ss << " offset " << offset;
        }
      }
    }
  }
}

TEST(Calendar, DayOfYearToDateRollsBothWays) {
  EXPECT_EQ(DayOfYearToDate(0, 2000), "12-31-1999");
  EXPECT_EQ(DayOfYearToDate(-366, 2001), "12-31-1999");  // back through leap 2000
  EXPECT_EQ(DayOfYearToDate(366, 2000), "12-31-2000");
  EXPECT_EQ(DayOfYearToDate(367, 2000), "01-01-2001");
  EXPECT_EQ(DayOfYearToDate(366, 2001), "01-01-2002");
  EXPECT_EQ(DayOfYearToDate(31, 2001), "01-31-2001");  // a day equal to the length stays
  EXPECT_EQ(DayOfYearToDate(32, 2001), "02-01-2001");
  EXPECT_EQ(DayOfYearToDate(60, 2001), "03-01-2001");
  // 2100 counts as a leap year here, unlike in the Gregorian calendar; the decode of its day 366
  // above depends on this.
  EXPECT_EQ(IsLeapYear(2100), 1);
  EXPECT_EQ(IsLeapYear(2001), 0);
}

TEST(Calendar, FractionToTimeRoundsOnlyAboveOneHalf) {
  EXPECT_EQ(FractionToTime(0.0), "00:00:00");
  EXPECT_EQ(FractionToTime(0.5), "12:00:00");
  // 59.9999 seconds round to 60, which must carry into the minutes and not show as 00:00:60.
  EXPECT_EQ(FractionToTime(59.9999 / 86400), "00:01:00");
  EXPECT_EQ(FractionToTime(1.4 / 86400), "00:00:01");
  EXPECT_EQ(FractionToTime(1.6 / 86400), "00:00:02");
  EXPECT_EQ(FractionToTime(86399.6 / 86400), "24:00:00");  // the decoder carries this
  // A negative hour is taken from the day count and not refused. The comparison allows a few units
  // in the last place, because 1/24 has no exact binary form.
  EXPECT_DOUBLE_EQ(DayCount(1, -1, 0, 0), 1.0 - 1.0 / 24);
}

}  // namespace
}  // namespace quastro
