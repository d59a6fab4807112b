// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code.h"

#include <cmath>
#include <cstdio>
#include <cstdint>

#include "base/text.h"

namespace quastro {

namespace {

// Fields above these are out of range.
constexpr int kMaxClockField = 59;
constexpr int kMaxYear = 2100;

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// A date of the decoder's calendar (no century rule).
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

CalendarDate DateOfDay(int day, int year) {
  while (day < 1) {
    year -= 1;
    day += 365 + IsLeapYear(year);
  }
  while (day > 365 + IsLeapYear(year)) {
    day -= 365 + IsLeapYear(year);
    year += 1;
  }
  const int lengths[12] = {31, 28 + IsLeapYear(year), 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 1;
  for (int length : lengths) {
    if (day - length <= 0) break;
    day -= length;
    month += 1;
  }
  return {year, month, day};
}

struct ClockTime {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

ClockTime TimeOfFraction(double fraction) {
  double x = fraction * 24.0;
  auto hours = static_cast<std::int32_t>(std::floor(x));
  x = (x - hours) * 60.0;
  auto minutes = static_cast<std::int32_t>(std::floor(x));
  x = (x - minutes) * 60.0;
  auto seconds = static_cast<std::int32_t>(std::floor(x));
  if (x - seconds > 0.5) seconds += 1;
  if (seconds > 59) {
    minutes += seconds / 60;
    seconds -= 60 * (seconds / 60);
  }
  if (minutes > 59) {
    hours += minutes / 60;
    minutes -= 60 * (minutes / 60);
  }
  return {hours, minutes, seconds};
}

std::string DateText(const CalendarDate& d) {
  return TwoDigits(d.month) + "-" + TwoDigits(d.day) + "-" + std::to_string(d.year);
}

std::string TimeText(const ClockTime& t) {
  return TwoDigits(t.hours) + ":" + TwoDigits(t.minutes) + ":" + TwoDigits(t.seconds);
}

// The date and time of day of a day count. A count that sits a rounding
// error below a whole day reads as the end of the day before, and its time
// rounds to 24:00:00: that is the start of the next day.
void DateAndTime(double count, int year, CalendarDate& date, ClockTime& time) {
  double day = std::floor(count);
  time = TimeOfFraction(count - day);
  if (time.hours == 24) {
    day += 1;
    time = {};
  }
  date = DateOfDay(static_cast<int>(day), year);
}

// The instant a date and time of the decoder's calendar name, when it is a
// real one.
std::optional<std::chrono::sys_seconds> InstantOf(const CalendarDate& d, const ClockTime& t) {
  using namespace std::chrono;
  const year_month_day ymd{year{d.year}, month{static_cast<unsigned>(d.month)},
                           day{static_cast<unsigned>(d.day)}};
  if (!ymd.ok() || t.hours > 23) return std::nullopt;
  return sys_days{ymd} + hours{t.hours} + minutes{t.minutes} + seconds{t.seconds};
}

}  // namespace

int IsLeapYear(int year) { return year % 4 == 0 ? 1 : 0; }

double DayCount(int dayOfYear, int hours, int minutes, int seconds) {
  return static_cast<double>(dayOfYear) + static_cast<double>(hours) / 24.0 +
         static_cast<double>(minutes) / 1440.0 + static_cast<double>(seconds) / 86400.0;
}

std::string DayOfYearToDate(int day, int year) { return DateText(DateOfDay(day, year)); }

std::string FractionToTime(double fraction) { return TimeText(TimeOfFraction(fraction)); }

void DecodeTimeCode(std::string_view timeCode, std::int16_t hourOffset, std::int16_t minuteOffset,
                    TimeCodeResult& result) {
  const std::string code = Trim(timeCode);
  std::int16_t d[kTimeCodeLength + 1] = {};
  for (std::size_t i = 0; i < kTimeCodeLength && i < code.size(); ++i)
    d[i + 1] = static_cast<unsigned char>(code[i]);

  const auto field2 = [&](int n) { return static_cast<std::int16_t>(10 * d[n] + d[n + 1]); };
  const auto year = static_cast<std::int16_t>(2000 + field2(1));
  const auto dayOfYear = static_cast<std::int16_t>(100 * d[3] + 10 * d[4] + d[5]);
  // Sums with the offsets are taken wider than 16 bits: an extreme offset
  // must give a large value (out of range), never a wrapped one.
  const int codeHours = field2(6);
  const int codeMinutes = field2(8);
  const int hours = codeHours + hourOffset;
  const int minutes = codeMinutes + minuteOffset;
  int seconds = field2(10);
  const int secondsCorrection = field2(12);

  // Day 366 exists in leap years: refusing it would refuse 31 December.
  if (hours > kMaxClockField || minutes > kMaxClockField || seconds > kMaxClockField ||
      year > kMaxYear || dayOfYear > 365 + IsLeapYear(year)) {
    result.status = DecodeStatus::kError;
    return;
  }
  result.status = DecodeStatus::kOk;
  // The line names the second it started in; the next one starts a second on.
  seconds = seconds - secondsCorrection + 1;

  CalendarDate date;
  ClockTime time;
  DateAndTime(DayCount(dayOfYear, hours, minutes, seconds), year, date, time);
  result.localDate = DateText(date);
  result.localTime = TimeText(time);
  DateAndTime(DayCount(dayOfYear, codeHours, codeMinutes, seconds), year, date, time);
  result.utcDate = DateText(date);
  result.utcTime = TimeText(time);
  result.utcInstant = InstantOf(date, time);
}

}  // namespace quastro

namespace quastro {

namespace {

// "HH:MM:SS" and "MM-DD-YYYY" of `t`.
void TextsOf(std::chrono::sys_seconds t, std::string& time, std::string& date) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{t - day};
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  time = text;
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  date = text;
}

}  // namespace

TimeCodeResult ClockTexts(std::chrono::sys_seconds utc, std::int16_t hourOffset) {
  TimeCodeResult r;
  TextsOf(utc, r.utcTime, r.utcDate);
  TextsOf(utc + std::chrono::hours(hourOffset), r.localTime, r.localDate);
  r.utcInstant = utc;
  r.status = DecodeStatus::kOk;
  return r;
}

}  // namespace quastro
