// SPDX-License-Identifier: BSD-2-Clause
// The 25-row colour text screen, as a model of character cells.
//
// Rows and columns count from 1. Rows 1 to 24 scroll; row 25 is reached only
// by placing the cursor there and never scrolls. Characters are code page 437
// bytes. Two display pages: drawing goes to the written page, the terminal
// shows the shown page; switching pages sets both. Colours are the 16 numbers
// of the text palette (0 black, 1 blue, 4 red, 7 grey, 15 bright white).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quastro {

// The colours of the text palette that the program draws in.
enum Colour : std::uint8_t {
  kBlack = 0,
  kBlue = 1,
  kRed = 4,
  kGrey = 7,
  kBrightWhite = 15,
};

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Receives the screen's text as a stream of lines: used when standard output
// is not a terminal, so that written text goes out as plain lines.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Text written at the cursor (no line end inside); `failure` when it
  // reports a failure (Screen::setFailureText).
  virtual void text(std::string_view bytes, bool failure) = 0;
  // A line end, or the cursor moved away from the line being written.
  virtual void endLine() = 0;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kMaxColumns = 80;
  static constexpr int kScrollRows = 24;

  Screen();

  // ---- state -------------------------------------------------------------
  int width() const { return width_; }
  // Sets 40 or 80 columns; a change of width clears the screen. Setting the
  // width it already has changes nothing.
  void setWidth(int columns);
  void setColor(int fg, int bg);
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  // Makes `page` (0 or 1) both the written and the shown page.
  void setPage(int page);
  int page() const { return page_; }

  // ---- cursor ------------------------------------------------------------
  void locate(int row, int column);
  void locateColumn(int column);  // on the current row
  // The cursor's position. After a character was written in the last
  // column, the cursor reads as column 1 of the next row.
  int row() const;
  int column() const;

  // ---- writing -----------------------------------------------------------
  // Every cell of the written page blank in the current colours, cursor to
  // row 1, column 1.
  void clear();
  // Writes `text` at the cursor without a line end. Writing past the right
  // edge runs on into the next row (with the scrolling rule).
  void print(std::string_view text);
  // Writes `text`, then a line end: column 1 of the next row; on row 24 or 25
  // the rows 1 to 24 scroll up by one and the cursor goes to row 24.
  void printLine(std::string_view text = {});
  // Writes a number as a screen item: a blank or minus sign, the digits, one
  // trailing blank.
  void printNumber(double value);
  // Advances to column n of the current row with blanks (a line end first
  // when the cursor is already beyond it).
  void tab(int column);

  // ---- reading back ------------------------------------------------------
  const Cell& cell(int page, int row, int column) const;
  const Cell& cell(int row, int column) const { return cell(page_, row, column); }
  // The characters of one row of a page (width() of them).
  std::string rowText(int page, int row) const;
  std::string rowText(int row) const { return rowText(page_, row); }
  // Grows whenever the shown page changes (cells, width or page).
  std::uint64_t version() const { return version_; }

  void setSink(TextSink* sink) { sink_ = sink; }
  // While set, the text written reports a failure: a plain-text sink sends
  // it where failures go (standard error).
  void setFailureText(bool on) { failureText_ = on; }
  bool failureText() const { return failureText_; }

 private:
  using Page = std::array<std::array<Cell, kMaxColumns>, kRows>;
  void lineEnd();
  void putChar(std::uint8_t ch);
  void scrollUp();
  void touched(int page);
  void flushSinkLine();

  std::array<Page, 2> pages_{};
  int width_ = 80;
  int page_ = 0;
  int row_ = 1;
  int col_ = 1;  // width_ + 1 after writing in the last column
  int fg_ = 7;
  int bg_ = 0;
  std::uint64_t version_ = 0;
  TextSink* sink_ = nullptr;
  bool sinkLineOpen_ = false;
  bool failureText_ = false;
};

// The number-to-text conversion of the screen items: a blank in place of a
// plus sign (a minus sign for a negative number) and the digits; a decimal
// point and fraction only when the value is not whole. No trailing blank.
std::string NumberText(double value);

}  // namespace quastro
