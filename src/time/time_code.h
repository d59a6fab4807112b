// Decoding the receiver's time code, and the calendar arithmetic behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quastro {

struct TimeCodeResult {
  std::string localTime;  // HH:MM:SS
  std::string localDate;  // MM-DD-YYYY
  std::string utcTime;
  std::string utcDate;
  std::string status;     // "OK" or "ERROR"
};

void DecodeTimeCode(std::string_view timeCode, std::int16_t hourOffset, std::int16_t minuteOffset,
                    TimeCodeResult& result);
int IsLeapYear(int year);
double DayCount(int dayOfYear, int hours, int minutes, int seconds);
std::string DayOfYearToDate(int day, int year);
std::string FractionToTime(double fraction);

}  // namespace quastro
