// SPDX-License-Identifier: BSD-2-Clause
// The Windows console: the screen model drawn into the console's own cell
// grid, and the keyboard read as the console's key events.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/text_output.h"

namespace quastro {

// The console attribute of a cell in the text palette's colours: the
// palette's numbering (1 blue, 2 green, 4 red, 8 bright) is the console's
// own. The blink bit (16) has no console attribute and is dropped.
WORD ConsoleAttribute(int fg, int bg);

// The key text of one key event, as the program takes keys: one character
// for an ordinary key (code page 437), NUL and the key's code (key_decoder.h)
// for a function or cursor key; "" for an event that is no key (a key let
// go, Shift alone, a character the code page lacks).
std::string KeyOfEvent(const KEY_EVENT_RECORD& key);

class Console {
 public:
  Console() = default;
  ~Console() { stop(nullptr); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Takes over the console: its input modes (key events, no line editing,
  // no echo; Ctrl-C stays a signal) and its output. `output`: standard
  // output is a console to draw in; `input`: standard input is one to read.
  void start(bool output, bool input);
  bool drawing() const { return output_ != nullptr; }
  bool reading() const { return input_ != nullptr; }
  // The handle the wait watches for input events; nullptr when none.
  HANDLE inputHandle() const { return input_; }

  // Brings the console up to date with the shown page of `screen`; nothing
  // when neither it nor the cursor changed and the window kept its place
  // and size. A window made larger or smaller without its buffer sends no
  // event: the platform draws at least every kResizeCheck while it waits.
  void draw(const Screen& screen);
  static constexpr std::chrono::milliseconds kResizeCheck{250};
  // True while the window is too small and shows the size message.
  bool showsSizeMessage() const { return output_ != nullptr && redraw_.tooSmall(); }
  void beep();

  // Takes every waiting input event: keys into the queue (dropped while the
  // size message shows), a resize makes the next drawing whole.
  void readInput();
  bool keyWaiting() const { return !keys_.empty(); }
  std::string takeKey();
  void dropKeys() { keys_.clear(); }

  // Gives the console back: the last screen stays in view, the cursor goes
  // to the line below its last row of text, the input modes are restored.
  void stop(const Screen* last);

 private:
  // The visible window of the screen buffer (left, top, columns, rows).
  bool window(SMALL_RECT& area) const;
  void drawTooSmall(const SMALL_RECT& area);
  void clearWindow(const SMALL_RECT& area);

  HANDLE output_ = nullptr;
  HANDLE input_ = nullptr;
  DWORD inputMode_ = 0;
  DWORD outputMode_ = 0;
  RedrawRule redraw_;
  SMALL_RECT drawnArea_{};
  int lastTextRow_ = 0;  // of the last drawing, from 1
  std::deque<std::string> keys_;
};

}  // namespace quastro
