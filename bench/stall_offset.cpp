// SPDX-License-Identifier: BSD-2-Clause
// What a stall does to autoset: the real quastro (a dry run) against
// quastro-sim on a pseudo-terminal, stopped with SIGSTOP for 0.1 s to 3 s at
// points spread over its run's last seconds, as a paused or overloaded
// machine stops it, then let go with SIGCONT. A stall may cost the set (the
// attempt times out, status 1) but must never give a set far off. Prints each
// run's stall, status and offset, then how many runs set, the worst |offset|
// among the sets and whether any set was more than 2 ms off.
//
// Every run starts at the same point of the wall clock's second (the
// simulator's time code begins on its whole seconds), so each stall falls on
// the same moment of the time code every time the benchmark runs; the point
// of the second the stall began at is printed beside it.
//
// Usage: bench_stall_offset [builddir [AT:LENGTH...]]   (default: this
// program's directory, and the ten stalls below; AT and LENGTH in seconds)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Where in the wall clock's second every run starts.
constexpr double kStartPhase = 0.05;
// A set further off than this is wrong.
constexpr double kSetLimit = 0.002;
// A run that has not ended after this long is killed.
constexpr double kRunLimit = 30;

struct Stall {
  double at;      // seconds after the run's start
  double length;  // seconds
};

// In the counting of the row, across codes' starts, in the wait for the byte
// after the accepted code, just before and just after that byte.
const std::vector<Stall> kStalls = {
    {3.50, 0.1}, {3.90, 0.5}, {4.20, 1.0}, {4.60, 3.0}, {4.93, 0.1},
    {5.00, 0.5}, {5.40, 1.0}, {5.80, 0.1}, {5.93, 0.5}, {5.96, 3.0},
};

double Clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double Now() { return Clock(CLOCK_MONOTONIC); }

// Sleeps until the monotonic clock reads `when`.
void SleepUntil(double when) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(when);
  t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// Sleeps until the wall clock's second reaches kStartPhase.
void SleepToStartPhase() {
  const double real = Clock(CLOCK_REALTIME);
  double wait = kStartPhase - (real - std::floor(real));
  if (wait < 0.01) wait += 1;
  SleepUntil(Now() + wait);
}

struct RunResult {
  bool stalled = false;  // the stall happened (quastro had not ended before it)
  double stallAt = 0;    // when it began, seconds after the start
  double stallLength = 0;
  double phase = 0;      // the point of the wall clock's second it began at
  int status = -1;       // the exit status; -1 when killed or lost
  bool set = false;      // an offset line came
  double offset = 0;     // seconds
  double took = 0;       // seconds
};

// One dry-run autoset of `quastro` on `device`, stopped as `stall` says.
RunResult RunOnce(const std::string& quastro, const std::string& dir, const std::string& device,
                  const Stall& stall) {
  RunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  SleepToStartPhase();
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("QUASTRO_COM1", device.c_str(), 1);
    setenv("QUASTRO_COM2", (dir + "/none").c_str(), 1);
    setenv("QUASTRO_DRY_RUN", "1", 1);
    execl(quastro.c_str(), quastro.c_str(), "--no-rtc", "autoset", "1", "9600",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }

  SleepUntil(start + stall.at);
  int status = 0;
  const bool ended = waitpid(pid, &status, WNOHANG) == pid;
  if (!ended) {
    const double stopped = Now();
    const double real = Clock(CLOCK_REALTIME);
    kill(pid, SIGSTOP);
    SleepUntil(stopped + stall.length);
    kill(pid, SIGCONT);
    result.stalled = true;
    result.stallAt = stopped - start;
    result.stallLength = Now() - stopped;
    result.phase = std::floor((real - std::floor(real)) * 1e3) / 1e3;  // to the millisecond
  }

  // Its output, until it ends or the limit passes.
  std::string text;
  char buffer[512];
  for (;;) {
    const double left = start + kRunLimit - Now();
    if (left <= 0) {
      if (!ended) kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if ((ended || waitpid(pid, &status, 0) == pid) && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  result.took = Now() - start;

  const std::string key = "Computer's clock was ";
  const std::size_t at = text.find(key);
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "Computer's clock was %lf s off GPS time", &result.offset) == 1)
    result.set = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const std::string quastro = build + "/quastro";
  const std::string simulator = build + "/quastro-sim";
  std::vector<Stall> stalls;
  for (int i = 2; i < argc; ++i) {
    Stall stall{};
    if (std::sscanf(argv[i], "%lf:%lf", &stall.at, &stall.length) != 2 || stall.at < 0 ||
        stall.length < 0) {
      std::printf("stall_offset: %s is no AT:LENGTH\n", argv[i]);
      return 1;
    }
    stalls.push_back(stall);
  }
  if (stalls.empty()) stalls = kStalls;
  if (access(simulator.c_str(), X_OK) != 0 || access(quastro.c_str(), X_OK) != 0) {
    std::printf("stall_offset: %s or %s not built; nothing measured\n", quastro.c_str(),
                simulator.c_str());
    return 0;
  }

  char tmpl[] = "/tmp/quastro-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  const std::string device = std::string(dir) + "/gps";
  pid_t sim = quastro::bench::StartSimulator(simulator, device, {"--log", std::string(dir) + "/sim.log"});
  if (sim <= 0) {
    std::printf("stall_offset: quastro-sim gave no device\n");
    return 1;
  }

  int sets = 0, wrong = 0, runs = 0;
  double worst = 0;
  for (const Stall& stall : stalls) {
    const RunResult r = RunOnce(quastro, dir, device, stall);
    ++runs;
    char stallText[96];
    if (r.stalled)
      std::snprintf(stallText, sizeof stallText, "stall at %.3f s (second +%.3f) for %.3f s",
                    r.stallAt, r.phase, r.stallLength);
    else
      std::snprintf(stallText, sizeof stallText, "no stall (ended before %.3f s)", stall.at);
    char offsetText[48] = "no offset";
    if (r.set) std::snprintf(offsetText, sizeof offsetText, "offset %+.6f s", r.offset);
    std::printf("stall_offset: run %2d: %s: status %d, %s, took %.1f s\n", runs, stallText,
                r.status, offsetText, r.took);
    std::fflush(stdout);
    if (r.set) {
      ++sets;
      worst = std::max(worst, std::fabs(r.offset));
      if (std::fabs(r.offset) > kSetLimit) ++wrong;
    }
  }
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  std::string cleanup = "rm -rf '" + std::string(dir) + "'";
  if (std::system(cleanup.c_str()) != 0) std::printf("stall_offset: could not remove %s\n", dir);

  std::printf("stall_offset: %d of %d runs set the clock\n", sets, runs);
  if (sets > 0)
    std::printf("stall_offset: worst |offset| among the sets %.4f ms\n", worst * 1e3);
  std::printf("stall_offset: sets more than %.0f ms off: %d (%s)\n", kSetLimit * 1e3, wrong,
              wrong == 0 ? "none" : "a stall set the clock wrong");
  return 0;
}
