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

}  // namespace quastro
