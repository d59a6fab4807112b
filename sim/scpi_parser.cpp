// SPDX-License-Identifier: BSD-2-Clause
#include "sim/scpi_parser.h"

#include <cctype>
#include <charconv>

#include "sim/text.h"

namespace quastro::sim {

// The mark counts only as the header's last character: "PTIM:TZON? 1" is a query with one
// parameter, while "PTIM:TZON ?" is no query and has "?" as its parameter. On false, `out` has no
// header or parameters, but a lone "?" still leaves `query` set.
bool ParseScpiLine(std::string_view text, ScpiLine& out) {
  out = ScpiLine{};
  text = TrimBlanks(text);
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string_view header = text.substr(0, end);
  std::string_view rest = TrimBlanks(text.substr(end));
  if (!header.empty() && header.front() == ':') header.remove_prefix(1);
  if (!header.empty() && header.back() == '?') {
    out.query = true;
    header.remove_suffix(1);
  }
  if (header.empty()) return false;
  out.header = std::string(header);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    out.parameters.emplace_back(TrimBlanks(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
    // `rest` is empty here and ends the loop, so without this line "1," would read the same as
    // "1".
    if (TrimBlanks(rest).empty()) out.parameters.emplace_back();  // "1," : an empty last one
  }
  return true;
}

bool MnemonicMatches(std::string_view token, std::string_view mnemonic) {
  std::size_t shortLength = 0;
  // "PTIMe" stops at 4, giving "PTIM"; "*IDN" has no small letter, so both forms are the same.
  // Lengths in between, such as "PTI" for "PTIMe", do not match.
  while (shortLength < mnemonic.size() &&
         !std::islower(static_cast<unsigned char>(mnemonic[shortLength])))
    ++shortLength;
  const std::string upper = ToUpper(token);
  return upper == ToUpper(mnemonic) || upper == mnemonic.substr(0, shortLength);
}

bool HeaderMatches(std::string_view header, std::string_view pattern) {
  if (!pattern.empty() && pattern.front() == ':') pattern.remove_prefix(1);
  for (;;) {
    const std::size_t colon = header.find(':'), patternColon = pattern.find(':');
    if (!MnemonicMatches(header.substr(0, colon), pattern.substr(0, patternColon))) return false;
    // At least one side is at its last node, so the two are equal only when both are: "PTIM" does
    // not match "PTIMe:TZONe".
    if (colon == std::string_view::npos || patternColon == std::string_view::npos)
      return colon == patternColon;
    header.remove_prefix(colon + 1);
    pattern.remove_prefix(patternColon + 1);
  }
}

bool ParseInteger(std::string_view text, long& value) {
  text = TrimBlanks(text);
  // from_chars takes a minus but no plus, so the plus is removed here; the digit check then
  // refuses "+-5".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  }
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and trailing text both fail, but "12x" has already put 12 in `value`.
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseBoolean(std::string_view text, bool& value) {
  // The text is compared, not its number, so "01" is refused and `value` stays as it was.
  const std::string upper = ToUpper(TrimBlanks(text));
  if (upper == "1" || upper == "ON") {
    value = true;
    return true;
  }
  if (upper == "0" || upper == "OFF") {
    value = false;
    return true;
  }
  return false;
}

}  // namespace quastro::sim
