// SPDX-License-Identifier: BSD-2-Clause
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace quastro {
namespace {

// Checks the conversions between code page 437 and Unicode from both ends: a table of known glyphs
// pins down byte to UTF-8, a sweep over the bytes from 1 up shows that no two share a character
// and which of them map back, and the encoder is run once for each UTF-8 length.
TEST(Cp437, CharactersTheScreenDrawsShowAsTheirUnicodeShapes) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {196, "─"}, {179, "│"}, {193, "┴"}, {218, "┌"}, {191, "┐"}, {192, "└"}, {217, "┘"},
      {195, "├"}, {180, "┤"}, {194, "┬"}, {197, "┼"}, {205, "═"}, {186, "║"}, {201, "╔"},
      {188, "╝"}, {176, "░"}, {177, "▒"}, {178, "▓"}, {219, "█"}, {220, "▄"}, {223, "▀"},
      {130, "é"}, {154, "Ü"}, {156, "£"}, {225, "ß"}, {227, "π"}, {230, "µ"}, {241, "±"},
      {248, "°"}, {253, "²"}, {1, "☺"},   {3, "♥"},   {24, "↑"},  {127, "⌂"}, {'A', "A"},
      {'~', "~"}, {' ', " "}, {0, " "},   {255, "\u00a0"},
  };
  for (const Case& c : cases) {
    // The count and character constructor keeps byte 0, which a C string would end at.
    std::string text(1, static_cast<char>(c.byte));
    EXPECT_EQ(Cp437ToUtf8(text), c.utf8) << "byte " << int(c.byte);
  }
  EXPECT_EQ(Cp437ToUtf8("\xc4\xc4\xc1\xc4 Ok \xb3"), "──┴─ Ok │");
}

TEST(Cp437, EveryByteHasItsOwnCharacterAndTypedOnesComeBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a space, as byte 32 does, and would count as a repeat.
  for (int b = 1; b < 256; ++b) {
    char32_t code = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(code).second) << "byte " << b << " repeats U+" << std::hex << static_cast<std::uint32_t>(code);
    if (b >= 32 && b != 127) {
      EXPECT_EQ(UnicodeToCp437(code), std::optional<std::uint8_t>(b)) << "byte " << b;
    } else {
      EXPECT_EQ(UnicodeToCp437(code), std::nullopt) << "control byte " << b;
    }
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
  // Byte 1 draws ☺, so U+0001 itself belongs to no byte.
  EXPECT_EQ(UnicodeToCp437(U'\u0001'), std::nullopt);
}

TEST(Cp437, Utf8EncodingOfEveryLength) {
  std::string out;
  AppendUtf8(out, U'a');
  AppendUtf8(out, U'é');
  AppendUtf8(out, U'─');
  AppendUtf8(out, U'\U0001F600');
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace quastro
