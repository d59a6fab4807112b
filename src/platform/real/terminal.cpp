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

bool Blank(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }

// A character in plain ASCII for a terminal without Unicode: the line
// characters as their nearest ASCII shapes, anything else beyond ASCII as '?'.
char AsciiShape(std::uint8_t ch) {
  if (ch >= 32 && ch < 127) return static_cast<char>(ch);
  if (Blank(ch)) return ' ';
  switch (ch) {
    case 196: case 205: return '-';
    case 179: case 186: return '|';
    default: break;
  }
  if (ch >= 180 && ch <= 218) return '+';  // corners, tees and crossings
  return '?';
}

}  // namespace

namespace {

// Stands for a blank at which a line must not be broken.
constexpr char kKeepTogether = '\x01';

// The sentences of the size message; the blanks of a quoted command are
// kKeepTogether.
std::vector<std::string> TooSmallSentences(int columns, int rows, bool inTmux) {
  std::vector<std::string> sentences;
  sentences.push_back("quastro needs a terminal of at least " + std::to_string(kTerminalColumns) +
                      " columns and " + std::to_string(kTerminalRows) + " rows (this one is " +
                      std::to_string(columns) + "x" + std::to_string(rows) + ").");
  if (inTmux && rows < kTerminalRows)
    sentences.push_back(std::string("In tmux, \"tmux") + kKeepTogether + "set" + kKeepTogether +
                        "status" + kKeepTogether + "off\" frees the status row.");
  sentences.push_back("Ctrl-C ends quastro.");
  return sentences;
}

std::string Unmarked(std::string text) {
  std::replace(text.begin(), text.end(), kKeepTogether, ' ');
  return text;
}

// Breaks `sentence` into lines of at most `width` characters at its blanks;
// a group kept together that is wider than a line breaks at its own blanks,
// and a word wider than a line is cut.
void Wrap(const std::string& sentence, std::size_t width, std::vector<std::string>& lines) {
  std::vector<std::string> words;
  std::string word;
  auto takeWord = [&] {
    if (word.empty()) return;
    if (word.size() <= width) {
      words.push_back(std::move(word));
    } else {
      std::string piece;
      for (char ch : word + kKeepTogether) {
        if (ch != kKeepTogether) {
          piece += ch;
          continue;
        }
        for (std::size_t at = 0; at < piece.size(); at += width) words.push_back(piece.substr(at, width));
        piece.clear();
      }
    }
    word.clear();
  };
  for (char ch : sentence) {
    if (ch == ' ')
      takeWord();
    else
      word += ch;
  }
  takeWord();
  std::string current;
  for (const std::string& w : words) {
    if (!current.empty() && current.size() + 1 + w.size() > width) {
      lines.push_back(Unmarked(std::move(current)));
      current.clear();
    }
    current += (current.empty() ? "" : " ") + w;
  }
  if (!current.empty()) lines.push_back(Unmarked(std::move(current)));
}

}  // namespace

std::string TooSmallMessage(int columns, int rows, bool inTmux) {
  std::string message;
  for (const std::string& sentence : TooSmallSentences(columns, rows, inTmux))
    message += (message.empty() ? "" : " ") + Unmarked(sentence);
  return message;
}

std::vector<std::string> TooSmallLines(int columns, int rows, bool inTmux) {
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
  std::vector<std::string> lines;
  for (const std::string& sentence : TooSmallSentences(columns, rows, inTmux))
    Wrap(sentence, width, lines);
  return lines;
}

std::string ScreenText(const Screen& screen) {
  std::vector<std::string> rows;
  int first = 0;
  int last = 0;
  for (int r = 1; r <= Screen::kRows; ++r) {
    int end = screen.width();
    while (end > 0 && Blank(screen.cell(screen.page(), r, end).ch)) --end;
    std::string text;
    for (int c = 1; c <= end; ++c)
      AppendUtf8(text, Cp437ToUnicode(screen.cell(screen.page(), r, c).ch));
    if (end > 0) {
      if (first == 0) first = r;
      last = r;
    }
    rows.push_back(std::move(text));
  }
  std::string out;
  for (int r = first; r >= 1 && r <= last; ++r) out += rows[static_cast<std::size_t>(r - 1)] + "\n";
  return out;
}

namespace {

// The characters of the frames around the screen's boxes: a row of nothing
// else says nothing in plain text.
bool FrameOrBlank(std::uint8_t ch) { return Blank(ch) || ch == 179 || ch == 193 || ch == 196; }

// The length of `line` without its trailing blanks.
std::size_t TextEnd(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && Blank(static_cast<std::uint8_t>(line[end - 1]))) --end;
  return end;
}

bool FrameOnly(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char ch) { return FrameOrBlank(static_cast<std::uint8_t>(ch)); });
}

}  // namespace

void PlainTextSink::text(std::string_view bytes, bool failure) {
  if (!lineOpen_) {
    lineOpen_ = true;
    lineStream_ = failure ? err_ : out_;
  }
  line_.append(bytes);
}

void PlainTextSink::endLine() {
  std::FILE* stream = lineOpen_ ? lineStream_ : (lastStream_ ? lastStream_ : out_);
  const std::size_t end = TextEnd(line_);
  const std::string_view text(line_.data(), end);
  if (end == 0 || !FrameOnly(text)) {
    if (end > written_) put(stream, text.substr(written_));
    if (std::fputc('\n', stream) == EOF) failed_ = true;
    flushStream(stream);
  }
  lastStream_ = stream;
  lineStream_ = nullptr;
  line_.clear();
  written_ = 0;
  lineOpen_ = false;
}

void PlainTextSink::flush() {
  const std::size_t end = TextEnd(line_);
  if (lineOpen_ && end > written_ && !FrameOnly(std::string_view(line_.data(), end))) {
    put(lineStream_, std::string_view(line_).substr(written_, end - written_));
    written_ = end;
  }
  flushStream(out_);
  flushStream(err_);
}

void PlainTextSink::finish() {
  if (lineOpen_) endLine();
  flushStream(out_);
  flushStream(err_);
}

void PlainTextSink::put(std::FILE* stream, std::string_view cp437) {
  std::string utf8 = Cp437ToUtf8(cp437);
  if (std::fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) failed_ = true;
}

void PlainTextSink::flushStream(std::FILE* stream) {
  if (std::fflush(stream) != 0 || std::ferror(stream)) failed_ = true;
}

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
  mustRedraw_ = true;
  tooSmall_ = false;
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
  drawnVersion_ = screen.version();
  drawnRow_ = screen.row();
  drawnColumn_ = screen.column();
  move(drawnRow_ - 1, (drawnColumn_ - 1) * span);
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
  if (LINES < kTerminalRows || COLS < kTerminalColumns) {
    if (!tooSmall_ || mustRedraw_) drawTooSmall();
    tooSmall_ = true;
    mustRedraw_ = false;
    return;
  }
  if (tooSmall_) {
    tooSmall_ = false;
    mustRedraw_ = true;
  }
  if (!mustRedraw_ && screen.version() == drawnVersion_ && screen.row() == drawnRow_ &&
      screen.column() == drawnColumn_)
    return;
  if (mustRedraw_) erase();  // what lies beyond the screen's 80 x 25 cells
  mustRedraw_ = false;
  drawScreen(screen);
}

void Terminal::resized() {
  if (!screen_) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  mustRedraw_ = true;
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
  const bool shown = !tooSmall_;
  const int rows = LINES;
  endwin();
  if (last && shown) {
    int lastRow = 0;  // the last row with text, from 1
    for (int r = 1; r <= Screen::kRows; ++r) {
      for (int c = 1; c <= last->width(); ++c) {
        if (!Blank(last->cell(last->page(), r, c).ch)) {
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
