// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code_forms.h"

#include "link/receiver_words.h"

#include <cstdio>

#include "time/time_code.h"

namespace quastro {

namespace {

// Turns one receiver line into a UTC second in stages that share no state. RecogniseTimeCode
// strips the line, picks a form by length and prefix, and lets ReadT2 or ReadT1 fill the fields.
// T2NamedSecond and T1NamedSecond then build an instant from a well-formed code, and CheckRollover
// places it against a pivot date. The checksum result and the flags are only recorded on the way,
// so a caller has to test them itself before using the instant.
constexpr std::string_view kT2Prefix = "T2";
constexpr std::string_view kT1Prefix = "T1#H";
// The lengths of the whole codes, checksum included.
constexpr std::size_t kT2Length = 23;
constexpr std::size_t kT1Length = 19;
// Where the five flags begin in each.
constexpr std::size_t kT2Flags = 16;
// Prefix plus payload: 2 + 14 characters put the T2 flags at 16, 4 + 8 put the T1 flags at 12.
// Five flags and two checksum characters then give the lengths 23 and 19, so these constants must
// change together.
constexpr std::size_t kT1Flags = 12;
// Positions 1 to 13 of the 17-position code hold its digits; 14 to 17 the
// indicators and the unused position.
constexpr std::size_t kPositionsDigits = 13;

constexpr std::chrono::sys_days kGpsEpoch =
    std::chrono::sys_days{std::chrono::year{1980} / std::chrono::January / 6};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit of either case, -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty text passes, as in AllHex, so the callers rely on slices of fixed width.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

bool AllHex(std::string_view text) {
  for (char c : text)
    if (HexValue(c) < 0) return false;
  return true;
}

// Does no checking: AllDigits must have passed first. The longest slice given is the four-digit
// year, so the int cannot overflow.
int Decimal(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = 10 * value + (c - '0');
  return value;
}

// The flags of the five characters at `at`, when each is of its kind.
std::optional<CodeFlags> FlagsAt(std::string_view code, std::size_t at) {
  const std::string_view f = code.substr(at, 5);
  if (f.size() != 5 || !IsDigit(f[0]) || f[1] < '0' || f[1] > '3' ||
      (f[2] != '0' && f[2] != '+' && f[2] != '-') || (f[3] != '0' && f[3] != '1') ||
      (f[4] != '0' && f[4] != '1'))
    return std::nullopt;
  CodeFlags flags;
  flags.tfom = f[0] - '0';
  flags.ffom = f[1] - '0';
  flags.leap = f[2];
  flags.serviceRequest = f[3] == '1';
  flags.valid = f[4] == '0';
  return flags;
}

// Whether the last two characters of `code` are the checksum of the rest.
bool ChecksumMatches(std::string_view code) {
  // Needs at least two characters, or the unsigned subtraction wraps; the recognised lengths 19
  // and 23 ensure it.
  const std::size_t n = code.size() - 2;
  const int high = HexValue(code[n]);
  const int low = HexValue(code[n + 1]);
  if (high < 0 || low < 0) return false;
  unsigned sum = 0;
  // The cast keeps bytes above 127 positive where char is signed.
  for (char c : code.substr(0, n)) sum += static_cast<unsigned char>(c);
  // A sum of 1000 leaves 232, which matches "E8" or "e8": 16 * 14 + 8.
  return sum % 256 == static_cast<unsigned>(16 * high + low);
}

// What T2 and T1 share: the flags, the checksum, and whether the flags and
// the checksum's characters are of their kind.
bool ReadTail(RecognisedCode& code, std::size_t flagsAt) {
  code.flags = FlagsAt(code.text, flagsAt);
  code.checksumOk = ChecksumMatches(code.text);
  // A wrong checksum of two hex digits still returns true here; only checksumOk tells of the
  // mismatch.
  return code.flags && AllHex(std::string_view(code.text).substr(code.text.size() - 2));
}

void ReadT2(RecognisedCode& code) {
  const std::string_view t = code.text;
  const bool tail = ReadTail(code, kT2Flags);
  // The 14 characters after "T2", so the offsets below count from the year's first digit.
  const std::string_view dateTime = t.substr(kT2Prefix.size(), kT2Flags - kT2Prefix.size());
  code.wellFormed = tail && AllDigits(dateTime);
  if (!code.wellFormed) return;
  code.year = Decimal(dateTime.substr(0, 4));
  code.month = Decimal(dateTime.substr(4, 2));
  code.day = Decimal(dateTime.substr(6, 2));
  code.hour = Decimal(dateTime.substr(8, 2));
  code.minute = Decimal(dateTime.substr(10, 2));
  code.second = Decimal(dateTime.substr(12, 2));
}

void ReadT1(RecognisedCode& code) {
  const std::string_view t = code.text;
  const bool tail = ReadTail(code, kT1Flags);
  const std::string_view hex = t.substr(kT1Prefix.size(), kT1Flags - kT1Prefix.size());
  code.wellFormed = tail && AllHex(hex);
  if (!code.wellFormed) return;
  std::uint32_t value = 0;
  // Eight hex digits fill exactly 32 bits, so nothing is lost. AllHex has already ruled out the -1
  // that the cast would turn into a huge number.
  for (char c : hex) value = 16 * value + static_cast<std::uint32_t>(HexValue(c));
  code.gpsSeconds = value;
}


}  // namespace

std::string_view StripPrompts(std::string_view line) { return words::AfterPrompts(line); }

RecognisedCode RecogniseTimeCode(std::string_view line) {
  RecognisedCode code;
  std::string_view text = StripPrompts(line);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Copied before the readers run, because they take their views from code.text and the result may
  // outlive the line.
  code.text = std::string(text);
  if (text.size() == kTimeCodeLength) {
    code.form = CodeForm::kPositions;
    code.checksumOk = true;
    code.wellFormed = true;
    // A printable '0' is byte 48, so 17 characters of ordinary text still get the form kPositions
    // but are not well formed.
    for (std::size_t i = 0; i < kPositionsDigits; ++i)
      if (static_cast<unsigned char>(text[i]) > 9) code.wellFormed = false;
  } else if (text.size() == kT2Length && text.substr(0, kT2Prefix.size()) == kT2Prefix) {
    code.form = CodeForm::kT2;
    ReadT2(code);
  } else if (text.size() == kT1Length && text.substr(0, kT1Prefix.size()) == kT1Prefix) {
    code.form = CodeForm::kT1;
    ReadT1(code);
  }
  return code;
}

std::optional<std::chrono::sys_seconds> T2NamedSecond(const RecognisedCode& code, int zoneHours,
                                                      int zoneMinutes) {
  using namespace std::chrono;
  if (code.form != CodeForm::kT2 || !code.wellFormed) return std::nullopt;
  // The fields are at most two digits (the year four), so the casts keep them.
  const year_month_day ymd{year{code.year}, month{static_cast<unsigned>(code.month)},
                           day{static_cast<unsigned>(code.day)}};
  if (!ymd.ok() || code.hour > 23 || code.minute > 59 || code.second > 59) return std::nullopt;
  const sys_seconds receiverTime =
      sys_days{ymd} + hours{code.hour} + minutes{code.minute} + seconds{code.second};
  // Both parts carry the sign: 12:00 in a zone of 5 and 30 becomes 06:30 UTC, in one of -3 and -30
  // it becomes 15:30.
  return receiverTime - hours{zoneHours} - minutes{zoneMinutes};
}

std::optional<std::chrono::sys_seconds> T1NamedSecond(const RecognisedCode& code,
                                                      int gpsUtcSeconds) {
  using namespace std::chrono;
  if (code.form != CodeForm::kT1 || !code.wellFormed) return std::nullopt;
  // With gpsSeconds 100 and an offset of 18, the result is 82 seconds after the epoch, 00:01:22.
  return sys_seconds{kGpsEpoch} + seconds{code.gpsSeconds} - seconds{gpsUtcSeconds};
}

// Stricter than DecodeTimeCode, which accepts day 0 and hours up to 59 and rolls them into a
// neighbouring day.
bool PositionsNameRealInstant(std::string_view code) {
  if (code.size() != kTimeCodeLength) return false;
  int d[kPositionsDigits + 1] = {};
  for (std::size_t i = 0; i < kPositionsDigits; ++i) {
    const int value = static_cast<unsigned char>(code[i]);
    if (value > 9) return false;
    // Shifted by one so that d[n] is position n, as in the decoder.
    d[i + 1] = value;
  }
  const int year = 2000 + 10 * d[1] + d[2];
  const int dayOfYear = 100 * d[3] + 10 * d[4] + d[5];
  const bool leap = std::chrono::year{year}.is_leap();
  const int hours = 10 * d[6] + d[7];
  const int minutes = 10 * d[8] + d[9];
  const int seconds = 10 * d[10] + d[11];
  return dayOfYear >= 1 && dayOfYear <= (leap ? 366 : 365) && hours <= 23 && minutes <= 59 &&
         seconds <= 59;
}

RolloverResult CheckRollover(std::chrono::sys_seconds named, std::chrono::sys_days pivot) {
  const std::chrono::sys_seconds start{pivot};
  if (named < start) {
    // With a pivot of 2026-12-01, 2007-05-17 moves to 2026-12-31 and is corrected. 1987-10-01 only
    // reaches 2007-05-17, still before the pivot, so it is refused.
    const std::chrono::sys_seconds moved = named + kRolloverPeriod;
    if (moved >= start) return {DateCheck::kCorrected, moved};
    return {DateCheck::kRefused, named};
  }
  // An instant exactly one period after the pivot is still accepted.
  if (named > start + kRolloverPeriod) return {DateCheck::kRefused, named};
  return {DateCheck::kAsIs, named};
}

std::string RolloverNote(std::chrono::sys_days reported, std::chrono::sys_days corrected) {
  return "the receiver's date is 1024 weeks behind (" + IsoDay(reported) + "): corrected to " +
         IsoDay(corrected);
}

std::string FlagsLine(const CodeFlags& flags) {
  std::string leap = "Leap none";
  if (flags.leap == '+') leap = "Leap second to be inserted";
  if (flags.leap == '-') leap = "Leap second to be deleted";
  return "TFOM " + std::to_string(flags.tfom) + "   FFOM " + std::to_string(flags.ffom) + "   " +
         leap;
}

// TFOM plays no part in the decision, though NotValidReason reports it.
bool FlagsUsable(const CodeFlags& flags) { return flags.valid && flags.ffom != 3; }

std::string NotValidReason(const CodeFlags& flags) {
  if (FlagsUsable(flags)) return "";
  return "the receiver's time is not valid (TFOM " + std::to_string(flags.tfom) + ", FFOM " +
         std::to_string(flags.ffom) + "): it is still starting";
}

std::string IsoDay(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

}  // namespace quastro
