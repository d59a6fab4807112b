// SPDX-License-Identifier: BSD-2-Clause
#include "base/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quastro {

std::string Trim(std::string_view text) {
  // The two ends close in on each other and stop when they meet, so text of blanks alone gives an
  // empty string.
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  return std::string(text.substr(b));
}

// Only the ASCII letters change, whatever the locale; bytes above 127 pass through as they are.
std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

double ReadNumberPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // Only characters checked here reach strtod, so its hexadecimal, "inf" and "nan" forms are never
  // read. "1.5D3x" is collected as "1.5e3" and reads as 1500.
  std::string number;
  auto digit = [&](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool any = false;
  while (digit(i)) {
    number += text[i++];
    any = true;
  }
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (digit(i)) {
      number += text[i++];
      any = true;
    }
  }
  // A lone sign or point, as in "-.", has no digit and counts as no number.
  if (!any) return 0.0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    // The exponent is gathered apart and joined only once it has a digit, so "5E+" still reads as
    // 5.
    std::size_t k = i + 1;
    std::string exponent = "e";
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent += text[k++];
    if (digit(k)) {
      while (digit(k)) exponent += text[k++];
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

double RoundHalfEven(double value) { return std::nearbyint(value); }

std::optional<std::int16_t> ReadInt16(std::string_view text) {
  double v = RoundHalfEven(ReadNumberPrefix(text));
  // The test comes after rounding: "32767.4" is accepted, "32767.5" becomes 32768 and is refused.
  // An infinity from a huge exponent fails it too, before the cast could overflow.
  if (!(v >= -32768.0 && v <= 32767.0)) return std::nullopt;
  return static_cast<std::int16_t>(v);
}

std::size_t Find(std::string_view text, std::string_view needle) {
  auto p = text.find(needle);
  // An empty needle is found at the very start and gives 1.
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string ShortestNumber(double value) {
  if (!std::isfinite(value)) return "";
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "";
  // to_chars writes no terminating zero, so the string is built from both ends.
  return std::string(buffer, end);
}

double ShiftDecimal(double value, int exponent) {
  if (!std::isfinite(value) || value == 0 || exponent == 0) return value;
  // The shortest digits in scientific form, "-1.6e+00": the exponent moved.
  char buffer[48];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return value * std::pow(10.0, exponent);
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = digits.find('e');
  if (e == std::string_view::npos) return value * std::pow(10.0, exponent);
  std::string_view power = digits.substr(e + 1);
  // from_chars takes a minus but no plus; left in, the "+05" of 1.6e+05 would leave `written` at
  // 0.
  if (!power.empty() && power.front() == '+') power.remove_prefix(1);
  int written = 0;
  std::from_chars(power.data(), power.data() + power.size(), written);
  // For 1.6 and -6, "1.6e+00" becomes "1.6e-6".
  const std::string moved =
      std::string(digits.substr(0, e)) + "e" + std::to_string(written + exponent);
  double result = 0;
  const auto read = std::from_chars(moved.data(), moved.data() + moved.size(), result);
  // Out of range, from_chars leaves `result` at 0, so the product decides between an infinity and
  // zero.
  if (read.ec != std::errc()) return value * std::pow(10.0, exponent);
  return result;
}

}  // namespace quastro
