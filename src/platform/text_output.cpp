// SPDX-License-Identifier: BSD-2-Clause
#include "platform/text_output.h"

#include <algorithm>

#include "platform/cp437.h"

namespace quastro {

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
  // Hiding the status row wins a row but no column, so the hint is left out when only the width is
  // short.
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
  // Two passes: the sentence is first cut into words no wider than `width`, then the words are
  // packed into lines. The second pass relies on that limit, for it never splits a word.
  std::vector<std::string> words;
  std::string word;
  auto takeWord = [&] {
    if (word.empty()) return;
    if (word.size() <= width) {
      words.push_back(std::move(word));
    } else {
      std::string piece;
      // The mark added at the end makes the loop hand over the last piece too. At width 20 the
      // quoted tmux command, 21 characters long, falls into its four words.
      for (char ch : word + kKeepTogether) {
        if (ch != kKeepTogether) {
          piece += ch;
          continue;
        }
        // Cuts at every `width` characters: at width 4, "status" gives "stat" and "us".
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
    // The 1 is the blank that would join the word. At width 12, "Ctrl-C ends" has 11 characters
    // and "quastro." needs 9 more, so it starts a new line.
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
  for (const std::string& sentence : TooSmallSentences(columns, rows, inTmux)) {
    if (!message.empty()) message += ' ';
    message += Unmarked(sentence);
  }
  return message;
}

std::vector<std::string> TooSmallLines(int columns, int rows, bool inTmux) {
  // A width of 0 would keep the cutting loop in Wrap from ever advancing, so one column is the
  // least.
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
  std::vector<std::string> lines;
  for (const std::string& sentence : TooSmallSentences(columns, rows, inTmux))
    Wrap(sentence, width, lines);
  return lines;
}

std::string ScreenText(const Screen& screen) {
  std::vector<std::string> rows;
  // Rows count from 1, so 0 means that no row with text has been found yet.
  int first = 0;
  int last = 0;
  for (int r = 1; r <= Screen::kRows; ++r) {
    int end = screen.width();
    while (end > 0 && BlankCell(screen.cell(screen.page(), r, end).ch)) --end;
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
  // On a blank page `first` is still 0 and r >= 1 ends the loop at once. Blank rows between two
  // rows of text are kept as empty lines.
  for (int r = first; r >= 1 && r <= last; ++r) out += rows[static_cast<std::size_t>(r - 1)] + "\n";
  return out;
}

namespace {

// The characters of the frames around the screen's boxes: a row of nothing
// else says nothing in plain text.
bool FrameOrBlank(std::uint8_t ch) { return BlankCell(ch) || ch == 179 || ch == 193 || ch == 196; }

// The length of `line` without its trailing blanks.
std::size_t TextEnd(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && BlankCell(static_cast<std::uint8_t>(line[end - 1]))) --end;
  return end;
}

bool FrameOnly(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char ch) { return FrameOrBlank(static_cast<std::uint8_t>(ch)); });
}

}  // namespace

void PlainTextSink::text(std::string_view bytes, bool failure) {
  // Only the first piece of a line chooses the stream; `failure` on later pieces is ignored, so
  // one line is never split between the two.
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
  // An empty line passes, though FrameOnly is true of it as well. A line that flush() has written
  // in part holds a character that is no frame, so it always gets its line end here.
  if (end == 0 || !FrameOnly(text)) {
    if (end > written_) put(stream, text.substr(written_));
    if (std::fputc('\n', stream) == EOF) failed_ = true;
    flushStream(stream);
  }
  // Set even when the line was left out, so an empty line after a frame follows the frame's
  // stream.
  lastStream_ = stream;
  lineStream_ = nullptr;
  line_.clear();
  written_ = 0;
  lineOpen_ = false;
}

void PlainTextSink::flush() {
  const std::size_t end = TextEnd(line_);
  // Trailing blanks are held back because endLine() may have to drop them. Of "Time:  " 5 bytes
  // are written; if "12" follows, the next write starts at byte 5 and brings the two blanks along.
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
  // Code page 437 has one byte per character, so a line can be converted in parts, split anywhere,
  // without cutting a character.
  std::string utf8 = Cp437ToUtf8(cp437);
  if (std::fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) failed_ = true;
}

void PlainTextSink::flushStream(std::FILE* stream) {
  // ferror also finds an error left by an earlier write. failed_ is never cleared, so one failure
  // marks the whole output.
  if (std::fflush(stream) != 0 || std::ferror(stream)) failed_ = true;
}

}  // namespace quastro
