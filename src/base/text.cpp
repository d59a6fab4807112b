// SPDX-License-Identifier: BSD-2-Clause
#include "base/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quastro {

std::string Trim(std::string_view text) {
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
  if (!any) return 0.0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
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
  if (!(v >= -32768.0 && v <= 32767.0)) return std::nullopt;
  return static_cast<std::int16_t>(v);
}

std::size_t Find(std::string_view text, std::string_view needle) {
  auto p = text.find(needle);
  return p == std::string_view::npos ? 0 : p + 1;
}

}  // namespace quastro
