// SPDX-License-Identifier: BSD-2-Clause
// The status page under a flood: the real quastro in a tmux terminal (a dry
// run) against quastro-sim --fault short-lines, which answers the status
// query with endless lines "a" and a CR as fast as quastro takes them. Each
// run finds the receiver, presses F8, lets the flood run for 3 s, presses Esc
// and times the main screen's return, reads quastro's peak memory (VmHWM),
// then presses Esc again and times the end. Prints each run's figures, then
// the median and the worst time back and the highest peak. The aims: back
// within 1 s, the peak under 16 MB.
//
// The terminal is tmux's: the screen is read with capture-pane, as fast as
// tmux answers (a few milliseconds a look), which bounds the timing's
// resolution. The end takes about a second: the port's close waits (1 s at
// most) for the time the commands sent would take on a 9600 baud line, and
// under the flood quastro sends its status query far faster than such a
// line carries.
//
// Usage: bench_flood_f8 [builddir [runs]]   (default: this program's
// directory, 5 runs)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

using quastro::bench::Capture;

namespace {

constexpr int kDefaultRuns = 5;
// Seconds of the flood before Esc.
constexpr double kFloodSeconds = 3;
// Seconds the discovery may take to find the receiver.
constexpr double kFindLimit = 40;
// Seconds until the lost screen shows once F8 is pressed.
constexpr double kLostLimit = 10;
// Seconds the main screen may take to come back before the run gives up.
constexpr double kBackGiveUp = 5;
// Seconds quastro may take to end after the last Esc.
constexpr double kExitLimit = 20;
// The aims.
constexpr double kBackAim = 1.0;
constexpr long kPeakAimKb = 16 * 1024;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Sleep(double seconds) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool Succeeds(const std::vector<std::string>& argv) {
  int status = -1;
  Capture(argv, &status);
  return status == 0;
}

// A private tmux server for the benchmark's terminal.
class Tmux {
 public:
  Tmux(std::string socket, std::string config)
      : socket_(std::move(socket)), config_(std::move(config)) {}
  std::string operator()(std::initializer_list<std::string> args, int* status = nullptr) const {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", config_};
    argv.insert(argv.end(), args);
    return Capture(argv, status);
  }
  std::string screen() const { return (*this)({"capture-pane", "-p", "-t", "bench"}); }
  std::string format(const std::string& f) const {
    std::string text = (*this)({"display-message", "-p", "-t", "bench", f});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  void keys(const std::string& key) const { (*this)({"send-keys", "-t", "bench", key}); }
  void stop() const { (*this)({"kill-server"}); }

 private:
  std::string socket_;
  std::string config_;
};

bool Shows(const std::string& screen, const char* text) {
  return screen.find(text) != std::string::npos;
}

// The main screen, whole, and nothing left of the status display's screens.
bool MainScreen(const std::string& s) {
  return Shows(s, "Flow Control = None") && Shows(s, "Press F8    Display the GPS Status") &&
         Shows(s, "Press Esc   Exit This Program") && !Shows(s, "Lost Communications") &&
         !Shows(s, "Press Esc to Exit");
}

// Waits up to `limit` seconds for `shown` to hold of the screen. Returns the
// seconds it took, or -1.
template <typename Test>
double WaitForScreen(const Tmux& tmux, double limit, Test shown, double interval = 0.02) {
  const double start = Now();
  for (;;) {
    if (shown(tmux.screen())) return Now() - start;
    if (Now() - start > limit) return -1;
    Sleep(interval);
  }
}

long StatusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// User and system CPU ticks of `pid`.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::strtol(field.c_str(), nullptr, 10);
    if (i == 15) {
      stime = std::strtol(field.c_str(), nullptr, 10);
      break;
    }
  }
  return utime + stime;
}

// The flood's bytes, from the simulator's line once the port closed; -1
// when it has not told.
long long FloodBytes(const std::string& errors) {
  std::ifstream in(errors);
  long long bytes = -1;
  for (std::string line; std::getline(in, line);)
    std::sscanf(line.c_str(), "quastro-sim: short lines: %lld bytes sent", &bytes);
  return bytes;
}

// A terminal type with 16 colours that terminfo knows.
std::string TerminalType() {
  for (const char* t : {"tmux-256color", "screen-256color", "xterm-256color"})
    if (Succeeds({"infocmp", t})) return t;
  return "screen";
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct RunResult {
  std::string failure;  // empty when the run went through
  double lost = -1;     // seconds from F8 to the lost screen
  double back = -1;     // seconds from Esc to the main screen
  double exit = -1;     // seconds from the last Esc to the end
  int status = -1;
  long idleKb = -1, peakKb = -1;
  double cpu = -1;  // share of one CPU during the flood, in per cent
  long long flood = -1;
};

RunResult RunOnce(const std::string& build, const std::string& dir, const std::string& term,
                  int run) {
  RunResult r;
  const std::string link = dir + "/gps";
  const std::string errors = dir + "/sim" + std::to_string(run) + ".err";
  const pid_t sim =
      quastro::bench::StartSimulator(build + "/quastro-sim", link, {"--fault", "short-lines"}, errors);
  if (sim <= 0) {
    r.failure = "quastro-sim gave no device";
    return r;
  }
  const Tmux tmux("quastro-bench-" + std::to_string(getpid()), dir + "/tmux.conf");
  const std::string command =
      "exec env -i PATH=" + Quoted(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") +
      " HOME=" + Quoted(dir) + " XDG_CONFIG_HOME=" + Quoted(dir + "/config") + " TERM=" + term +
      " LANG=C.UTF-8 LC_ALL=C.UTF-8 QUASTRO_DRY_RUN=1 QUASTRO_COM1=" + Quoted(link) +
      " QUASTRO_COM2=" + Quoted(dir + "/none") + " " + Quoted(build + "/quastro") +
      " --no-rtc port1";
  tmux({"new-session", "-d", "-s", "bench", "-x", "80", "-y", "25", command});
  tmux({"set-option", "-g", "window-size", "manual"});

  auto finish = [&](const std::string& failure) {
    if (r.failure.empty()) r.failure = failure;
    tmux.stop();
    for (int i = 0; i < 30 && FloodBytes(errors) < 0; ++i) Sleep(0.1);
    r.flood = FloodBytes(errors);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return r;
  };

  if (WaitForScreen(tmux, kFindLimit, MainScreen, 0.1) < 0)
    return finish("the main screen did not show within " + std::to_string(kFindLimit) + " s");
  const pid_t pid =
      static_cast<pid_t>(std::strtol(tmux.format("#{pane_pid}").c_str(), nullptr, 10));
  if (pid <= 0) return finish("no quastro in the pane");
  r.idleKb = StatusField(pid, "VmHWM");

  tmux.keys("F8");
  r.lost = WaitForScreen(tmux, kLostLimit, [](const std::string& s) {
    return Shows(s, "Lost Communications With The GPS");
  });
  if (r.lost < 0) return finish("F8 showed no lost screen");
  const long ticks = CpuTicks(pid);
  const double floodStart = Now();
  Sleep(kFloodSeconds);
  r.cpu = 100.0 * static_cast<double>(CpuTicks(pid) - ticks) /
          static_cast<double>(sysconf(_SC_CLK_TCK)) / (Now() - floodStart);

  tmux.keys("Escape");
  r.back = WaitForScreen(tmux, kBackGiveUp, MainScreen, 0);
  r.peakKb = StatusField(pid, "VmHWM");
  if (r.back < 0) return finish("the main screen did not come back after Esc");

  Sleep(0.5);
  tmux.keys("Escape");
  const double escaped = Now();
  while (tmux.format("#{pane_dead}") != "1") {
    if (Now() - escaped > kExitLimit) return finish("quastro did not end after Esc, Esc");
    Sleep(0.005);
  }
  r.exit = Now() - escaped;
  r.status =
      static_cast<int>(std::strtol(tmux.format("#{pane_dead_status}").c_str(), nullptr, 10));
  return finish("");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int runs = argc > 2 ? std::atoi(argv[2]) : kDefaultRuns;
  if (runs < 1) {
    std::printf("flood_f8: %s is no number of runs\n", argv[2]);
    return 1;
  }
  if (access((build + "/quastro").c_str(), X_OK) != 0 ||
      access((build + "/quastro-sim").c_str(), X_OK) != 0) {
    std::printf("flood_f8: %s/quastro or quastro-sim not built; nothing measured\n", build.c_str());
    return 0;
  }
  if (!Succeeds({"tmux", "-V"})) {
    std::printf("flood_f8: tmux is not installed; nothing measured\n");
    return 0;
  }

  char tmpl[] = "/tmp/quastro-bench-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string dir = made;
  const std::string term = TerminalType();
  {
    std::ofstream conf(dir + "/tmux.conf");
    conf << "set -g default-terminal \"" << term << "\"\n"
         << "set -g status off\nset -g escape-time 0\nset -g remain-on-exit on\n";
  }

  std::vector<double> backs;
  long worstPeak = 0;
  int failed = 0;
  for (int run = 1; run <= runs; ++run) {
    const RunResult r = RunOnce(build, dir, term, run);
    if (!r.failure.empty()) {
      ++failed;
      std::printf("flood_f8: run %d: %s\n", run, r.failure.c_str());
      std::fflush(stdout);
      continue;
    }
    backs.push_back(r.back);
    worstPeak = std::max(worstPeak, r.peakKb);
    const double floodSeconds = r.lost + kFloodSeconds + r.back;
    std::printf(
        "flood_f8: run %d: lost screen %.3f s after F8; Esc to the main screen %.3f s; "
        "peak memory %.1f MB (idle %.1f MB); quastro %.0f %% of a CPU in the flood; "
        "flood %.2f MB (%lld lines, about %.2f MB/s taken in); Esc to the end %.3f s, "
        "status %d\n",
        run, r.lost, r.back, static_cast<double>(r.peakKb) / 1024.0,
        static_cast<double>(r.idleKb) / 1024.0, r.cpu, static_cast<double>(r.flood) / 1e6,
        r.flood / 2, static_cast<double>(r.flood) / 1e6 / floodSeconds, r.exit, r.status);
    std::fflush(stdout);
  }
  std::string cleanup = "rm -rf " + Quoted(dir);
  if (std::system(cleanup.c_str()) != 0)
    std::printf("flood_f8: could not remove %s\n", dir.c_str());

  if (backs.empty()) {
    std::printf("flood_f8: no run went through (%d failed)\n", failed);
    return 1;
  }
  const double worst = *std::max_element(backs.begin(), backs.end());
  std::printf(
      "flood_f8: %zu of %d runs: Esc to the main screen median %.3f s, worst %.3f s (aim %.0f s: "
      "%s)\n",
      backs.size(), runs, Median(backs), worst, kBackAim, worst <= kBackAim ? "met" : "missed");
  std::printf("flood_f8: highest peak memory %.1f MB (aim under %.0f MB: %s)\n",
              static_cast<double>(worstPeak) / 1024.0, kPeakAimKb / 1024.0,
              worstPeak < kPeakAimKb ? "met" : "missed");
  return 0;
}
