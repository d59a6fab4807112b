// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/console.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/text_output.h"

namespace quastro {

WORD ConsoleAttribute(int fg, int bg) {
  // The foreground takes the low four bits and the background the next four: 7 on 1 gives 0x17.
  return static_cast<WORD>((fg & 15) | ((bg & 15) << 4));
}

namespace {

// A special key is two bytes, a zero and its code. The braces build it by characters, since a C
// string would end at the zero.
std::string Extended(int code) { return std::string{'\0', static_cast<char>(code)}; }

}  // namespace

std::string KeyOfEvent(const KEY_EVENT_RECORD& key) {
  using namespace keycode;
  // Windows reports a key's release as an event too; without this each key would count twice.
  if (!key.bKeyDown) return "";
  const WORD vk = key.wVirtualKeyCode;
  // The sum needs kF1 to kF10 to be consecutive, as the VK codes are. F11 and F12 have cases of
  // their own.
  if (vk >= VK_F1 && vk <= VK_F10) return Extended(kF1 + (vk - VK_F1));
  switch (vk) {
    case VK_F11: return Extended(kF11);
    case VK_F12: return Extended(kF12);
    case VK_HOME: return Extended(kHome);
    case VK_UP: return Extended(kUp);
    case VK_PRIOR: return Extended(kPageUp);
    case VK_LEFT: return Extended(kLeft);
    case VK_CLEAR: return Extended(kCentre);
    case VK_RIGHT: return Extended(kRight);
    case VK_END: return Extended(kEnd);
    case VK_DOWN: return Extended(kDown);
    case VK_NEXT: return Extended(kPageDown);
    case VK_INSERT: return Extended(kInsert);
    case VK_DELETE: return Extended(kDelete);
    case VK_TAB:
      // Plain Tab leaves the switch and is handled as a character below.
      if (key.dwControlKeyState & SHIFT_PRESSED) return Extended(kBackTab);
      break;
    default: break;
  }
  const wchar_t ch = key.uChar.UnicodeChar;
  // The control keys by their key code: wine's console gives Esc without
  // its character.
  if (ch == 0) {
    switch (vk) {
      case VK_ESCAPE: return "\x1b";
      case VK_RETURN: return "\r";
      case VK_BACK: return "\b";
      case VK_TAB: return "\t";
      default: break;
    }
  }
  if (ch == 0) return "";  // Shift, Ctrl, Alt alone and keys without a character
  // Below 128 the character's value is taken as the byte unchanged; above, a character that code
  // page 437 lacks is dropped.
  if (ch < 128) return std::string(1, static_cast<char>(ch));
  if (auto byte = UnicodeToCp437(static_cast<char32_t>(ch))) return std::string(1, static_cast<char>(*byte));
  return "";
}

// A handle that is not null marks its side as in use: draw(), beep(), readInput() and stop() test
// it. The modes are read before any change, so that stop() can put them back.
void Console::start(bool output, bool input) {
  if (output) {
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    GetConsoleMode(output_, &outputMode_);
  }
  if (input) {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    GetConsoleMode(input_, &inputMode_);
    // Key events one by one: no line editing, no echo, no mouse or quick
    // edit; Ctrl-C stays the console's signal; resizes come as events.
    SetConsoleMode(input_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    // Keys typed before the start are thrown away.
    FlushConsoleInputBuffer(input_);
  }
  redraw_.reset();
}

bool Console::window(SMALL_RECT& area) const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output_, &info)) return false;
  // srWindow is in cells of the screen buffer, not of the window, and its right and bottom edges
  // belong to it. Hence the + 1 in each width and height, and the offsets by area.Left and
  // area.Top in each drawing.
  area = info.srWindow;
  return true;
}

void Console::clearWindow(const SMALL_RECT& area) {
  const DWORD columns = static_cast<DWORD>(area.Right - area.Left + 1);
  DWORD written = 0;
  for (SHORT row = area.Top; row <= area.Bottom; ++row) {
    const COORD at{area.Left, row};
    FillConsoleOutputCharacterW(output_, L' ', columns, at, &written);
    FillConsoleOutputAttribute(output_, ConsoleAttribute(7, 0), columns, at, &written);
  }
}

void Console::drawTooSmall(const SMALL_RECT& area) {
  // The text below is written without attributes, so its colours are those this clearing leaves.
  clearWindow(area);
  const int columns = area.Right - area.Left + 1;
  const int rows = area.Bottom - area.Top + 1;
  const std::vector<std::string> lines = TooSmallLines(columns, rows, false);
  // Centres the lines: 2 lines in 20 rows start at row 9, counted from 0. The 0 holds when there
  // are more lines than rows.
  const int top = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int left = std::max(0, (columns - static_cast<int>(lines[i].size())) / 2);
    const COORD at{static_cast<SHORT>(area.Left + left), static_cast<SHORT>(area.Top + top + static_cast<int>(i))};
    DWORD written = 0;
    WriteConsoleOutputCharacterA(output_, lines[i].data(), static_cast<DWORD>(lines[i].size()), at,
                                 &written);
  }
}

void Console::draw(const Screen& screen) {
  if (!output_) return;
  SMALL_RECT area;
  if (!window(area)) return;
  // Scrolling moves the window over the buffer without a change of size, so the position is
  // compared as well.
  if (area.Left != drawnArea_.Left || area.Top != drawnArea_.Top ||
      area.Right != drawnArea_.Right || area.Bottom != drawnArea_.Bottom)
    redraw_.redrawAll();  // the window moved or changed its size
  drawnArea_ = area;
  // 80 columns are needed in 40-column mode too, where each cell takes two.
  const bool fits = area.Right - area.Left + 1 >= Screen::kMaxColumns &&
                    area.Bottom - area.Top + 1 >= Screen::kRows;
  // next() records the screen as drawn, so it is called once per drawing and its answer must be
  // carried out.
  const RedrawRule::Draw draw = redraw_.next(screen, fits);
  if (draw == RedrawRule::Draw::kSizeMessage) drawTooSmall(area);
  // The cursor is hidden even when the message is already up and nothing else is drawn.
  if (redraw_.tooSmall()) {
    CONSOLE_CURSOR_INFO cursor{25, FALSE};
    SetConsoleCursorInfo(output_, &cursor);
  }
  if (draw == RedrawRule::Draw::kNothing || draw == RedrawRule::Draw::kSizeMessage) return;
  if (draw == RedrawRule::Draw::kWholeScreen) clearWindow(area);  // what lies beyond 80 x 25 cells

  const int page = screen.page();
  const int width = screen.width();
  // 2 in 40-column mode, 1 in 80-column mode, so the loops below fill all 80 columns either way.
  const int span = Screen::kMaxColumns / width;  // console columns per cell
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(Screen::kMaxColumns * Screen::kRows));
  // Counted afresh with each drawing of the screen; stop() places the shell's prompt by it.
  lastTextRow_ = 0;
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= width; ++c) {
      const Cell& cell = screen.cell(page, r, c);
      if (!BlankCell(cell.ch)) lastTextRow_ = r;
      const WORD attribute = ConsoleAttribute(cell.fg, cell.bg);
      for (int k = 0; k < span; ++k) {
        // In 40-column mode row 2, column 3, k = 1 is 80 + 4 + 1 = 85. The second column of a cell
        // gets a blank in the same colours.
        CHAR_INFO& out = cells[static_cast<std::size_t>((r - 1) * Screen::kMaxColumns + (c - 1) * span + k)];
        out.Attributes = attribute;
        out.Char.UnicodeChar = k == 0 && !BlankCell(cell.ch)
                                   ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch))
                                   : L' ';
      }
    }
  }
  SMALL_RECT target{area.Left, area.Top, static_cast<SHORT>(area.Left + Screen::kMaxColumns - 1),
                    static_cast<SHORT>(area.Top + Screen::kRows - 1)};
  WriteConsoleOutputW(output_, cells.data(), COORD{Screen::kMaxColumns, Screen::kRows}, COORD{0, 0},
                      &target);
  const int row = std::min(screen.row(), Screen::kRows);
  // A cursor past the last column stays on it: column 41 of 40 gives 80, held to 79.
  const int column = std::min((screen.column() - 1) * span, Screen::kMaxColumns - 1);
  SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(area.Left + column),
                                          static_cast<SHORT>(area.Top + row - 1)});
  CONSOLE_CURSOR_INFO cursor{25, TRUE};
  SetConsoleCursorInfo(output_, &cursor);
}

void Console::beep() {
  // Beep returns only when the tone is over, so the caller waits about 55 ms.
  if (output_) Beep(1000, 55);
}

void Console::readInput() {
  if (!input_) return;
  for (;;) {
    DWORD count = 0;
    // ReadConsoleInputW waits when the queue is empty, so the count is asked first and readInput()
    // returns instead of blocking.
    if (!GetNumberOfConsoleInputEvents(input_, &count) || count == 0) return;
    INPUT_RECORD records[64];
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, records, 64, &read) || read == 0) return;
    for (DWORD i = 0; i < read; ++i) {
      const INPUT_RECORD& record = records[i];
      if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        redraw_.redrawAll();
      } else if (record.EventType == KEY_EVENT) {
        const std::string key = KeyOfEvent(record.Event.KeyEvent);
        // Keys pressed while the last drawing found the window too small are dropped, as the user
        // could not see what they answer.
        if (key.empty() || redraw_.tooSmall()) continue;
        // Windows may report a held key as one event with a count; a count of 0 is taken as 1.
        for (WORD n = 0; n < std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1); ++n)
          keys_.push_back(key);
      }
    }
  }
}

std::string Console::takeKey() {
  // An empty string means that no key waits; readInput() never queues one.
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void Console::stop(const Screen* last) {
  if (output_) {
    if (last) {
      // Without this an unchanged screen would be skipped. The full drawing also brings
      // lastTextRow_ and drawnArea_ up to date for the lines below.
      redraw_.redrawAll();
      draw(*last);
      if (!redraw_.tooSmall()) {
        // The console's next line goes below the last row of text. Row 25
        // holds no more than the hint of the key the program waited for:
        // it is cleared and the shell's prompt takes it, as on a terminal.
        const SMALL_RECT area = drawnArea_;
        // lastTextRow_ counts from 1 and `next` from 0, so the same number is the row beneath:
        // text ending in row 10 gives 10, the eleventh row. Row 25 gives 24, row 25 itself.
        const int next = std::min(lastTextRow_, Screen::kRows - 1);  // from 0
        if (lastTextRow_ == Screen::kRows) {
          SMALL_RECT bottom = area;
          bottom.Top = bottom.Bottom = static_cast<SHORT>(area.Top + Screen::kRows - 1);
          clearWindow(bottom);
        }
        SetConsoleCursorPosition(output_, COORD{area.Left, static_cast<SHORT>(area.Top + next)});
      }
    }
    // Shown again in case the size message had hidden it.
    CONSOLE_CURSOR_INFO cursor{25, TRUE};
    SetConsoleCursorInfo(output_, &cursor);
    SetConsoleMode(output_, outputMode_);
    // With both handles null a second stop() does nothing.
    output_ = nullptr;
  }
  if (input_) {
    SetConsoleMode(input_, inputMode_);
    input_ = nullptr;
  }
}

}  // namespace quastro
