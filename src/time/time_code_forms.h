// SPDX-License-Identifier: BSD-2-Clause
// Every form of time code that the receivers of the family send, read from
// one line, and the checks made before a code's second is used.
//
// Three forms: the 17-position code (each position a byte whose value is
// the digit, decoded by DecodeTimeCode), T2 (the calendar date and time of
// the receiver's zone in printable digits) and T1 (GPS seconds in hex).
// T2 and T1 end in five one-character flags and a checksum:
//
//   T2YYYYMMDDhhmmss t f l r v cc      (23 characters, no blanks)
//   T1#H ssssssss    t f l r v cc      (19 characters, no blanks)
//
// t TFOM 0-9, f FFOM 0-3, l leap second pending ('0', '+' insert, '-'
// delete), r service request ('0', '1'), v validity ('0' valid, '1' not);
// cc the sum of the codes of every character before it (the "T2" or "T1#H"
// included) mod 256, two hex digits. Receivers that are polled answer after
// their prompt, so a line may begin with one or more prompts.
//
// Some units report dates exactly 1024 weeks back after a GPS week-number
// rollover while the time of day stays right; CheckRollover moves such a
// date on, or refuses it. Everything here is a pure computation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

enum class CodeForm {
  kNone,       // no time code of any form
  kPositions,  // the 17-position byte-value code
  kT2,
  kT1,
};

// The flags of a T2 or T1 code.
struct CodeFlags {
  int tfom = 0;     // time figure of merit, 0-9
  int ffom = 0;     // frequency figure of merit, 0-3 (3: the oscillator is still settling)
  char leap = '0';  // '0' none pending, '+' to be inserted, '-' to be deleted
  bool serviceRequest = false;
  bool valid = true;  // v == '0'
};

// `line` without every prompt ("scpi > ", "E-nnn> " with any number of
// digits) and blank at its head, in any order and number. The rest of the
// line is left as it is.
std::string_view StripPrompts(std::string_view line);

struct RecognisedCode {
  CodeForm form = CodeForm::kNone;
  std::string text;  // the code after StripPrompts, trailing blanks removed
  // T2 and T1: the checksum's two characters are hex digits (either case)
  // and equal the sum of the characters before them. kPositions: true (the
  // form has no checksum).
  bool checksumOk = false;
  // Every field's characters are of their kind: T2 the 14 date and time
  // characters digits, T1 the 8 seconds characters hex digits (either case),
  // the five flags as above and the checksum two hex digits; kPositions the
  // bytes of positions 1 to 13 of value 0 to 9 (the indicators are not
  // looked at). The length is always exact for a recognised form.
  bool wellFormed = false;
  // T2 and T1: filled when the five flag characters are each of their kind
  // (even when another field is not).
  std::optional<CodeFlags> flags;
  // T2: the calendar fields of the receiver's zone as sent; T1: the GPS
  // seconds. Filled only when wellFormed; unchecked for range.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t gpsSeconds = 0;
};

// The form of `line`, by its length after StripPrompts and removing the
// blanks at its end: 17 bytes is kPositions (whatever they are), 23
// characters beginning "T2" kT2, 19 beginning "T1#H" kT1, anything else
// kNone (with text still filled).
RecognisedCode RecogniseTimeCode(std::string_view line);

// The second a kT2 code names, as a UTC instant. The receiver's zone is
// zoneHours hours plus zoneMinutes minutes (each carrying the zone's sign)
// and UTC is the receiver's time minus it. None when the code is not a
// wellFormed kT2, or names no real instant: month 0 or above 12, day 0 or
// past the month's end (Gregorian leap years), hour above 23, minute or
// second above 59 (a leap second's 60 is refused too). The checksum is not
// looked at: checksumOk says whether to trust the line.
std::optional<std::chrono::sys_seconds> T2NamedSecond(const RecognisedCode& code, int zoneHours,
                                                      int zoneMinutes);

// The second a kT1 code names, in UTC: the GPS epoch (1980-01-06 00:00:00)
// plus gpsSeconds minus the GPS-to-UTC leap seconds. None when the code is
// not a wellFormed kT1. The checksum is not looked at.
std::optional<std::chrono::sys_seconds> T1NamedSecond(const RecognisedCode& code,
                                                      int gpsUtcSeconds);

// Whether a 17-position code names a real instant, for setting and feeding
// (the display keeps DecodeTimeCode's texts, which take more). `code` is the
// 17 bytes after TrimLeft, as the decoder reads them. False when it is not
// 17 bytes long, a byte in positions 1 to 13 is above 9, the day of the year
// is 0 or past the year's end (Gregorian leap years), the code's own hours
// (positions 6-7, before any offset) are 24 or more, or its minutes or
// seconds above 59.
bool PositionsNameRealInstant(std::string_view code);

// The period after which the GPS week number rolls over: 1024 weeks.
constexpr std::chrono::days kRolloverPeriod{7168};

enum class DateCheck {
  kAsIs,       // the date is believed as named
  kCorrected,  // the date was one period back: moved on by it
  kRefused,    // two or more periods back, or more than one period on
};

struct RolloverResult {
  DateCheck check = DateCheck::kAsIs;
  std::chrono::sys_seconds instant{};  // the named instant, moved on one period when kCorrected
};

// Checks a named instant against `pivot` (the caller's choice: the build
// day less 30 days). Before the pivot: moved on by exactly one period when
// that lands on or after the pivot (kCorrected), else kRefused. Later than
// the pivot plus one period: kRefused. Else (the pivot itself included)
// kAsIs. A refused instant is returned as named.
RolloverResult CheckRollover(std::chrono::sys_seconds named, std::chrono::sys_days pivot);

// "the receiver's date is 1024 weeks behind (2007-05-17): corrected to
// 2026-12-31": the day as named and as corrected, in UTC.
std::string RolloverNote(std::chrono::sys_days reported, std::chrono::sys_days corrected);
// "2007-05-17".
std::string IsoDay(std::chrono::sys_days day);

// The flags in one line for the clock display: "TFOM 3   FFOM 0   Leap
// none"; a pending leap second reads "Leap second to be inserted" or
// "Leap second to be deleted".
std::string FlagsLine(const CodeFlags& flags);

// Whether the flags allow setting or feeding a clock: the time is valid and
// the oscillator no longer settling (FFOM not 3).
bool FlagsUsable(const CodeFlags& flags);

// Why the flags refuse: "the receiver's time is not valid (TFOM 9, FFOM 3):
// it is still starting". Empty when FlagsUsable.
std::string NotValidReason(const CodeFlags& flags);

}  // namespace quastro
