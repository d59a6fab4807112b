// SPDX-License-Identifier: BSD-2-Clause
// What is done with the terminal's terminfo entry directly: its key
// sequences, its alternate screen, the cursor's place at the end. Kept apart
// because <term.h> defines a macro for every capability name.
#include "platform/real/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

// Last: the capability macros would rename words in the headers above.
#include <curses.h>
#include <term.h>

namespace quastro {

// Reads the terminal's terminfo entry for two purposes: to teach the key decoder which byte
// sequences the keys send, and to write style, cursor and clearing sequences to standard output
// outside curses' own drawing. The output functions take their strings from the current entry, so
// one must be loaded: Terminal::stop() calls them after endwin() but before delscreen().
// Capabilities the terminal lacks are skipped, so a poorer terminal gets fewer effects, not an
// error.
void LearnTerminfoKeys(KeyDecoder& decoder, bool loadEntry) {
  if (loadEntry) {
    int error = 0;
    // With an error pointer given, setupterm() returns on failure; with a null one it would print
    // a message and exit the program.
    if (setupterm(nullptr, STDIN_FILENO, &error) != OK) return;
  }
  struct Capability {
    const char* name;
    int code;  // 0: the key is Enter
  };
  static constexpr Capability kCapabilities[] = {
      {"kf1", keycode::kF1},          {"kf2", keycode::kF1 + 1},   {"kf3", keycode::kF1 + 2},
      {"kf4", keycode::kF1 + 3},      {"kf5", keycode::kF1 + 4},   {"kf6", keycode::kF1 + 5},
      {"kf7", keycode::kF1 + 6},      {"kf8", keycode::kF1 + 7},   {"kf9", keycode::kF1 + 8},
      {"kf10", keycode::kF1 + 9},     {"kf11", keycode::kF11},     {"kf12", keycode::kF12},
      {"kcuu1", keycode::kUp},        {"kcud1", keycode::kDown},   {"kcub1", keycode::kLeft},
      {"kcuf1", keycode::kRight},     {"khome", keycode::kHome},   {"kend", keycode::kEnd},
      {"kpp", keycode::kPageUp},      {"knp", keycode::kPageDown}, {"kich1", keycode::kInsert},
      {"kdch1", keycode::kDelete},    {"kcbt", keycode::kBackTab}, {"kb2", keycode::kCentre},
      {"kent", 0},
  };
  for (const Capability& cap : kCapabilities) {
    const char* s = tigetstr(cap.name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) continue;
    // A key becomes two bytes, NUL and its code, so kf3 gives NUL and kF1 + 2; Enter is a plain
    // carriage return.
    std::string key = cap.code ? std::string{'\0', static_cast<char>(cap.code)} : std::string("\r");
    decoder.addSequence(s, std::move(key));
  }
  // Only an entry loaded here is released; otherwise it is the one curses is still using.
  if (loadEntry) del_curterm(cur_term);
}

namespace {

// Terminfo marks a missing string with null or with -1 cast to a pointer, and neither may be
// dereferenced.
bool Present(const char* capability) {
  return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

// Goes through stdout's buffer, so sequences stay in order with the text repaint() writes by
// fputs().
int PutChar(int c) { return std::putchar(c); }

}  // namespace

namespace terminfo {

bool HasAlternateScreen() { return Present(enter_ca_mode) && *enter_ca_mode; }

void ClearScreen() {
  if (Present(clear_screen)) tputs(clear_screen, 1, PutChar);
}

void MoveCursor(int row, int column) {
  if (Present(cursor_address)) tputs(tiparm(cursor_address, row, column), 1, PutChar);
}

void ResetStyle() {
  if (Present(exit_attribute_mode)) tputs(exit_attribute_mode, 1, PutChar);
}

void SetStyle(const Terminal::Style& style, int colours) {
  // The modes below only switch attributes on, so the old ones are cleared first; colours come
  // last because this reset may clear them too.
  ResetStyle();
  if (style.bold && Present(enter_bold_mode)) tputs(enter_bold_mode, 1, PutChar);
  if (style.reverse && Present(enter_reverse_mode)) tputs(enter_reverse_mode, 1, PutChar);
  if (style.blink && Present(enter_blink_mode)) tputs(enter_blink_mode, 1, PutChar);
  if (colours > 0 && Present(set_a_foreground) && Present(set_a_background)) {
    tputs(tiparm(set_a_foreground, style.fg), 1, PutChar);
    tputs(tiparm(set_a_background, style.bg), 1, PutChar);
  }
}

}  // namespace terminfo
}  // namespace quastro
