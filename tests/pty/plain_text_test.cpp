// SPDX-License-Identifier: BSD-2-Clause
// The plain output of unattended runs (standard output not a terminal):
// failures to the error stream, the rest to standard output, line by line;
// no frame rows, no trailing blanks; a failed write is remembered.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/real/terminal.h"

namespace quastro {
namespace {

// A stream in memory, read back as a string.
class MemoryStream {
 public:
  // open_memstream allocates the buffer itself and keeps the addresses of buffer_ and size_, which
  // it fills in on each flush and on close.
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
  // The close comes first because it still writes to buffer_ and size_; the buffer then belongs to
  // the caller, so it is freed here and not by fclose.
  ~MemoryStream() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the stream and free the buffer twice, and the stream would go on writing to
  // the members of the first object.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() { return file_; }
  // Without the flush buffer_ and size_ may lag behind what was written, or not be set at all.
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // Declared after buffer_ and size_ on purpose: members are initialised in this order, so their
  // defaults cannot overwrite what open_memstream has stored.
  std::FILE* file_;
};

// The flag is on for the line's whole text and its end, then off again, so that the lines after it
// go to standard output.
void Failure(Screen& s, std::string_view text) {
  s.setFailureText(true);
  s.printLine(text);
  s.setFailureText(false);
}

TEST(PlainTextSink, SendsEachLineWholeToItsStreamWithoutFrameRowsOrTrailingBlanks) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> write;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"failure lines to the error stream",
       [](Screen& s) {
         s.printLine("Attempting to communicate on port 1");
         Failure(s, "Could Not Locate the GPS");
         s.printLine("Press a Key to Continue");
       },
       "Attempting to communicate on port 1\nPress a Key to Continue\n", "Could Not Locate the GPS\n"},
      {"a line goes where its first text went",
       [](Screen& s) {
         // The flag as it stands at a line's first text decides for the whole line: "Port: "
         // begins without it, so "cannot be opened" follows to standard output, and "53" follows
         // "Error " to the error stream.
         s.print("Port: ");
         s.setFailureText(true);
         s.printLine("cannot be opened");
         s.print("Error ");
         s.setFailureText(false);
         s.printLine("53");
       },
       "Port: cannot be opened\n", "Error 53\n"},
      {"a line end alone goes where the line before went",
       [](Screen& s) {
         // With no line before it, an empty line goes to standard output; the one after the
         // failure goes to the error stream, which therefore ends in two line ends.
         s.printLine();
         Failure(s, "Failed");
         s.printLine();
         s.printLine("ok");
       },
       "\nok\n", "Failed\n\n"},
      {"rows of frame characters and blanks are left out",
       [](Screen& s) {
         // The bytes c4, c1 and b3 are line-drawing characters of code page 437. A row of these
         // and blanks disappears with its line end, while one that also holds text keeps them,
         // turned into UTF-8.
         s.printLine("\xc4\xc4\xc4\xc1\xc4\xc4\xc4");
         s.printLine("   \xb3      \xb3   ");
         s.printLine("Port \xb3 COM1");
         s.printLine("\xc4\xc4\xc4\xc4 Status \xc4\xc4\xc4\xc4");
         Failure(s, "\xc4\xc4\xc1\xc4");
       },
       "Port │ COM1\n──── Status ────\n", ""},
      {"trailing blanks are trimmed, blank rows kept empty",
       [](Screen& s) {
         s.printLine("Text    ");
         // A row of blanks alone stays as an empty line, unlike a frame row. The columns skipped
         // by tab(40) count as trailing blanks too, and leading blanks are kept.
         s.printLine("      ");
         s.print("Offset ");
         s.tab(40);
         s.printLine();
         Failure(s, "  indented failure   ");
       },
       "Text\n\nOffset\n", "  indented failure\n"},
      {"moving away ends a line; the last one ends at the finish",
       [](Screen& s) {
         s.print("first");
         s.locate(25, 1);
         s.print("no end  ");
       },
       "first\nno end\n", ""},
  };
  for (const Case& c : cases) {
    MemoryStream out, err;
    PlainTextSink sink(out.file(), err.file());
    Screen screen;
    screen.setSink(&sink);
    c.write(screen);
    // The last line may still be open, so finish must run before the two streams are compared.
    sink.finish();
    screen.setSink(nullptr);
    EXPECT_EQ(out.text(), c.out) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
    EXPECT_FALSE(sink.failed()) << c.name;
  }
}

TEST(PlainTextSink, BeforeAWaitWhatIsCertainOfTheOpenLineGoesOut) {
  MemoryStream out, err;
  PlainTextSink sink(out.file(), err.file());
  Screen screen;
  screen.setSink(&sink);
  screen.print("\xc4\xc4 ");
  sink.flush();
  EXPECT_EQ(out.text(), "");  // only frame so far: it may be a frame row
  // The first real text proves that this is no frame row, so the frame characters held back go out
  // ahead of it.
  screen.print("Enter the offset:   ");
  sink.flush();
  EXPECT_EQ(out.text(), "── Enter the offset:");  // the blanks may end the line
  sink.flush();
  EXPECT_EQ(out.text(), "── Enter the offset:");
  // The three blanks held since the prompt now stand before more text and are written; the three
  // after "-5" end the line and are dropped.
  screen.printLine("-5   ");
  EXPECT_EQ(out.text(), "── Enter the offset:   -5\n");
  screen.setSink(nullptr);
}

TEST(PlainTextSink, AFailedWriteIsRemembered) {
  // Every write to /dev/full fails for want of space, but stdio buffers, so the failure may only
  // show when the stream is flushed.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    bool failureText;
  };
  for (const Case& c : {Case{"standard output", false}, Case{"the error stream", true}}) {
    MemoryStream other;
    PlainTextSink sink(c.failureText ? other.file() : full, c.failureText ? full : other.file());
    Screen screen;
    screen.setSink(&sink);
    screen.setFailureText(c.failureText);
    screen.printLine("Command Line Usage (Page 1 of 2):");
    screen.print("Press a Key to Continue");
    sink.finish();
    screen.setSink(nullptr);
    EXPECT_TRUE(sink.failed()) << c.name;
    // The error mark stays on a FILE until it is cleared, and both cases share this one: left set,
    // it could make the second case pass on the first one's failure.
    std::clearerr(full);
  }
  std::fclose(full);
}

}  // namespace
}  // namespace quastro
