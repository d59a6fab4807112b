// SPDX-License-Identifier: BSD-2-Clause
// The parts of the real platform that can be tried without a terminal: the
// files, the clock step's arithmetic (never the clock itself), the signal
// pipe, the descriptor owner, the plain text output and the last screen's
// text.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/real/clocks.h"
#include "platform/real/real_platform.h"
#include "platform/real/signals.h"
#include "platform/real/terminal.h"
#include "platform/real/unique_fd.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a new directory and a new platform, so files left by one are not seen by another.
struct TempDir : ::testing::Test {
  fs::path dir;
  RealPlatform platform{{"port", "2"}};
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X, so this has to be an array that can be
    // changed, not a pointer to a literal.
    char name[] = "/tmp/quastro-real-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before the platform reads it. Binary mode keeps CR and LF as given.
  void put(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string get(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(TempDir, FirstLineIsWhatStandsBeforeTheFirstLineEnd) {
  struct Case {
    const char* content;
    ErrorKind result;
    const char* line;
  };
  // Only the line end is cut off: the blank after "-5" stays. A file that starts with a line end
  // has an empty first line and succeeds, while a file of no bytes is kEmpty and leaves the
  // caller's string untouched.
  const Case cases[] = {
      {"-5 \r\n", ErrorKind::kNone, "-5 "},
      {"3\n4\n", ErrorKind::kNone, "3"},
      {"7", ErrorKind::kNone, "7"},
      {"\r\nx", ErrorKind::kNone, ""},
      {"", ErrorKind::kEmpty, "unchanged"},
  };
  for (const Case& c : cases) {
    put("quastro.ini", c.content);
    std::string line = "unchanged";
    EXPECT_EQ(platform.readFirstLine((dir / "quastro.ini").string(), line).kind, c.result) << c.content;
    EXPECT_EQ(line, c.line) << c.content;
  }
  std::string line;
  EXPECT_EQ(platform.readFirstLine((dir / "missing.ini").string(), line).kind, ErrorKind::kNotFound);
  EXPECT_EQ(platform.readFirstLine(dir.string(), line).kind, ErrorKind::kNotFound);  // a directory
}

TEST_F(TempDir, ReplacingAFileLeavesTheWholeNewContentAndNoTemporaryFile) {
  put("quastro.ini", "old\r\n");
  // The mode 0640 is set by hand so that the check below shows the new content taking over the old
  // file's permissions.
  chmod((dir / "quastro.ini").c_str(), 0640);
  EXPECT_FALSE(platform.replaceFile((dir / "quastro.ini").string(), " 2 \r\n").failed());
  EXPECT_EQ(get("quastro.ini"), " 2 \r\n");
  EXPECT_EQ(fs::status(dir / "quastro.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(platform.replaceFile((dir / "new.ini").string(), "-1 \r\n").failed());
  EXPECT_EQ(get("new.ini"), "-1 \r\n");
  // Two entries are right, quastro.ini and new.ini; a temporary file left behind would be a third.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);

  // Three directories are missing here, and replaceFile makes at most the last one, so this fails.
  EXPECT_TRUE(platform.replaceFile((dir / "no/such/dir/x.ini").string(), "1").failed());
  // A missing last directory (a new user's ~/.config) is made, private.
  EXPECT_FALSE(platform.replaceFile((dir / "config/quastro.ini").string(), " 1 \r\n").failed());
  EXPECT_EQ(get("config/quastro.ini"), " 1 \r\n");
  EXPECT_EQ(fs::status(dir / "config").permissions(), fs::perms::owner_all);
  fs::remove_all(dir / "config");
  EXPECT_TRUE(platform.directoryWritable(dir.string()));
  EXPECT_FALSE(platform.directoryWritable((dir / "no").string()));
}

// --chrony-sock: a path that could never take a datagram is told from a
// socket and from one that is still to come.
TEST_F(TempDir, ASocketPathThatCanNeverWorkSaysWhy) {
  put("file", "x");
  fs::create_directory(dir / "folder");
  const std::string socketPath = (dir / "q.sock").string();
  // Binding creates the socket file at the path, and closing the descriptor would not remove it;
  // TearDown does.
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most 107 bytes are copied into an address that was zeroed, so the path always ends in a
  // zero byte.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // On Linux sun_path has 108 bytes: the slash and 106 letters make 107, which leaves one for the
  // closing zero. One more "q" is the first length refused.
  const std::string longest = "/" + std::string(sizeof address.sun_path - 2, 'q');
  const std::pair<std::string, std::string> cases[] = {
      {socketPath, ""},
      {(dir / "later.sock").string(), ""},
      {longest, ""},
      {longest + "q", "longer than a socket's address holds (107 bytes)"},
      {(dir / "file").string(), "is a regular file, not a socket"},
      {(dir / "folder").string(), "is a directory, not a socket"},
      {"/dev/null", "is no socket"},
  };
  for (const auto& [path, why] : cases) EXPECT_EQ(platform.datagramPathProblem(path), why) << path;
}

// The arguments come back as they were given, without a program name in front.
TEST(RealPlatform, ProcessFacts) {
  RealPlatform platform{{"autoset", "1", "9600"}};
  EXPECT_EQ(platform.arguments(), (std::vector<std::string>{"autoset", "1", "9600"}));
  fs::path program = platform.programPath();
  EXPECT_TRUE(program.is_absolute());
  // Only the start of the name is compared, so the test program must keep a name that begins with
  // quastro_tests.
  EXPECT_TRUE(program.filename().string().starts_with("quastro_tests")) << program;
  EXPECT_TRUE(fs::is_regular_file(program));
  setenv("QUASTRO_TEST_VALUE", "x y", 1);
  EXPECT_EQ(platform.environment("QUASTRO_TEST_VALUE"), "x y");
  unsetenv("QUASTRO_TEST_VALUE");
  // A variable that is not set reads as an empty string, so callers cannot tell it from one set to
  // nothing.
  EXPECT_EQ(platform.environment("QUASTRO_TEST_VALUE"), "");
}

// The monotonic half of the sample must lie between two readings taken around it. The check on the
// real half fails on a machine whose clock was never set.
TEST(RealPlatform, BothClocksAreReadTogether) {
  MonoTime before = MonotonicNow();
  TimeSample sample = SampleBothClocks();
  MonoTime after = MonotonicNow();
  EXPECT_GE(sample.mono, before);
  EXPECT_LE(sample.mono, after);
  EXPECT_GT(sample.real, std::chrono::hours(24 * 365 * 50));  // after 2020
}

TEST(RealPlatform, AWaitWithNothingToWakeItEndsAtItsDeadline) {
  RealPlatform platform{{}};  // not started: no keyboard
  EXPECT_TRUE(platform.keyboardEnded());
  EXPECT_EQ(platform.pollKey(), "");
  MonoTime start = platform.now();
  platform.waitForActivity(start + 30ms, kWakeOnBoth);
  MonoTime waited = platform.now() - start;
  // The lower bound is exact, since a wait may not end before its deadline; the upper one allows
  // 170 ms for a busy machine.
  EXPECT_GE(waited, 30ms);
  EXPECT_LT(waited, 200ms);
  platform.waitForActivity(start, kWakeOnBoth);  // a deadline in the past returns at once
}

TEST(ClockStep, SplitsIntoWholeSecondsAndAPositiveFraction) {
  struct Case {
    std::chrono::nanoseconds offset;
    ClockStep step;
  };
  // The seconds are rounded down, not towards zero, so that the nanoseconds are never negative:
  // -1.5 s becomes -2 s plus 500,000,000 ns, and -1 ns becomes -1 s plus 999,999,999 ns. A whole
  // number of seconds such as -3 s keeps a fraction of 0.
  const Case cases[] = {
      {0ns, {0, 0}},
      {1500ms, {1, 500'000'000}},
      {-1500ms, {-2, 500'000'000}},
      {-1ns, {-1, 999'999'999}},
      {-3s, {-3, 0}},
      {std::chrono::hours(-5) + 250us, {-18000, 250'000}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitClockStep(c.offset), c.step) << c.offset.count();
}

TEST(SignalPipe, SignalsBecomeBytesThatTheWaitSees) {
  SignalPipe pipe;
  pipe.install();
  // raise returns only after the handler has run, so the signal is already recorded when drain is
  // called.
  std::raise(SIGWINCH);
  // drain tells whether the window size changed; a signal to end is kept apart and read through
  // termination.
  EXPECT_TRUE(pipe.drain());
  EXPECT_EQ(pipe.termination(), 0);
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_FALSE(pipe.drain());
  EXPECT_EQ(pipe.termination(), SIGTERM);  // the first one stays
  // By default this signal would end the test process.
  std::raise(SIGPIPE);                      // ignored
  EXPECT_FALSE(pipe.drain());
  // Signal handlers belong to the whole process, so they must be taken back before the pipe goes
  // and other tests run.
  pipe.uninstall();
  struct sigaction now;
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// F_GETFD fails on a descriptor that is not open. The system reuses numbers, so the answer means
// something only while nothing else has been opened since.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, TheLastOwnerClosesTheDescriptorOnce) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The bare numbers are kept so that the descriptors can still be asked about after their owners
  // have let go.
  const int a = fds[0];
  const int b = fds[1];
  UniqueFd moved;
  {
    UniqueFd first(a);
    EXPECT_TRUE(first);
    EXPECT_EQ(first.get(), a);
    // Ownership of a goes from first to moved, to second and back to moved. Each giver must be
    // left with -1, or its destructor at the end of the block would close a under the last owner.
    moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(first.get(), -1);
    UniqueFd second(std::move(moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(second.get(), a);
    moved = std::move(second);
  }
  EXPECT_TRUE(IsOpen(a)) << "closed by an owner that had given it away";
  EXPECT_EQ(moved.reset(b), 0);  // the old one closed, the new one held
  EXPECT_FALSE(IsOpen(a));
  EXPECT_EQ(moved.get(), b);
  // release gives the descriptor up without closing it, so from here on it is the test's to close,
  // which the temporary owner below does.
  const int released = moved.release();
  EXPECT_EQ(released, b);
  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.reset(), 0);  // nothing held, nothing closed
  EXPECT_TRUE(IsOpen(b));
  { UniqueFd last(released); }
  EXPECT_FALSE(IsOpen(b));
  EXPECT_FALSE(UniqueFd(-1));
}

TEST(SignalPipe, ItsPipeGoesWithIt) {
  int fd;
  {
    SignalPipe pipe;
    // The pipe exists from construction on; install is not needed for it.
    fd = pipe.fd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(PlainText, LinesComeOutInUtf8AsTheyAreWritten) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  {
    // Both streams are the same here, and the sink's block ends before the stream under it is
    // closed.
    PlainTextSink sink(out, out);
    Screen screen;
    screen.setSink(&sink);
    screen.printLine("Port  \xb3 COM1");
    screen.print("Press a Key");
    screen.locate(25, 1);  // moving away ends the line
    screen.print("no end");
    sink.finish();
    screen.setSink(nullptr);
  }
  // Closing sets buffer and size to their final values; the memory stays valid until it is freed.
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "Port  │ COM1\nPress a Key\nno end\n");
  std::free(buffer);
}

TEST(PlainText, TheLastScreenKeepsItsRowsWithoutTrailingBlanks) {
  Screen screen;
  EXPECT_EQ(ScreenText(screen), "");
  // Rows and columns count from 1, so column 5 gives four leading blanks. The empty rows above the
  // first text and below the last are left out, but row 4 between them stays as an empty line.
  screen.locate(3, 5);
  screen.print("Could Not Locate the GPS   ");
  screen.locate(5, 1);
  screen.print("\xc4\xc4\xc1\xc4");
  EXPECT_EQ(ScreenText(screen), "    Could Not Locate the GPS\n\n──┴─\n");
  screen.setPage(1);
  EXPECT_EQ(ScreenText(screen), "");  // the shown page only
}

TEST(PlainText, TooSmallMessageNamesBothSizesAndHowToLeave) {
  struct Case {
    int columns, rows;
    bool inTmux;
    const char* message;
  };
  // The tmux hint needs both tmux and fewer than 25 rows.
  const Case cases[] = {
      {80, 24, false,
       "quastro needs a terminal of at least 80 columns and 25 rows (this one is 80x24). "
       "Ctrl-C ends quastro."},
      {80, 24, true,
       "quastro needs a terminal of at least 80 columns and 25 rows (this one is 80x24). "
       "In tmux, \"tmux set status off\" frees the status row. Ctrl-C ends quastro."},
      // Rows enough: the status row would not help.
      {60, 30, true,
       "quastro needs a terminal of at least 80 columns and 25 rows (this one is 60x30). "
       "Ctrl-C ends quastro."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TooSmallMessage(c.columns, c.rows, c.inTmux), c.message) << c.columns << "x" << c.rows;
}

TEST(PlainText, TooSmallMessageKeepsToTheTerminalsWidth) {
  struct Case {
    int columns, rows;
    bool inTmux;
    std::vector<std::string> lines;
  };
  // Each sentence starts a new line, even where it would fit behind the one before. The quoted
  // command takes 21 columns: behind "In tmux," it fills 30 exactly, while at 24 it moves to its
  // own line.
  const Case cases[] = {
      {80, 24, true,
       {"quastro needs a terminal of at least 80 columns and 25 rows (this one is 80x24).",
        "In tmux, \"tmux set status off\" frees the status row.", "Ctrl-C ends quastro."}},
      // The quoted command stays whole, on a line of its own if need be.
      {30, 10, true,
       {"quastro needs a terminal of at", "least 80 columns and 25 rows", "(this one is 30x10).",
        "In tmux, \"tmux set status off\"", "frees the status row.", "Ctrl-C ends quastro."}},
      {24, 10, true,
       {"quastro needs a terminal", "of at least 80 columns", "and 25 rows (this one is",
        "24x10).", "In tmux,", "\"tmux set status off\"", "frees the status row.",
        "Ctrl-C ends quastro."}},
      // Too narrow for the command: it breaks at its blanks; a word wider
      // than the terminal is cut.
      {8, 30, true,
       {"quastro", "needs a", "terminal", "of at", "least 80", "columns", "and 25", "rows", "(this",
        "one is", "8x30).", "Ctrl-C", "ends", "quastro."}},
      {5, 20, true,
       {"quast", "ro", "needs", "a", "termi", "nal", "of at", "least", "80", "colum", "ns", "and",
        "25", "rows", "(this", "one", "is", "5x20)", ".", "In", "tmux,", "\"tmux", "set",
        "statu", "s", "off\"", "frees", "the", "statu", "s", "row.", "Ctrl-", "C",
        "ends", "quast", "ro."}},
  };
  for (const Case& c : cases) {
    // At 5 columns "quastro" is cut into "quast" and "ro", and the full stop after "5x20)" stands
    // alone, because the next sentence may not join it.
    const std::vector<std::string> lines = TooSmallLines(c.columns, c.rows, c.inTmux);
    EXPECT_EQ(lines, c.lines) << c.columns << "x" << c.rows;
    // The text is plain ASCII, so a line's bytes are its columns.
    for (const std::string& line : lines)
      EXPECT_LE(line.size(), static_cast<std::size_t>(c.columns)) << line;
  }
}

}  // namespace
}  // namespace quastro
