#include "time/time_code.h"

#include <cmath>
#include <cstdint>

#include "app/text.h"

namespace quastro {

namespace {

// Fields above these are out of range.
constexpr int kMaxClockField = 59;
constexpr int kMaxYear = 2100;

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// The date and time of day of a day count. A count that sits a rounding
// error below a whole day reads as the end of the day before, and its time
// rounds to "24:00:00": that is the start of the next day.
void DateAndTime(double count, int year, std::string& date, std::string& time) {
  double day = std::floor(count);
  time = FractionToTime(count - day);
  if (time == "24:00:00") {
    day += 1;
    time = "00:00:00";
  }
  date = DayOfYearToDate(static_cast<int>(day), year);
}

}  // namespace

int IsLeapYear(int year) { return year % 4 == 0 ? 1 : 0; }

double DayCount(int dayOfYear, int hours, int minutes, int seconds) {
  return static_cast<double>(dayOfYear) + static_cast<double>(hours) / 24.0 +
         static_cast<double>(minutes) / 1440.0 + static_cast<double>(seconds) / 86400.0;
}

std::string DayOfYearToDate(int day, int year) {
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
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + std::to_string(year);
}

std::string FractionToTime(double fraction) {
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
  return TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
}

namespace {
// The whole number of `length` digits at `text[from]`, none when any is not a digit.
std::optional<int> Digits(const std::string& text, std::size_t from, std::size_t length) {
  if (from + length > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = from; i < from + length; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}
}  // namespace

std::optional<std::chrono::sys_seconds> UtcInstant(const TimeCodeResult& result) {
  using namespace std::chrono;
  const std::string& date = result.utcDate;
  const std::string& time = result.utcTime;
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return std::nullopt;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  auto mm = Digits(date, 0, 2), dd = Digits(date, 3, 2), yyyy = Digits(date, 6, 4);
  auto h = Digits(time, 0, 2), m = Digits(time, 3, 2), s = Digits(time, 6, 2);
  if (!mm || !dd || !yyyy || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  year_month_day ymd{std::chrono::year{*yyyy}, month{static_cast<unsigned>(*mm)},
                     day{static_cast<unsigned>(*dd)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{*h} + minutes{*m} + seconds{*s};
}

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
    result.status = kDecodeError;
    return;
  }
  result.status = kDecodeOk;
  // The line names the second it started in; the next one starts a second on.
  seconds = seconds - secondsCorrection + 1;

  DateAndTime(DayCount(dayOfYear, hours, minutes, seconds), year, result.localDate,
              result.localTime);
  DateAndTime(DayCount(dayOfYear, codeHours, codeMinutes, seconds), year, result.utcDate,
              result.utcTime);
}

}  // namespace quastro
