// SPDX-License-Identifier: BSD-2-Clause
#include "platform/screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quastro {

// Keeps two pages of character cells with one cursor, and mirrors written text to an optional
// sink. print() sends each byte through putChar(), which wraps through lineEnd() and scrolls
// through scrollUp(); the other writing methods build on print(). The cursor may rest one column
// beyond the right edge, so a full row wraps only when more text or a line end comes. The sink
// gets the strings as written, not cut at the screen's edge, and sinkLineOpen_ records that its
// line must be ended before the cursor is placed elsewhere, the page switches or is cleared.
Screen::Screen() {
  for (auto& page : pages_)
    for (auto& row : page) row.fill(Cell{' ', 7, 0});
}

void Screen::touched(int /*page*/) { ++version_; }

void Screen::setWidth(int columns) {
  columns = columns <= 40 ? 40 : 80;
  if (columns == width_) return;
  width_ = columns;
  clear();
}

void Screen::setColor(int fg, int bg) {
  fg_ = std::clamp(fg, 0, 31);
  bg_ = std::clamp(bg, 0, 15);
}

void Screen::setPage(int page) {
  page = page == 0 ? 0 : 1;
  if (page == page_) return;
  flushSinkLine();
  page_ = page;
  touched(page_);
}

void Screen::flushSinkLine() {
  if (sink_ && sinkLineOpen_) {
    sink_->endLine();
    sinkLineOpen_ = false;
  }
}

void Screen::locate(int row, int column) {
  flushSinkLine();
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(column, 1, width_);
}

void Screen::locateColumn(int column) {
  // row() counts a pending wrap: after row 3 was filled to its last column, the move lands on row
  // 4.
  int r = row();
  locate(r, column);
}

int Screen::row() const {
  // With width 80 and row 3 just filled, row_ is still 3 and col_ is 81, which reads as row 4,
  // column 1. Nothing has scrolled yet at this point.
  if (col_ <= width_) return row_;
  return row_ >= kScrollRows ? kScrollRows : row_ + 1;
}

int Screen::column() const { return col_ <= width_ ? col_ : 1; }

void Screen::clear() {
  flushSinkLine();
  for (auto& row : pages_[page_])
    row.fill(Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  row_ = 1;
  col_ = 1;
  touched(page_);
}

void Screen::scrollUp() {
  auto& page = pages_[page_];
  // Going from the top down, each row is overwritten only after its old cells were copied up. Row
  // 25 is left alone.
  for (int r = 0; r < kScrollRows - 1; ++r) page[r] = page[r + 1];
  page[kScrollRows - 1].fill(
      Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  touched(page_);
}

void Screen::lineEnd() {
  if (row_ >= kScrollRows) {
    scrollUp();
    row_ = kScrollRows;
  } else {
    ++row_;
  }
  col_ = 1;
}

void Screen::putChar(std::uint8_t ch) {
  if (col_ > width_) lineEnd();
  pages_[page_][row_ - 1][col_ - 1] =
      Cell{ch, static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  ++col_;
}

void Screen::print(std::string_view text) {
  if (text.empty()) return;
  for (char c : text) putChar(static_cast<std::uint8_t>(c));
  touched(page_);
  if (sink_) {
    sink_->text(text, failureText_);
    sinkLineOpen_ = true;
  }
}

void Screen::printLine(std::string_view text) {
  print(text);
  lineEnd();
  touched(page_);
  if (sink_) {
    sink_->endLine();
    sinkLineOpen_ = false;
  }
}

void Screen::printNumber(double value) { print(NumberText(value) + " "); }

void Screen::tab(int column) {
  column = std::clamp(column, 1, width_);
  // A full row reads as column 1, so the second test is what ends it. From column 10, tab(5) ends
  // the line and then writes four blanks.
  if (this->column() > column || col_ > width_) printLine();
  if (col_ < column) print(std::string(static_cast<std::size_t>(column - col_), ' '));
}

const Cell& Screen::cell(int page, int row, int column) const {
  static const Cell blank{};
  if (page < 0 || page > 1 || row < 1 || row > kRows || column < 1 || column > kMaxColumns)
    return blank;
  return pages_[page][row - 1][column - 1];
}

std::string Screen::rowText(int page, int row) const {
  std::string out;
  if (page < 0 || page > 1 || row < 1 || row > kRows) return out;
  for (int c = 0; c < width_; ++c) out += static_cast<char>(pages_[page][row - 1][c].ch);
  return out;
}

std::string NumberText(double value) {
  std::string digits;
  // Below 1e15 the cast to long long cannot overflow. 5.0 gives " 5", and -0.25 takes the other
  // branch and gives "-.25".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    digits = std::to_string(static_cast<long long>(std::fabs(value)));
  } else {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value));
    digits.assign(buf, res.ptr);
    // The older platform writes fractions below one without the leading 0.
    if (digits.size() > 1 && digits[0] == '0' && digits[1] == '.') digits.erase(0, 1);
  }
  return (value < 0 ? "-" : " ") + digits;
}

}  // namespace quastro
