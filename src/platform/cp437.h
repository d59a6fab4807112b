// SPDX-License-Identifier: BSD-2-Clause
// Code page 437, the character set of the text screen, and its translation
// to Unicode for the terminal and for plain text output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

// The character a code page 437 byte shows on the screen. Bytes 1 to 31 and
// 127 are the screen's graphic symbols (smileys, card suits, arrows), not
// control codes; 0 and 255 show as blanks.
char32_t Cp437ToUnicode(std::uint8_t ch);

// The code page 437 byte that shows `code`, none when the code page has no
// such character. Only printable ASCII and bytes 128 to 255 are given back,
// so that typed text never turns into control codes.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code);

// Appends the UTF-8 encoding of `code`.
void AppendUtf8(std::string& out, char32_t code);

// A whole text of code page 437 bytes in UTF-8.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace quastro
