// SPDX-License-Identifier: BSD-2-Clause
#include "sim/text.h"

#include <cstdio>

namespace quastro::sim {

std::string ToUpper(std::string_view text) {
  std::string out(text);
  // The explicit range keeps the result independent of the locale.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's characters, which must outlive it; a text of blanks alone
// comes back empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

std::string Signed(long value) {
  // Room for the sign, the 19 digits of a 64-bit value and the terminator.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%+ld", value);
  return buffer;
}

}  // namespace quastro::sim
