// SPDX-License-Identifier: BSD-2-Clause
// Any text as a time code, with any offsets: the decoder never fails, and
// whenever it decodes a code its texts have the fixed formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "time/time_code.h"

namespace {
bool Digits(const std::string& s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}
bool TimeShape(const std::string& t) {
  return t.size() == 8 && Digits(t, 0, 2) && t[2] == ':' && Digits(t, 3, 2) && t[5] == ':' &&
         Digits(t, 6, 2);
}
bool DateShape(const std::string& d) {
  return d.size() == 10 && Digits(d, 0, 2) && d[2] == '-' && Digits(d, 3, 2) && d[5] == '-' &&
         Digits(d, 6, 4);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto hours = static_cast<std::int16_t>(static_cast<std::int8_t>(data[0]) / 4);
  std::string code(reinterpret_cast<const char*>(data + 1), size - 1);
  quastro::TimeCodeResult result;
  quastro::DecodeTimeCode(code, hours, 0, result);
  if (result.ok()) {
    if (!TimeShape(result.localTime) || !TimeShape(result.utcTime) || !DateShape(result.utcDate) ||
        !DateShape(result.localDate))
      std::abort();
  } else if (result.status != quastro::DecodeStatus::kError) {
    std::abort();
  }
  return 0;
}
