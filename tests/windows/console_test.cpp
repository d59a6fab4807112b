// SPDX-License-Identifier: BSD-2-Clause
// The console's key events as the program's key texts, and the palette as
// console attributes.
#include <gtest/gtest.h>

#include "platform/key_decoder.h"
#include "platform/windows/console.h"

namespace quastro {
namespace {

// Checks two translations with hand-built input: key records go through KeyOfEvent and must give
// the expected text, and colour pairs go through ConsoleAttribute and must give the Windows
// attribute bits. Key fills a record as a single press unless told otherwise, and Ext builds the
// two-character text expected for keys that have no character of their own.
KEY_EVENT_RECORD Key(WORD vk, wchar_t ch = 0, DWORD state = 0, BOOL down = TRUE) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = vk;
  key.uChar.UnicodeChar = ch;
  key.dwControlKeyState = state;
  return key;
}

// The braces make a two-character string, NUL first and then the code; built from a C string, it
// would end at the NUL and come out empty.
std::string Ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

TEST(ConsoleKeys, EventsBecomeTheProgramsKeyTexts) {
  using namespace keycode;
  const struct {
    const char* label;
    KEY_EVENT_RECORD key;
    // A std::string compares by length too, so the NUL in an Ext text counts and "" matches only a
    // key that yields nothing.
    std::string text;
  } cases[] = {
      {"F1", Key(VK_F1), Ext(kF1)},
      {"F8", Key(VK_F8), Ext(kF1 + 7)},
      {"F9", Key(VK_F9), Ext(kF1 + 8)},
      {"F10", Key(VK_F10), Ext(kF1 + 9)},
      {"F12", Key(VK_F12), Ext(kF12)},
      {"Up", Key(VK_UP), Ext(kUp)},
      {"Page Down", Key(VK_NEXT), Ext(kPageDown)},
      {"Delete", Key(VK_DELETE), Ext(kDelete)},
      {"keypad 5 without Num Lock", Key(VK_CLEAR), Ext(kCentre)},
      {"Shift-Tab", Key(VK_TAB, L'\t', SHIFT_PRESSED), Ext(kBackTab)},
      {"Tab", Key(VK_TAB, L'\t'), "\t"},
      {"Esc", Key(VK_ESCAPE, 27), "\x1b"},
      {"Esc without its character, as wine's console gives it", Key(VK_ESCAPE), "\x1b"},
      {"Enter without its character", Key(VK_RETURN), "\r"},
      {"Enter", Key(VK_RETURN, L'\r'), "\r"},
      {"Backspace", Key(VK_BACK, 8), "\b"},
      {"a digit", Key('5', L'5'), "5"},
      {"a letter with its character", Key('A', L'a'), "a"},
      {"a character of code page 437", Key(0, L'\u00e9'), "\x82"},
      {"a character the code page lacks", Key(0, L'\u20ac'), ""},
      {"Shift alone", Key(VK_SHIFT, 0, SHIFT_PRESSED), ""},
      {"a key let go", Key(VK_F10, 0, 0, FALSE), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOfEvent(c.key), c.text) << c.label;
}

TEST(ConsoleKeys, ThePalettesColoursAreTheConsolesAttributes) {
  EXPECT_EQ(ConsoleAttribute(7, 1), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE);
  EXPECT_EQ(ConsoleAttribute(15, 0), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY);
  // Foreground sits in the low four bits and background in the next four: 4 on 7 is 0x74.
  EXPECT_EQ(ConsoleAttribute(4, 7), FOREGROUND_RED | BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE);
  // 30 is 14 plus 16, and must give the same 0x1E as plain 14 on 1.
  EXPECT_EQ(ConsoleAttribute(16 + 14, 1), ConsoleAttribute(14, 1));  // no blinking in a console
}

}  // namespace
}  // namespace quastro
