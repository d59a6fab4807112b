// SPDX-License-Identifier: BSD-2-Clause
// Decoding the receiver's time code, and the calendar arithmetic behind it.
//
// The time code is one reply line of 17 positions; each position is a byte
// whose value (not its printable digit) is a decimal digit: year within the
// century (2), day of the year (3), hours, minutes, seconds (2 each), the
// seconds to subtract (2: the GPS-to-UTC leap seconds), three indicators
// and one unused position. The line that starts at second S names S, so the
// decoder adds one second: its result is the instant at which the next line
// starts. Everything here is a pure computation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

// The positions of a time code, and so the length of its line.
constexpr std::size_t kTimeCodeLength = 17;

enum class DecodeStatus {
  kNone,   // nothing decoded yet
  kOk,     // the code's fields are in range
  kError,  // a field out of range
};

// Filled by DecodeTimeCode. An error leaves the texts and the instant of the
// last good time code in place, so the caller keeps one record for its whole
// loop.
struct TimeCodeResult {
  std::string localTime;  // HH:MM:SS
  std::string localDate;  // MM-DD-YYYY
  std::string utcTime;    // HH:MM:SS
  std::string utcDate;    // MM-DD-YYYY
  // The UTC instant that utcDate and utcTime name; none when they name no
  // real one (the decoder's calendar has no century rule, so it can name
  // 02-29-2100, which never comes).
  std::optional<std::chrono::sys_seconds> utcInstant;
  DecodeStatus status = DecodeStatus::kNone;
  bool ok() const { return status == DecodeStatus::kOk; }
};

// Decodes `timeCode` (blanks at both ends are removed first; missing
// positions count as 0, positions after the 17th are ignored). The hour and
// minute offsets are added to give local time; UTC keeps the code's own
// hours and minutes. A field out of range gives "ERROR": hours, minutes or
// seconds above 59 (hours after the offset), a year after 2100, a day of the
// year beyond the year's length (366 is 31 December of a leap year): then
// the status is kError.
void DecodeTimeCode(std::string_view timeCode, std::int16_t hourOffset, std::int16_t minuteOffset,
                    TimeCodeResult& result);

// The texts of the UTC second `utc`, and of local time `hourOffset` hours
// from it, in the forms DecodeTimeCode gives them (status kOk): for a second
// the time code did not spell out (the family's codes, a corrected date).
TimeCodeResult ClockTexts(std::chrono::sys_seconds utc, std::int16_t hourOffset);

// 1 when year / 4 is whole, else 0. No century rule: 2000 and 2100 are leap.
int IsLeapYear(int year);

// Days as a real: day + hours / 24 + minutes / 1440 + seconds / 86400. Any
// term may be negative or beyond its usual range; the sum carries it.
double DayCount(int dayOfYear, int hours, int minutes, int seconds);

// "MM-DD-YYYY" of day `day` of `year`, rolling back into earlier years for a
// day below 1 and on into later ones past the year's end.
std::string DayOfYearToDate(int day, int year);

// "HH:MM:SS" of a fraction of a day, 0 <= fraction < 1, the seconds rounded
// up only when their remainder is above one half (which absorbs the rounding
// of the real arithmetic). A fraction a hair below 1 gives "24:00:00";
// DecodeTimeCode carries that into the next day.
std::string FractionToTime(double fraction);

}  // namespace quastro
