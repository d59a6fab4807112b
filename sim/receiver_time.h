// SPDX-License-Identifier: BSD-2-Clause
// The receiver's own idea of the date and time: the calendar it prints on its
// status page and the 17-position time code it sends once a second.
#pragma once

#include <chrono>
#include <string>

namespace quastro::sim {

using RealTime = std::chrono::nanoseconds;  // since 1970-01-01 00:00:00 UTC

// The whole second that `t` lies in (rounded down, also before 1970), and
// the second nearest to it, as seconds since 1970.
long long FloorSeconds(RealTime t);
long long NearestSecond(RealTime t);

struct CivilTime {
  int year = 1970;
  int month = 1;      // 1 to 12
  int day = 1;        // 1 to 31
  int dayOfYear = 1;  // 1 = 1 January
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The Gregorian date and time of day `seconds` after 1970-01-01 00:00:00.
CivilTime CivilFromSeconds(long long seconds);

// Number of bytes in one time code, line end not counted.
constexpr int kTimeCodeLength = 17;

// The time code naming `receiverSeconds` (GPS time in the receiver's zone, as
// seconds since 1970): each position is one byte whose value is the digit.
// Positions 1-2 year within the century, 3-5 day of the year, 6-7 hour, 8-9
// minute, 10-11 second, 12-13 the leap seconds to subtract, 14-16 indicators
// and 17 a spare digit (all 0). No line end.
std::string EncodeTimeCode(long long receiverSeconds, int leapSeconds);

}  // namespace quastro::sim
