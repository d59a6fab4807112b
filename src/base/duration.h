// SPDX-License-Identifier: BSD-2-Clause
// Spans of time as the command line writes them: a whole number and a unit,
// "10s", "5m", "24h", "7d", or a bare number of seconds ("600").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

// The longest span a duration may name: a hundred years. Anything longer is
// a typing error, and a span much longer would no longer fit a count of
// nanoseconds (which ends at 292 years).
inline constexpr std::chrono::seconds kLongestDuration{100LL * 365 * 24 * 3600};

// The span `text` names: digits, then one of s, m, h, d (lower case) or
// nothing for seconds. No value for anything else: an empty text, blanks, a
// sign, a fraction, a second unit, zero, or a span beyond kLongestDuration.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// A span in the largest unit that writes it whole: 86400 s is "1d", 90 s is
// "90s"; ParseDuration reads it back.
std::string FormatDuration(std::chrono::seconds span);

}  // namespace quastro
