// SPDX-License-Identifier: BSD-2-Clause
// Small text helpers shared by every part of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

// The text without leading and trailing blanks (code 32 only; tabs, CR and
// LF stay).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// Reads the number that `text` begins with, as the older platform's number
// reading did: blanks, tabs and line feeds before it are skipped; then an
// optional sign, digits, a decimal point, more digits, and an exponent with E
// or D; reading stops at the first character that cannot continue the number.
// Text without a number reads as 0.
double ReadNumberPrefix(std::string_view text);

// Rounds to the nearest whole number, a half going to the even neighbour.
double RoundHalfEven(double value);

// ReadNumberPrefix, rounded half to even, as a 16-bit integer. A value
// outside -32768..32767 is refused (no value), never wrapped.
std::optional<std::int16_t> ReadInt16(std::string_view text);

// Position (from 1) of the first `needle` in `text`, 0 when absent.
std::size_t Find(std::string_view text, std::string_view needle);

// `value` in the fewest digits that read back as the same double (1.6,
// 5e-09, 1798734944); "" for infinities and NaN. Every number written for
// another program to read (the watchers' JSON, the metrics, the history's
// CSV) is written so.
std::string ShortestNumber(double value);

// `value` times ten to the `exponent`, with the decimal point moved in the
// digits ShortestNumber() gives: the double nearest that decimal number, so
// that 1.6 (microseconds) moved by -6 is 1.6e-06 (seconds), where 1.6 / 1e6
// is 1.6000000000000001e-06. Infinities, NaN and zero stay as they are; a
// result beyond a double's range is the product's (an infinity, or zero).
double ShiftDecimal(double value, int exponent);

}  // namespace quastro
