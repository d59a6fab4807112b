// SPDX-License-Identifier: BSD-2-Clause
// What the keeper and the status display cost the machine: the real quastro
// against quastro-sim --model 58503a (9600 8N1) on a pseudo-terminal.
//
//   keeper   quastro refclock 1 9600 with its T2 code every second, the
//            health every 10 s, its samples to a socket of this benchmark's
//            own (where chronyd would be), its history written, no watcher;
//            then the same with one watcher (quastro watch) connected;
//   F8       the interactive program in a tmux terminal, showing the status
//            page, which it reads again and again without pause.
//
// For each: the share of one CPU (the process's run time from
// /proc/PID/schedstat, and its user and system ticks from /proc/PID/stat),
// its voluntary context switches a second (its wakes), and, in a window of
// its own under `strace -f -c -p`, its system calls a second and the most
// frequent of them (tracing slows the calls: CPU and the sample error are
// taken without it). The keeper's samples are measured too: each one's error
// against the truth of quastro-sim's wire log, as bench_family_error does.
//
// The aims: the keeper at most 100 system calls a second and 0.03 % of a
// CPU, the median sample error within 0.15 ms; a watcher about one write
// more an object; F8 at most 1,000 system calls a second and 0.3 % of a CPU.
//
// strace is only for this benchmark (scripts/install-packages.sh strace);
// without it, or without tmux for F8, those figures are left out.
//
// Usage: bench_keeper_cost [builddir] [seconds] [keeper|f8]   (default: this
// program's directory; 30 s for each window of the keeper, half that for
// F8's; both parts)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/sock_sample.h"
#include "sim/receiver_family.h"

namespace {

using quastro::bench::Nearest;
using quastro::bench::Now;
using quastro::bench::Spawn;
using quastro::bench::Capture;
using quastro::bench::BoundDatagramSocket;
using quastro::bench::Stop;
using quastro::bench::Unescape;

constexpr double kBehind = 0.050;                // seconds: quastro-sim's --behind 50
constexpr double kCharacterTime = 10.0 / 9600;   // 8N1 at 9600 baud
// Seconds the keeper runs before anything is measured: its first samples.
constexpr double kKeeperWarmUp = 12;
// Seconds the discovery may take to find the receiver, and the status page
// to show once F8 is pressed.
constexpr double kFindLimit = 40;
constexpr double kPageLimit = 15;
// Seconds F8 runs before it is measured: the first pages.
constexpr double kPageWarmUp = 3;
// The aims.
constexpr double kKeeperCallsAim = 100;
constexpr double kKeeperCpuAim = 0.03;
constexpr double kErrorAimMicros = 150;
constexpr double kPageCallsAim = 1000;
constexpr double kPageCpuAim = 0.3;

void Sleep(double seconds) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// ---- what a process has used -------------------------------------------------

// The process's time on a CPU in seconds (schedstat: nanoseconds), its user
// and system ticks, and its voluntary context switches.
struct Usage {
  double run = 0;
  long ticks = 0;
  long switches = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  {
    std::ifstream in(base + "/schedstat");
    double ns = 0;
    if (in >> ns) u.run = ns / 1e9;
  }
  {
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(text.substr(close + 2));
      std::string field;
      for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14 || i == 15) u.ticks += std::strtol(field.c_str(), nullptr, 10);
        if (i == 15) break;
      }
    }
  }
  {
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        u.switches = std::strtol(line.c_str() + 24, nullptr, 10);
  }
  return u;
}

struct Cost {
  double seconds = 0;
  double cpuPercent = -1;      // from the run time
  double tickPercent = -1;     // from the ticks
  double wakesPerSecond = -1;  // voluntary context switches
};

Cost Measure(pid_t pid, double seconds) {
  const Usage before = UsageOf(pid);
  const double start = Now(CLOCK_MONOTONIC);
  Sleep(seconds);
  const Usage after = UsageOf(pid);
  Cost c;
  c.seconds = Now(CLOCK_MONOTONIC) - start;
  c.cpuPercent = 100.0 * (after.run - before.run) / c.seconds;
  c.tickPercent = 100.0 * static_cast<double>(after.ticks - before.ticks) /
                  static_cast<double>(sysconf(_SC_CLK_TCK)) / c.seconds;
  c.wakesPerSecond = static_cast<double>(after.switches - before.switches) / c.seconds;
  return c;
}

// The system calls of `pid` over `seconds`, by strace -c: calls a second in
// all and of each call.
struct Calls {
  bool measured = false;
  double perSecond = 0;
  std::vector<std::pair<std::string, double>> each;  // most frequent first
};

Calls Trace(pid_t pid, double seconds, const std::string& dir, const std::string& name) {
  Calls calls;
  const std::string summary = dir + "/" + name + ".strace";
  const pid_t strace = Spawn({"strace", "-f", "-c", "-o", summary, "-p", std::to_string(pid)}, {},
                             dir + "/" + name + ".strace.out");
  Sleep(0.5);  // attached
  const double start = Now(CLOCK_MONOTONIC);
  Sleep(seconds);
  kill(strace, SIGINT);
  waitpid(strace, nullptr, 0);
  const double took = Now(CLOCK_MONOTONIC) - start;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
    const double n = std::atof(w[3].c_str()) / took;
    if (w.back() == "total") {
      calls.measured = true;
      calls.perSecond = n;
    } else {
      calls.each.emplace_back(w.back(), n);
    }
  }
  std::sort(calls.each.begin(), calls.each.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return calls;
}

std::string CallsText(const Calls& calls) {
  if (!calls.measured) return "not measured (no strace)";
  char text[128];
  std::snprintf(text, sizeof text, "%.1f a second", calls.perSecond);
  std::string out = text;
  out += " (";
  for (std::size_t i = 0; i < calls.each.size() && i < 6; ++i) {
    std::snprintf(text, sizeof text, "%s%s %.1f", i ? ", " : "", calls.each[i].first.c_str(),
                  calls.each[i].second);
    out += text;
  }
  return out + ")";
}

std::string CostText(const Cost& c) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%.4f %% of a CPU (ticks: %.3f %%), %.1f wakes a second, over %.0f s",
                c.cpuPercent, c.tickPercent, c.wakesPerSecond, c.seconds);
  return text;
}

// ---- the keeper's samples ----------------------------------------------------

// The system-clock instants at which the T2 codes the simulator sent began
// on the line: its log stamps a line's first byte as it had reached the
// other side, a character time after it began.
std::vector<double> TruthStarts(const std::string& log, double realMinusMono) {
  static const std::regex code("T2[0-9]{14}");
  std::vector<double> starts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space, 3, " < ") != 0) continue;
    const std::string bytes = Unescape(line.substr(space + 3));
    std::smatch found;
    if (!std::regex_search(bytes, found, code)) continue;
    starts.push_back(std::atof(line.substr(0, space).c_str()) + realMinusMono +
                     (static_cast<double>(found.position(0)) - 1) * kCharacterTime);
  }
  return starts;
}

struct Errors {
  std::size_t n = 0;
  double median = 0, p90 = 0, worst = 0;
};

Errors ErrorsOf(const std::vector<quastro::SockSample>& samples, const std::string& log,
                double realMinusMono) {
  const double lead = 1.0 - std::chrono::duration<double>(quastro::sim::kTimeCodeAfterEdge).count();
  const std::vector<double> starts = TruthStarts(log, realMinusMono);
  std::vector<double> errors;
  for (const quastro::SockSample& s : samples) {
    const double tv = std::chrono::duration<double>(s.systemTime).count();
    const double utc = std::round(tv + s.offset);
    const double began = Nearest(starts, utc + kBehind - lead) + lead;
    if (std::fabs(began - (utc + kBehind)) > 0.2) continue;  // no code logged for it
    errors.push_back(std::fabs(s.offset - (utc - began)));
  }
  Errors e;
  e.n = errors.size();
  if (errors.empty()) return e;
  std::sort(errors.begin(), errors.end());
  e.median = errors[errors.size() / 2];
  e.p90 = errors[std::min(errors.size() - 1, errors.size() * 9 / 10)];
  e.worst = errors.back();
  return e;
}

// Takes the sample datagrams at `sock` for `seconds`.
void TakeSamples(int sock, double seconds, std::vector<quastro::SockSample>& samples) {
  const double end = Now(CLOCK_MONOTONIC) + seconds;
  while (Now(CLOCK_MONOTONIC) < end) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char bytes[128];
    const ssize_t n = recv(sock, bytes, sizeof bytes, 0);
    if (n <= 0) continue;
    if (auto s = quastro::DecodeSockSample(std::string_view(bytes, static_cast<std::size_t>(n))))
      samples.push_back(*s);
  }
}

// Drops the sample datagrams waiting at `sock` (the benchmark keeps it
// emptied while it measures something else).
void DropSamples(int sock) {
  char bytes[128];
  while (recv(sock, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

struct KeeperFigures {
  bool ran = false;
  Cost cost;
  Errors errors;
  Calls calls, watched;
  double objectsPerSecond = 0;
};

KeeperFigures Keeper(const std::string& build, const std::string& dir, double seconds,
                     bool traced) {
  KeeperFigures f;
  const std::string device = dir + "/gps", log = dir + "/sim.log", relay = dir + "/relay.sock",
                    serve = dir + "/keeper.sock";
  const pid_t sim = quastro::bench::StartSimulator(
      build + "/quastro-sim", device, {"--model", "58503a", "--behind", "50", "--log", log},
      dir + "/sim.err");
  if (sim <= 0) {
    std::printf("keeper_cost: quastro-sim --model 58503a gave no device\n");
    return f;
  }
  const int sock = BoundDatagramSocket(relay);
  if (sock < 0) {
    std::printf("keeper_cost: cannot bind %s\n", relay.c_str());
    Stop(sim);
    return f;
  }
  const double realMinusMono = Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
  const pid_t keeper = Spawn({build + "/quastro", "refclock", "1", "9600", "--chrony-sock", relay,
                              "--serve", serve, "--history-dir", dir + "/history"},
                             {"QUASTRO_COM1=" + device, "QUASTRO_COM2=" + dir + "/none",
                              "QUASTRO_DRY_RUN=1", "HOME=" + dir,
                              "XDG_CONFIG_HOME=" + dir + "/config"},
                             dir + "/keeper.out");
  std::vector<quastro::SockSample> samples;
  TakeSamples(sock, kKeeperWarmUp, samples);
  samples.clear();

  // The cost and the samples, untraced. The samples are taken meanwhile by a
  // child of this benchmark's, whose own cost is not the keeper's.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return f;
  const pid_t taker = fork();
  if (taker == 0) {
    close(pipeFds[0]);
    std::vector<quastro::SockSample> taken;
    TakeSamples(sock, seconds, taken);
    for (const quastro::SockSample& s : taken) {
      const double v[2] = {std::chrono::duration<double>(s.systemTime).count(), s.offset};
      if (write(pipeFds[1], v, sizeof v) != sizeof v) break;
    }
    _exit(0);
  }
  close(pipeFds[1]);
  f.cost = Measure(keeper, seconds);
  for (double v[2]; read(pipeFds[0], v, sizeof v) == sizeof v;) {
    quastro::SockSample s;
    s.systemTime = std::chrono::duration_cast<decltype(s.systemTime)>(
        std::chrono::duration<double>(v[0]));
    s.offset = v[1];
    samples.push_back(s);
  }
  close(pipeFds[0]);
  waitpid(taker, nullptr, 0);

  if (traced) {
    DropSamples(sock);
    f.calls = Trace(keeper, seconds, dir, "keeper");
    DropSamples(sock);
    // One watcher: its objects counted from its output.
    const std::string watched = dir + "/watch.out";
    const pid_t watcher = Spawn({build + "/quastro", "watch", serve}, {}, watched);
    Sleep(2);
    std::ifstream before(watched);
    const long linesBefore = std::count(std::istreambuf_iterator<char>(before),
                                        std::istreambuf_iterator<char>(), '\n');
    const double start = Now(CLOCK_MONOTONIC);
    f.watched = Trace(keeper, seconds, dir, "watched");
    const double took = Now(CLOCK_MONOTONIC) - start;
    std::ifstream after(watched);
    const long linesAfter = std::count(std::istreambuf_iterator<char>(after),
                                       std::istreambuf_iterator<char>(), '\n');
    f.objectsPerSecond = static_cast<double>(linesAfter - linesBefore) / took;
    Stop(watcher);
  }
  Stop(keeper);
  close(sock);
  unlink(relay.c_str());
  Sleep(0.3);  // the simulator's log takes the last lines
  Stop(sim);
  f.errors = ErrorsOf(samples, log, realMinusMono);
  f.ran = f.errors.n > 0;
  return f;
}

// ---- F8 ----------------------------------------------------------------------

struct PageFigures {
  bool ran = false;
  std::string failure;
  Cost cost;
  Calls calls;
};

PageFigures StatusPage(const std::string& build, const std::string& dir, double seconds,
                       bool traced) {
  PageFigures f;
  const std::string device = dir + "/gps8";
  const pid_t sim = quastro::bench::StartSimulator(build + "/quastro-sim", device,
                                                   {"--model", "58503a"}, dir + "/sim8.err");
  if (sim <= 0) {
    f.failure = "quastro-sim gave no device";
    return f;
  }
  {
    std::ofstream conf(dir + "/tmux.conf");
    conf << "set -g status off\nset -g escape-time 0\nset -g remain-on-exit on\n";
  }
  const std::string socket = "quastro-cost-" + std::to_string(getpid());
  auto tmux = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket, "-f", dir + "/tmux.conf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Capture(argv);
  };
  const std::string command =
      "exec env -i PATH=" + Quoted(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") +
      " HOME=" + Quoted(dir) + " XDG_CONFIG_HOME=" + Quoted(dir + "/config") +
      " TERM=screen LANG=C.UTF-8 LC_ALL=C.UTF-8 QUASTRO_DRY_RUN=1 QUASTRO_COM1=" +
      Quoted(device) + " QUASTRO_COM2=" + Quoted(dir + "/none") + " " +
      Quoted(build + "/quastro") + " --no-rtc port1";
  tmux({"new-session", "-d", "-s", "cost", "-x", "80", "-y", "25", command});
  auto waitFor = [&](const char* text, double limit) {
    const double start = Now(CLOCK_MONOTONIC);
    while (Now(CLOCK_MONOTONIC) - start < limit) {
      if (tmux({"capture-pane", "-p", "-t", "cost"}).find(text) != std::string::npos) return true;
      Sleep(0.1);
    }
    return false;
  };
  auto finish = [&](const std::string& failure) {
    f.failure = failure;
    tmux({"kill-server"});
    Stop(sim);
    return f;
  };
  if (!waitFor("Press Esc   Exit This Program", kFindLimit))
    return finish("the main screen did not show");
  Sleep(1);  // the main screen waits for its keys
  std::string paneText = tmux({"display-message", "-p", "-t", "cost", "#{pane_pid}"});
  const pid_t pid = static_cast<pid_t>(std::strtol(paneText.c_str(), nullptr, 10));
  if (pid <= 0) return finish("no quastro in the pane");
  tmux({"send-keys", "-t", "cost", "F8"});
  if (!waitFor("Total Receiver Operating Hours", kPageLimit))
    return finish("F8 showed no status page: " + tmux({"capture-pane", "-p", "-t", "cost"}));
  Sleep(kPageWarmUp);
  f.cost = Measure(pid, seconds);
  if (traced) f.calls = Trace(pid, seconds, dir, "status");
  tmux({"send-keys", "-t", "cost", "Escape"});
  Sleep(1);
  tmux({"send-keys", "-t", "cost", "Escape"});
  Sleep(2);
  f.ran = true;
  return finish("");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
  if (!(seconds > 0)) {
    std::printf("keeper_cost: %s is no number of seconds\n", argv[2]);
    return 1;
  }
  if (access((build + "/quastro").c_str(), X_OK) != 0 ||
      access((build + "/quastro-sim").c_str(), X_OK) != 0) {
    std::printf("keeper_cost: quastro or quastro-sim not built in %s; nothing measured\n",
                build.c_str());
    return 0;
  }
  const std::string part = argc > 3 ? argv[3] : "";
  const bool keeperPart = part.empty() || part == "keeper";
  const bool pagePart = part.empty() || part == "f8";
  const bool traced = std::system("command -v strace >/dev/null") == 0;
  const bool terminal = std::system("command -v tmux >/dev/null") == 0;
  if (!traced) std::printf("keeper_cost: no strace: system calls not counted\n");

  char tmpl[] = "/tmp/quastro-bench-cost-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string dir = made;

  KeeperFigures k;
  if (keeperPart) k = Keeper(build, dir, seconds, traced);
  if (!keeperPart) {
  } else if (k.ran) {
    std::printf("keeper_cost: keeper (58503a, 9600, T2 each second, health each 10 s, SOCK):\n");
    std::printf("  cost          %s\n", CostText(k.cost).c_str());
    std::printf("  system calls  %s\n", CallsText(k.calls).c_str());
    std::printf("  sample error  median %.1f us, 90%% %.1f us, worst %.1f us, %zu samples\n",
                k.errors.median * 1e6, k.errors.p90 * 1e6, k.errors.worst * 1e6, k.errors.n);
    if (k.calls.measured) {
      std::printf("  one watcher   %s; %.2f objects a second: %.2f calls more an object\n",
                  CallsText(k.watched).c_str(), k.objectsPerSecond,
                  k.objectsPerSecond > 0
                      ? (k.watched.perSecond - k.calls.perSecond) / k.objectsPerSecond
                      : 0.0);
    }
    std::printf("  aims: at most %.0f calls a second (%s), %.2f %% of a CPU (%s), median error "
                "within %.0f us (%s)\n",
                kKeeperCallsAim,
                !k.calls.measured ? "not measured"
                : k.calls.perSecond <= kKeeperCallsAim ? "met" : "missed",
                kKeeperCpuAim, k.cost.cpuPercent <= kKeeperCpuAim ? "met" : "missed",
                kErrorAimMicros, k.errors.median * 1e6 <= kErrorAimMicros ? "met" : "missed");
  } else {
    std::printf("keeper_cost: the keeper gave no samples (see %s)\n", dir.c_str());
  }
  std::fflush(stdout);

  if (!pagePart) {
  } else if (terminal) {
    const PageFigures p = StatusPage(build, dir, seconds / 2, traced);
    if (p.ran) {
      std::printf("keeper_cost: F8 (the status page read again and again, 58503a, 9600):\n");
      std::printf("  cost          %s\n", CostText(p.cost).c_str());
      std::printf("  system calls  %s\n", CallsText(p.calls).c_str());
      std::printf("  aims: at most %.0f calls a second (%s), %.1f %% of a CPU (%s)\n",
                  kPageCallsAim,
                  !p.calls.measured ? "not measured"
                  : p.calls.perSecond <= kPageCallsAim ? "met" : "missed",
                  kPageCpuAim, p.cost.cpuPercent <= kPageCpuAim ? "met" : "missed");
    } else {
      std::printf("keeper_cost: F8 not measured: %s\n", p.failure.c_str());
    }
  } else {
    std::printf("keeper_cost: no tmux: F8 not measured\n");
  }
  if (keeperPart && !k.ran) return 1;
  if (std::system(("rm -rf " + Quoted(dir)).c_str()) != 0)
    std::printf("keeper_cost: could not remove %s\n", dir.c_str());
  return 0;
}
