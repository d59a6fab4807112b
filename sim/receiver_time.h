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

// ---- the T1 and T2 time codes of the receiver's siblings -------------------

// The GPS time scale starts at 1980-01-06 00:00:00 (seconds since 1970).
constexpr long long kGpsEpoch = 315964800;

// One GPS week-number period: 1024 weeks. A receiver that lost count of the
// periods reports dates this many days early, the time of day unchanged.
constexpr long long kRolloverDays = 7168;
constexpr long long kRolloverSeconds = kRolloverDays * 86400;

// The five one-character flags that end a T1 or T2 line before its checksum.
struct TimeCodeFlags {
  int tfom = 3;       // 0 to 9
  int ffom = 0;       // 0 to 3
  char leap = '0';    // '0' none pending, '+' insert, '-' delete
  bool request = false;  // service request
  bool invalid = false;  // the outputs are not valid
};

// "tflrv" for `flags`.
std::string FlagText(const TimeCodeFlags& flags);

// The two upper-case hex digits that close a T1 or T2 line: the sum of the
// character codes of `text` (all that goes before them), modulo 256.
std::string TimeCodeChecksum(const std::string& text);

// "T2YYYYMMDDhhmmss" + flags + checksum for `zoneSeconds` (UTC in the
// receiver's zone, as seconds since 1970). No line end.
std::string EncodeT2(long long zoneSeconds, const TimeCodeFlags& flags);

// "T1#H" + eight hex digits of `gpsSeconds` (since kGpsEpoch) + flags +
// checksum. No line end.
std::string EncodeT1(long long gpsSeconds, const TimeCodeFlags& flags);

}  // namespace quastro::sim
