// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace quastro {

namespace {

// Curses numbers the eight base colours in another order than the text
// palette (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 grey); colours 8 to 15 are the bright versions of 0 to 7 in both.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColour(int colour) {
  return static_cast<short>(kCursesColour[colour & 7] + ((colour & 8) ? 8 : 0));
}

// The terminal's own drawing of a line character, for terminals that cannot
// show Unicode (a locale that is not UTF-8). Double lines become single ones.
const cchar_t* LineDrawing(std::uint8_t ch) {
  switch (ch) {
    case 196: case 205: return WACS_HLINE;
    case 179: case 186: return WACS_VLINE;
    case 218: case 201: case 213: case 214: return WACS_ULCORNER;
    case 191: case 187: case 184: case 183: return WACS_URCORNER;
    case 192: case 200: case 212: case 211: return WACS_LLCORNER;
    case 217: case 188: case 190: case 189: return WACS_LRCORNER;
    case 195: case 204: case 198: case 199: return WACS_LTEE;
    case 180: case 185: case 181: case 182: return WACS_RTEE;
    case 193: case 202: case 207: case 208: return WACS_BTEE;
    case 194: case 203: case 209: case 210: return WACS_TTEE;
    case 197: case 206: case 215: case 216: return WACS_PLUS;
    case 176: case 177: case 178: return WACS_CKBOARD;
    case 219: return WACS_BLOCK;
    case 7: case 249: case 250: case 254: return WACS_BULLET;
    case 248: return WACS_DEGREE;
    case 241: return WACS_PLMINUS;
    case 24: case 30: return WACS_UARROW;
    case 25: case 31: return WACS_DARROW;
    case 26: case 16: return WACS_RARROW;
    case 27: case 17: return WACS_LARROW;
    case 4: return WACS_DIAMOND;
    default: return nullptr;
  }
}

// A character in plain ASCII for a terminal without Unicode: the line
// characters as their nearest ASCII shapes, anything else beyond ASCII as '?'.
char AsciiShape(std::uint8_t ch) {
  if (ch >= 32 && ch < 127) return static_cast<char>(ch);
  if (BlankCell(ch)) return ' ';
  switch (ch) {
    case 196: case 205: return '-';
    case 179: case 186: return '|';
    default: break;
  }
  if (ch >= 180 && ch <= 218) return '+';  // corners, tees and crossings
  return '?';
}

}  // namespace

struct Terminal::Look {
  attr_t attr = A_NORMAL;
  short pair = 0;
  bool blank = false;  // the character cannot be seen (same colour as its ground)
};

bool Terminal::start(bool utf8) {
  if (screen_) return true;
  utf8_ = utf8;
  const char* tmux = std::getenv("TMUX");
  inTmux_ = tmux != nullptr && *tmux != '\0';
  screen_ = newterm(nullptr, stdout, stdin);
  if (!screen_) return false;
  set_term(screen_);
  // A terminal that cannot place the cursor (TERM=dumb) cannot show the
  // screen: plain lines serve it better.
  const char* address = tigetstr("cup");
  if (address == nullptr || address == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    return false;
  }
  // The program reads the keyboard itself; curses must neither look at it
  // (typeahead would hold back drawing while keys wait) nor translate
  // line ends.
  typeahead(-1);
  nonl();
  leaveok(stdscr, FALSE);
  colours_ = 0;
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS > 16 * 15)
      colours_ = 16;
    else if (COLORS >= 8 && COLOR_PAIRS > 8 * 7)
      colours_ = 8;
  }
  alternateScreen_ = terminfo::HasAlternateScreen();
  curs_set(1);
  redraw_.reset();
  return true;
}

void Terminal::keepModes() {
  if (screen_) def_prog_mode();
}

short Terminal::pairOf(short fg, short bg) {
  // One pair for every foreground on a different background: n * (n - 1)
  // pairs for n colours, numbered from 1 (pair 0 is the terminal's default).
  int n = colours_;
  int index = 1 + fg * (n - 1) + (bg < fg ? bg : bg - 1);
  if (!pairReady_[index]) {
    init_pair(static_cast<short>(index), fg, bg);
    pairReady_[index] = true;
  }
  return static_cast<short>(index);
}

Terminal::Style Terminal::styleOf(int fg, int bg) const {
  Style style;
  style.blink = fg & 16;
  fg &= 15;
  bg &= 15;
  if (colours_ == 8) {
    // Bright foregrounds as bold; bright backgrounds as their base colour.
    style.bold = fg & 8;
    fg &= 7;
    bg &= 7;
  } else if (colours_ == 0) {
    style.bold = fg & 8;
    // Light backgrounds (green, cyan, brown, grey and the bright ones) as
    // reverse video.
    style.reverse = bg >= 8 || bg == 2 || bg == 3 || bg == 6 || bg == 7;
    style.blank = fg == bg;
    return style;
  }
  if (fg == bg) {
    style.blank = !style.bold;
    fg = bg == 0 ? 7 : 0;  // any other colour: a pair needs two
  }
  style.fg = CursesColour(fg);
  style.bg = CursesColour(bg);
  return style;
}

Terminal::Look Terminal::lookOf(int fg, int bg) {
  Style style = styleOf(fg, bg);
  Look look;
  look.blank = style.blank;
  if (style.bold) look.attr |= A_BOLD;
  if (style.reverse) look.attr |= A_REVERSE;
  if (style.blink) look.attr |= A_BLINK;
  if (colours_ > 0) look.pair = pairOf(style.fg, style.bg);
  return look;
}

void Terminal::drawScreen(const Screen& screen) {
  const int page = screen.page();
  const int width = screen.width();
  const int span = kTerminalColumns / width;  // terminal columns per cell
  cchar_t line[kTerminalColumns];
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= width; ++c) {
      const Cell& cell = screen.cell(page, r, c);
      Look look = lookOf(cell.fg, cell.bg);
      cchar_t& out = line[(c - 1) * span];
      const cchar_t* drawing = nullptr;
      if (!utf8_ && !look.blank && (cell.ch < 32 || cell.ch > 126)) drawing = LineDrawing(cell.ch);
      if (drawing) {
        wchar_t chars[CCHARW_MAX + 1] = {};
        attr_t attr;
        short pair;
        getcchar(drawing, chars, &attr, &pair, nullptr);
        setcchar(&out, chars, (attr & A_ALTCHARSET) | look.attr, look.pair, nullptr);
      } else {
        wchar_t chars[2] = {L' ', 0};
        if (!look.blank) {
          char32_t code = Cp437ToUnicode(cell.ch);
          if (!utf8_ && (code < 32 || code > 126)) code = '?';
          chars[0] = static_cast<wchar_t>(code);
        }
        setcchar(&out, chars, look.attr, look.pair, nullptr);
      }
      for (int k = 1; k < span; ++k) {
        wchar_t blank[2] = {L' ', 0};
        setcchar(&line[(c - 1) * span + k], blank, look.attr, look.pair, nullptr);
      }
    }
    mvadd_wchnstr(r - 1, 0, line, kTerminalColumns);
  }
  move(screen.row() - 1, (screen.column() - 1) * span);
  curs_set(1);
  refresh();
}

void Terminal::drawTooSmall() {
  erase();
  attrset(A_NORMAL);
  const std::vector<std::string> lines = TooSmallLines(COLS, LINES, inTmux_);
  int top = (LINES - static_cast<int>(lines.size())) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int left = (COLS - static_cast<int>(lines[i].size())) / 2;
    mvaddnstr(std::max(0, top) + static_cast<int>(i), std::max(0, left), lines[i].c_str(), COLS);
  }
  curs_set(0);
  refresh();
}

void Terminal::draw(const Screen& screen) {
  if (!screen_) return;
  switch (redraw_.next(screen, LINES >= kTerminalRows && COLS >= kTerminalColumns)) {
    case RedrawRule::Draw::kNothing:
      return;
    case RedrawRule::Draw::kSizeMessage:
      drawTooSmall();
      return;
    case RedrawRule::Draw::kWholeScreen:
      erase();  // what lies beyond the screen's 80 x 25 cells
      drawScreen(screen);
      return;
    case RedrawRule::Draw::kScreen:
      drawScreen(screen);
      return;
  }
}

void Terminal::resized() {
  if (!screen_) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  redraw_.redrawAll();
}

void Terminal::beep() {
  if (screen_) ::beep();
}

void Terminal::repaint(const Screen& screen, int lastRow) {
  terminfo::ResetStyle();
  terminfo::ClearScreen();
  const int span = kTerminalColumns / screen.width();
  for (int r = 1; r <= lastRow; ++r) {
    terminfo::MoveCursor(r - 1, 0);
    std::optional<Style> current;
    std::string run;
    for (int c = 1; c <= screen.width(); ++c) {
      const Cell& cell = screen.cell(screen.page(), r, c);
      Style style = styleOf(cell.fg, cell.bg);
      if (!current || !(*current == style)) {
        std::fputs(run.c_str(), stdout);
        run.clear();
        terminfo::SetStyle(style, colours_);
        current = style;
      }
      if (style.blank)
        run += ' ';
      else if (utf8_)
        AppendUtf8(run, Cp437ToUnicode(cell.ch));
      else
        run += AsciiShape(cell.ch);
      run.append(static_cast<std::size_t>(span - 1), ' ');
    }
    std::fputs(run.c_str(), stdout);
    terminfo::ResetStyle();
  }
}

void Terminal::stop(const Screen* last) {
  if (!screen_) return;
  const bool shown = !redraw_.tooSmall();
  const int rows = LINES;
  endwin();
  if (last && shown) {
    int lastRow = 0;  // the last row with text, from 1
    for (int r = 1; r <= Screen::kRows; ++r) {
      for (int c = 1; c <= last->width(); ++c) {
        if (!BlankCell(last->cell(last->page(), r, c).ch)) {
          lastRow = r;
          break;
        }
      }
    }
    // The terminal's last row is where the shell's prompt goes: it holds
    // only the hint of the key the program waited for, and curses has
    // cleared it already. Every other row stays where it was.
    const int keep = std::min(lastRow, rows - 1);
    if (alternateScreen_) repaint(*last, keep);
    terminfo::MoveCursor(keep, 0);
  } else if (last) {
    std::string text = ScreenText(*last);
    std::fputs("\n", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  delscreen(screen_);
  screen_ = nullptr;
}

}  // namespace quastro
