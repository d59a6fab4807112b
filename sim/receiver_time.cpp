// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_time.h"

#include <cstdio>

namespace quastro::sim {

namespace {

constexpr long long kSecondsPerDay = 86400;

// Division that rounds down where C++ rounds toward zero, so instants before 1970 land on the
// right day: for second -1, -1 / 86400 gives 0 and the correction makes it day -1, leaving second
// 86399 of that day.
long long FloorDiv(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsGregorianLeap(long long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

long long FloorSeconds(RealTime t) {
  // duration_cast drops the fraction toward zero. For -0.5 s it gives 0, which lies after `t`, so
  // the next line steps back to -1.
  long long s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  if (RealTime(std::chrono::seconds(s)) > t) --s;
  return s;
}

long long NearestSecond(RealTime t) {
  // Exact halves go up: 10.5 s gives 11 and -0.5 s gives 0.
  return FloorSeconds(t + std::chrono::milliseconds(500));
}

CivilTime CivilFromSeconds(long long seconds) {
  const long long days = FloorDiv(seconds, kSecondsPerDay);
  const long long secondOfDay = seconds - days * kSecondsPerDay;
  // Days to a civil date, counting in 400-year eras that start on 1 March so
  // that the leap day falls at the end of each counted year.
  const long long z = days + 719468;
  // An era is 146097 days, 400 years with 97 leap days, so from here on the arithmetic needs no
  // negative numbers. For 2000-02-29 (day 11016) `z` is 730484, giving era 4 and day 146096, the
  // last of that era.
  const long long era = FloorDiv(z, 146097);
  const long long dayOfEra = z - era * 146097;
  // Takes out the leap days so that plain 365-day years remain. The last term keeps an era's final
  // leap day in year 399: day 146096 becomes 145999, and 145999 / 365 is 399, not 400.
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfMarchYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March = 0, in a pattern of 153 days to five months. Day 365 of year 399
  // gives month 11 and day 365 - 337 + 1 = 29, which is 29 February; January and February belong
  // to the next calendar year.
  const long long mp = (5 * dayOfMarchYear + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(dayOfMarchYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const long long year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.year = static_cast<int>(year);
  static constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  t.dayOfYear =
      kDaysBeforeMonth[t.month - 1] + t.day + (t.month > 2 && IsGregorianLeap(year) ? 1 : 0);
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay / 60 % 60);
  t.second = static_cast<int>(secondOfDay % 60);
  return t;
}

std::string EncodeTimeCode(long long receiverSeconds, int leapSeconds) {
  const CivilTime t = CivilFromSeconds(receiverSeconds);
  std::string code;
  code.reserve(kTimeCodeLength);
  // `width` positions holding the decimal digits of `value`, one byte each.
  auto put = [&code](int value, int width) {
    // Starts at the highest position and works down: 42 in three positions gives bytes 0, 4, 2.
    // The bytes may be zero, so the code has to be handled by its length and not as a C string.
    int scale = 1;
    for (int i = 1; i < width; ++i) scale *= 10;
    for (; scale > 0; scale /= 10) code += static_cast<char>(value / scale % 10);
  };
  put(t.year % 100, 2);
  put(t.dayOfYear, 3);
  put(t.hour, 2);
  put(t.minute, 2);
  put(t.second, 2);
  // The two positions have no room for a sign, so a negative count is sent as 00.
  put(leapSeconds < 0 ? 0 : leapSeconds % 100, 2);
  put(0, 3);  // indicators
  put(0, 1);  // spare
  return code;
}

std::string FlagText(const TimeCodeFlags& flags) {
  std::string text;
  // Each figure must stay a single digit, or this yields a character that is no digit and the line
  // keeps its length but not its meaning.
  text += static_cast<char>('0' + flags.tfom);
  text += static_cast<char>('0' + flags.ffom);
  text += flags.leap;
  text += flags.request ? '1' : '0';
  text += flags.invalid ? '1' : '0';
  return text;
}

std::string TimeCodeChecksum(const std::string& text) {
  unsigned sum = 0;
  // Through unsigned char, so that codes above 127 add to the sum on platforms where char is
  // signed. "T2" alone gives 84 + 50 = 134, written "86".
  for (char c : text) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum % 256);
  return digits;
}

std::string EncodeT2(long long zoneSeconds, const TimeCodeFlags& flags) {
  const CivilTime t = CivilFromSeconds(zoneSeconds);
  char head[24];
  std::snprintf(head, sizeof head, "T2%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  const std::string text = head + FlagText(flags);
  return text + TimeCodeChecksum(text);
}

std::string EncodeT1(long long gpsSeconds, const TimeCodeFlags& flags) {
  char head[16];
  // Keeps the low 32 bits, so the field stays eight digits wide even for an instant before the GPS
  // epoch: -1 is written FFFFFFFF.
  std::snprintf(head, sizeof head, "T1#H%08llX",
                static_cast<unsigned long long>(gpsSeconds) & 0xFFFFFFFFull);
  const std::string text = head + FlagText(flags);
  return text + TimeCodeChecksum(text);
}

}  // namespace quastro::sim
