// SPDX-License-Identifier: BSD-2-Clause
// The terminal side of the text screen: the screen model drawn with curses,
// or, when standard output is not a terminal, the written text as plain
// UTF-8 lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/screen.h"
#include "platform/text_output.h"

struct screen;  // the curses session (SCREEN)

namespace quastro {

// A curses session on standard output.
class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts curses. False when the terminal cannot be driven (no terminfo
  // entry for TERM); the program then writes plain lines.
  bool start(bool utf8);
  bool active() const { return screen_ != nullptr; }
  // Tells curses that the terminal's present modes are the program's own,
  // to be set again when the program continues after being stopped.
  void keepModes();

  // Brings the terminal up to date with the shown page of `screen`. Does
  // nothing when neither the page nor the cursor changed since the last
  // drawing, unless the terminal was resized since.
  void draw(const Screen& screen);
  // The terminal changed its size: take the new size and draw anew.
  void resized();
  void beep();
  // True while the terminal is too small and shows the size message in
  // place of the screen (as of the last drawing).
  bool showsSizeMessage() const { return screen_ != nullptr && redraw_.tooSmall(); }

  // Gives the terminal back in its normal state, with the last screen left
  // in view where it was drawn: curses drew on the alternate screen, which
  // goes away now, so the last screen is painted again on the normal one.
  // The cursor goes to the line below its last row of text; on a terminal
  // of just 25 rows that is row 25 (which holds no more than the hint of a
  // key to press), where curses leaves the cursor too. A terminal too small
  // to have shown the screen gets its text as plain lines.
  void stop(const Screen* last = nullptr);

  // How a cell in the text palette's colours is shown on this terminal.
  struct Style {
    short fg = 7;  // curses colour numbers
    short bg = 0;
    bool bold = false;
    bool reverse = false;
    bool blink = false;
    bool blank = false;  // the character cannot be seen (same colour as its ground)
    friend bool operator==(const Style&, const Style&) = default;
  };

 private:
  struct Look;
  Style styleOf(int fg, int bg) const;
  Look lookOf(int fg, int bg);
  short pairOf(short fg, short bg);
  void drawScreen(const Screen& screen);
  void drawTooSmall();
  void repaint(const Screen& screen, int lastRow);

  ::screen* screen_ = nullptr;
  bool utf8_ = true;
  bool inTmux_ = false;
  bool alternateScreen_ = false;
  RedrawRule redraw_;
  int colours_ = 0;  // 16, 8 or 0 (monochrome)
  bool pairReady_[257] = {};
};

// Output with the sequences of the terminal's terminfo entry, to standard
// output, for use after curses has ended (or before it starts).
namespace terminfo {
// True when the terminal has an alternate screen (which curses uses).
bool HasAlternateScreen();
void ClearScreen();
// Places the cursor; row and column count from 0.
void MoveCursor(int row, int column);
// Sets `style` in place of the present attributes; colours only when the
// terminal has them (`colours` 8 or 16).
void SetStyle(const Terminal::Style& style, int colours);
void ResetStyle();
}  // namespace terminfo

// Teaches `decoder` the key sequences of the terminal in TERM, from its
// terminfo entry. `loadEntry`: curses is not running, so the entry is read
// for the purpose and released again.
void LearnTerminfoKeys(KeyDecoder& decoder, bool loadEntry);

}  // namespace quastro
