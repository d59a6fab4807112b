// SPDX-License-Identifier: BSD-2-Clause
// The screen as text, for every realisation: the message shown in place of
// the screen while the terminal or console is too small, the screen's rows
// as plain lines, and the plain-text output used when standard output is
// not a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace quastro {

// The size the screen needs: 25 rows of 80 columns (40-column mode draws
// each cell two columns wide).
constexpr int kTerminalRows = Screen::kRows;
constexpr int kTerminalColumns = Screen::kMaxColumns;

// The message shown instead of the screen while the terminal is too small:
// the size needed and the size there is, how to win a row inside tmux (when
// `inTmux` and rows are short), and how to leave. Its sentences joined by
// blanks.
std::string TooSmallMessage(int columns, int rows, bool inTmux);
// The same message as lines of at most `columns` characters: each sentence
// begins a line, words are broken at blanks, a quoted command is kept whole
// where it fits.
std::vector<std::string> TooSmallLines(int columns, int rows, bool inTmux);

// The rows of a screen page as plain UTF-8 text: from the first row with
// text to the last, each without its trailing blanks. Empty when the page
// is blank.
std::string ScreenText(const Screen& screen);

// Writes the screen's text as plain UTF-8 lines: a line whose first text
// reports a failure goes wholly to `err`, any other to `out`. A line is
// written without its trailing blanks, and a line of nothing but frame
// characters (the lines and tees of boxes) and blanks is left out. A line
// end without text writes an empty line where the line before went.
class PlainTextSink final : public TextSink {
 public:
  PlainTextSink(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  void text(std::string_view bytes, bool failure) override;
  void endLine() override;
  // Writes what is certain of the unfinished line (up to its last character
  // that is not a blank, once the line holds more than frame characters) and
  // flushes both streams: the program is about to wait.
  void flush();
  // Ends a line that was begun and not ended, and flushes.
  void finish();
  // True when a write or flush of either stream failed (a full disk, a
  // closed pipe): the output is not whole.
  bool failed() const { return failed_; }

 private:
  void put(std::FILE* stream, std::string_view cp437);
  void flushStream(std::FILE* stream);

  std::FILE* out_;
  std::FILE* err_;
  std::FILE* lineStream_ = nullptr;  // where the open line goes, once it has text
  std::FILE* lastStream_ = nullptr;  // where the last line went
  std::string line_;                 // the open line's text (code page 437)
  std::size_t written_ = 0;          // how much of line_ is written already
  bool lineOpen_ = false;
  bool failed_ = false;
};

// What a terminal or console must draw to be up to date with a screen: the
// size message while the window is too small for 80 x 25 cells, the whole
// screen after a resize (or once the window has grown again), the screen
// when its page or cursor changed, else nothing.
class RedrawRule {
 public:
  enum class Draw { kNothing, kSizeMessage, kWholeScreen, kScreen };
  // `fits`: the window has room for the screen. A screen step counts as
  // drawn from here on.
  Draw next(const Screen& screen, bool fits) {
    if (!fits) {
      const Draw draw = !tooSmall_ || all_ ? Draw::kSizeMessage : Draw::kNothing;
      tooSmall_ = true;
      all_ = false;
      return draw;
    }
    if (tooSmall_) all_ = true;
    tooSmall_ = false;
    if (!all_ && screen.version() == version_ && screen.row() == row_ && screen.column() == column_)
      return Draw::kNothing;
    const Draw draw = all_ ? Draw::kWholeScreen : Draw::kScreen;
    all_ = false;
    version_ = screen.version();
    row_ = screen.row();
    column_ = screen.column();
    return draw;
  }
  // The window changed (a resize, a start): the next drawing is whole.
  void redrawAll() { all_ = true; }
  // The window is too small and showed the size message, as of the last
  // drawing.
  bool tooSmall() const { return tooSmall_; }
  // Back to the start: nothing drawn yet.
  void reset() { *this = RedrawRule{}; }

 private:
  bool all_ = true;
  bool tooSmall_ = false;
  std::uint64_t version_ = 0;
  int row_ = 0;
  int column_ = 0;
};

// True for a character that shows nothing: a blank, 0 and 255.
inline bool BlankCell(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }

}  // namespace quastro
