// SPDX-License-Identifier: BSD-2-Clause
#include "base/duration.h"

#include <cstdint>

namespace quastro {

namespace {

struct Unit {
  char letter;  // '\0' for a bare number
  std::int64_t seconds;
};

// Largest unit first: FormatDuration takes the first that divides the span. ParseDuration finds
// its unit by letter and does not depend on the order.
constexpr Unit kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}, {'\0', 1}};

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.size() - digits > 1) return std::nullopt;
  const char letter = digits < text.size() ? text[digits] : '\0';
  const Unit* unit = nullptr;
  for (const Unit& u : kUnits)
    if (u.letter == letter) unit = &u;
  if (!unit) return std::nullopt;
  // The limit is in the unit given, so the product below cannot pass kLongestDuration: for days it
  // is 36500, so "36500d" is taken and "36501d" refused.
  const std::int64_t limit = kLongestDuration.count() / unit->seconds;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    count = count * 10 + (text[i] - '0');
    // Checked digit by digit, so that no number of digits can overflow.
    if (count > limit) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return std::chrono::seconds{count * unit->seconds};
}

std::string FormatDuration(std::chrono::seconds span) {
  // 5400 s divides by neither 86400 nor 3600 but by 60, giving "90m". A zero span gives "0d",
  // which ParseDuration does not read back.
  for (const Unit& u : kUnits)
    if (u.letter != '\0' && span.count() % u.seconds == 0)
      return std::to_string(span.count() / u.seconds) + u.letter;
  return std::to_string(span.count()) + "s";
}

}  // namespace quastro
