// SPDX-License-Identifier: BSD-2-Clause
#include "base/program.h"

#include "base/text.h"

namespace quastro {

namespace {
// The longest entry the line entry takes (the older platform's limit).
constexpr std::size_t kMaxEntryLength = 255;
}  // namespace

// A NUL followed by the code, so F1 is NUL and 59. The length of two is what tells it from a typed
// character.
std::string ExtendedKey(int code) {
  std::string key(2, '\0');
  key[1] = static_cast<char>(code);
  return key;
}

bool IsFunctionKey(const std::string& key, int code) {
  // Without the cast, codes above 127 would compare as negative where char is signed.
  return key.size() == 2 && key[0] == '\0' && static_cast<unsigned char>(key[1]) == code;
}

double Timer(Platform& platform) {
  return std::chrono::duration<double>(platform.now()).count();
}

MonoTime SecondsToMono(double seconds) {
  // Negated so that NaN also becomes kForever, along with infinity and anything from 9.0e9 up,
  // before the cast has to represent it.
  if (!(seconds < 9.0e9)) return kForever;
  return std::chrono::duration_cast<MonoTime>(std::chrono::duration<double>(seconds));
}

bool Terminating(Platform& platform) { return platform.terminationRequested() != 0; }

Woken WaitUntil(Platform& platform, MonoTime deadline, unsigned wakeOn) {
  // Checked before waiting, so a request that has already come never leads into a wait, and again
  // afterwards for one that came meanwhile. In the second case an arrival may be returned along
  // with it.
  if (Terminating(platform)) return {std::nullopt, true};
  Woken woken{platform.waitForActivity(deadline, wakeOn), false};
  woken.terminated = Terminating(platform);
  return woken;
}

KeyOrEnd InKey(Platform& platform) {
  if (Terminating(platform)) return {{}, true};
  return {platform.terminal().pollKey(), false};
}

namespace {
// The next key; "" once the keyboard can give no more.
KeyOrEnd NextKey(Platform& platform) {
  for (;;) {
    KeyOrEnd key = InKey(platform);
    if (key.terminated || !key.key.empty()) return key;
    // Asked only after a poll found no key, so keys still pending are handed out before the end of
    // the keyboard is reported as an empty key.
    if (platform.terminal().keyboardEnded()) return key;
    if (WaitUntil(platform, kForever, kWakeOnKeys).terminated) return {{}, true};
  }
}
}  // namespace

KeyOrEnd WaitForKey(Platform& platform) {
  KeyOrEnd key = NextKey(platform);
  // Esc stands in for the missing keyboard, so a caller that waits for Esc still comes to an end.
  if (!key.terminated && key.key.empty()) key.key = std::string(1, kEsc);
  return key;
}

Outcome PressAnyKey(Platform& platform) {
  // Nobody reads a message that goes to a file or a pipe.
  if (!platform.terminal().interactiveOutput()) return Outcome::kDone;
  Screen& s = platform.terminal().screen();
  s.locate(25, 1);
  s.print("Press a Key to Continue");
  // Which key came does not matter: Esc too gives kDone.
  return WaitForKey(platform).terminated ? Outcome::kTerminated : Outcome::kDone;
}

namespace {
// What an entry stands for; none when it must be typed again.
std::optional<std::string> ParseEntry(const std::string& typed) {
  std::string t = Trim(typed);
  if (!t.empty() && t[0] == '"') {
    auto close = t.find('"', 1);
    // An unclosed quote takes the rest, commas included: "a,b with no closing quote gives a,b.
    // Text after a closing quote makes the entry invalid.
    if (close == std::string::npos) return t.substr(1);
    if (!Trim(t.substr(close + 1)).empty()) return std::nullopt;
    return t.substr(1, close - 1);
  }
  if (t.find(',') != std::string::npos) return std::nullopt;
  return t;
}
}  // namespace

std::optional<std::string> ReadLineEntry(Platform& platform) {
  Screen& s = platform.terminal().screen();
  for (;;) {
    s.print("? ");
    // Taken after the prompt is printed, so backspacing cannot move into the "? ".
    int startColumn = s.column();
    std::string typed;
    for (;;) {
      const KeyOrEnd next = NextKey(platform);
      if (next.terminated) return std::nullopt;
      const std::string& key = next.key;
      // Without a keyboard the entry ends as Enter would end it.
      if (key.empty() || key[0] == kEnter) break;
      // Function and cursor keys have two characters and are ignored.
      if (key.size() != 1) continue;
      unsigned char c = static_cast<unsigned char>(key[0]);
      if (c == kBackspace || c == 127) {
        if (!typed.empty()) {
          // The text and the screen are shortened together: step back one column, overwrite with a
          // blank, step back again.
          typed.pop_back();
          int col = s.column() - 1;
          if (col < startColumn) col = startColumn;
          s.locateColumn(col);
          s.print(" ");
          s.locateColumn(col);
        }
      } else if (c >= 32 && typed.size() < kMaxEntryLength && s.column() < s.width()) {
        // Typing stops short of the last column, so the echo stays on one row and the column
        // arithmetic of backspace holds. Characters beyond either limit are dropped without an
        // echo.
        typed += static_cast<char>(c);
        s.print(std::string(1, static_cast<char>(c)));
      }
    }
    s.printLine();
    // An empty entry is valid and returned as such; only a misplaced comma or text after a closing
    // quote starts over.
    auto entry = ParseEntry(typed);
    if (entry) return *entry;
    s.printLine("Redo from start");
  }
}

}  // namespace quastro
