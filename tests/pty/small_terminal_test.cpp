// SPDX-License-Identifier: BSD-2-Clause
// The real platform on a pseudo-terminal of its own that is too small for
// the screen: while it shows the size message, keys are read and dropped
// (a key typed then is gone when the terminal grows); Ctrl-C still raises
// SIGINT. The platform runs in a child process (this binary again, running
// only the child's test) whose standard input and output are the
// pseudo-terminal; it reports each key it takes through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "platform/real/real_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReportFdVariable = "QUASTRO_TEST_REPORT_FD";
// How long the parent waits for the child to show or report something.
constexpr auto kLimit = 5s;

// The child: reports "ready" once the terminal is drawn, then each turn of
// its loop: "." when no key came, "key K" for a key, "signal N" when a
// termination was requested (and it ends).
TEST(SmallTerminalChild, DISABLED_ReportsTheKeysItTakes) {
  const char* fd = std::getenv(kReportFdVariable);
  if (fd == nullptr) GTEST_SKIP() << "run by SmallTerminal tests only";
  const int report = std::atoi(fd);
  auto say = [report](std::string text) {
    text += '\n';
    ASSERT_EQ(write(report, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  RealPlatform platform{{}};
  platform.start();
  platform.pollKey();  // draws
  say("ready");
  const MonoTime giveUp = platform.now() + 15s;
  while (platform.now() < giveUp) {
    if (int signal = platform.terminationRequested()) {
      say("signal " + std::to_string(signal));
      break;
    }
    std::string key = platform.pollKey();
    say(key.empty() ? "." : "key " + key);
    platform.waitForActivity(platform.now() + 20ms, kWakeOnKeys);
  }
  platform.finish();
}

class SmallTerminal : public ::testing::Test {
 protected:
  int master = -1;
  int slave = -1;    // held, so that the terminal outlives the child
  int reports = -1;  // the read end of the child's reports
  pid_t child = -1;
  std::string screen;  // all the child wrote to the terminal
  std::string said;    // all it reported

  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slavePath = ptsname(master);
    slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    resize(80, 24);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    reports = fds[0];
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A session of its own with the pseudo-terminal as its terminal, the
      // report pipe as descriptor 3.
      setsid();
      int tty = open(slavePath.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(120);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      dup2(fds[1], 3);
      char term[] = "TERM=xterm";
      char fd[] = "QUASTRO_TEST_REPORT_FD=3";
      char* env[] = {term, fd, nullptr};
      execle("/proc/self/exe", "quastro_tests_pty", "--gtest_also_run_disabled_tests",
             "--gtest_filter=SmallTerminalChild.DISABLED_ReportsTheKeysItTakes", nullptr, env);
      _exit(121);
    }
    close(fds[1]);
  }

  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    for (int fd : {master, slave, reports})
      if (fd >= 0) close(fd);
  }

  void resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The bytes the child has taken in by read() so far: at its turns it
  // reads nothing but the keyboard and, after a signal, its signal pipe.
  long long bytesReadByChild() const {
    std::ifstream io("/proc/" + std::to_string(child) + "/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value)
      if (name == "rchar:") return value;
    return -1;
  }
  // Takes in what the child has written and reported by now.
  void takeWhatIsThere() {
    awaitThat([] { return false; }, 0ms);
  }
  // Reads what the child writes and reports until `done` holds; false when
  // it did not within `limit`.
  bool awaitThat(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = kLimit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          giveUp - std::chrono::steady_clock::now());
      pollfd fds[2] = {{master, POLLIN, 0}, {reports, POLLIN, 0}};  // -1: not polled
      const int ready = poll(fds, 2, static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
      if (ready < 0 || (ready == 0 && left <= 0ms)) return false;
      char buffer[4096];
      if (fds[0].revents & POLLIN) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(reports, buffer, sizeof buffer);
        if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) {  // the child is gone, or going
          close(reports);
          reports = -1;
        }
      }
    }
    return true;
  }
  bool awaitReport(const std::string& line, std::size_t after = 0) {
    return awaitThat([&] { return said.find(line + "\n", after) != std::string::npos; });
  }
};

TEST_F(SmallTerminal, KeysWhileTheSizeMessageShowsAreDroppedAndCtrlCStillEnds) {
  ASSERT_TRUE(awaitReport("ready")) << said;
  ASSERT_TRUE(awaitThat([&] { return screen.find("Ctrl-C ends quastro.") != std::string::npos; }))
      << "no size message on an 80x24 terminal: " << screen;

  const long long before = bytesReadByChild();
  ASSERT_GE(before, 0) << "cannot see what the child reads";
  type("x");
  ASSERT_TRUE(awaitThat([&] { return bytesReadByChild() > before; })) << "the child did not read the key";
  // A turn reported after the key was read: by then it was taken or dropped.
  takeWhatIsThere();
  std::size_t mark = said.size();
  ASSERT_TRUE(awaitReport(".", mark)) << said;

  resize(80, 25);
  mark = said.size();
  ASSERT_TRUE(awaitReport(".", mark)) << said;
  type("y");
  ASSERT_TRUE(awaitReport("key y")) << said;
  EXPECT_EQ(said.find("key x"), std::string::npos) << "a key typed while the terminal was too small came through";

  resize(80, 24);
  mark = said.size();
  ASSERT_TRUE(awaitReport(".", mark)) << said;
  type("\x03");
  ASSERT_TRUE(awaitReport("signal " + std::to_string(SIGINT))) << said;
  int status = 0;
  ASSERT_TRUE(awaitThat([&] { return waitpid(child, &status, WNOHANG) == child; }));
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quastro
