// SPDX-License-Identifier: BSD-2-Clause
// The keeper under watchers: the real `quastro refclock` against quastro-sim
// on a pseudo-terminal, serving its socket (--serve) in a temporary
// directory, with 16 watchers that read everything and one that connects and
// never reads. Samples for chrony go to a datagram socket of the benchmark's
// own, which drops them; the history goes to the temporary directory.
//
// Printed: for each reading watcher, the share of the run's seconds in which
// it got at least one TIME object (a keeper that keeps up gives every
// watcher every second but the first few); what became of the watcher that
// never reads; the keeper's resident memory (VmRSS of /proc/PID/status, the
// most seen over the run) and its processor time (utime + stime of
// /proc/PID/stat over the run) as a share of one processor.
//
// Usage: bench_watchers_load [builddir] [seconds] (default: this program's
// directory, 30 s). A keeper that does not serve watchers (nothing answers at
// its socket) is said, and the benchmark ends with 0.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using quastro::bench::Now;
using quastro::bench::Spawn;
using quastro::bench::Stop;

constexpr int kReadingWatchers = 16;
// How long the keeper may take to find the receiver and serve its socket.
constexpr double kServeWait = 20.0;  // seconds
// How often the keeper's memory is looked at.
constexpr int kLookEveryMs = 100;

// True once `pid` has ended; it is reaped then, and not to be signalled.
bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// The keeper's resident memory in kB, 0 when it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The keeper's processor time so far (utime + stime), in clock ticks; -1
// when it cannot be read.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, from the state
  // (field 3) on: utime and stime are fields 14 and 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  if (f.size() < 13) return -1;
  return std::atol(f[11].c_str()) + std::atol(f[12].c_str());
}

// A connection to the keeper's socket at `path`; -1 with errno set when
// none could be made.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct Watcher {
  int fd = -1;
  std::string pending;         // a line not ended yet
  std::set<long> timeSeconds;  // the run's seconds in which a TIME object came
  long lines = 0;
  bool ended = false;          // the keeper closed the connection
};

// Takes what `w` has waiting; a TIME object counts for second `second`.
void Drain(Watcher& w, long second) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) w.ended = true;
    if (n <= 0) return;
    w.pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = w.pending.find('\n')) != std::string::npos;
         w.pending.erase(0, end + 1)) {
      ++w.lines;
      if (w.pending.substr(0, end).find("\"class\":\"TIME\"") != std::string::npos)
        w.timeSeconds.insert(second);
    }
  }
}

// What the watcher that never read finds at the end: the keeper's
// connection still open (with how much it queued), or closed.
std::string NeverReadOutcome(int fd) {
  // What is queued for it, read only now.
  char buffer[65536];
  long total = 0;
  bool closed = false;
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) closed = true;
    if (n <= 0) break;
    total += n;
  }
  return (closed ? "closed by the keeper, " : "still connected, ") + std::to_string(total / 1024) +
         " kB waiting for it";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/quastro-watchers-load.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) {
    std::printf("watchers_load: no temporary directory\n");
    return 1;
  }
  const std::string dir = made;
  const std::string serve = dir + "/keeper.sock", sink = dir + "/chrony.sock";
  auto cleanUp = [&] { (void)!std::system(("rm -rf '" + dir + "'").c_str()); };

  const pid_t sim =
      quastro::bench::StartSimulator(build + "/quastro-sim", dir + "/gps", {}, dir + "/sim.err");
  if (sim < 0) {
    std::printf("watchers_load: quastro-sim gave no device\n");
    cleanUp();
    return 1;
  }
  // chrony's socket, as chronyd would bind it: the samples are dropped.
  const int samples = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sink.c_str());
  if (samples < 0 || bind(samples, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("watchers_load: cannot bind %s\n", sink.c_str());
    Stop(sim);
    cleanUp();
    return 1;
  }

  const pid_t keeper = Spawn(
      {build + "/quastro", "--chrony-sock", sink, "--serve", serve, "--history-dir",
       dir + "/history", "refclock", "1", "9600"},
      {"QUASTRO_COM1=" + dir + "/gps", "QUASTRO_COM2=" + dir + "/none", "QUASTRO_DRY_RUN=1",
       "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_STATE_HOME=" + dir + "/state",
       "XDG_RUNTIME_DIR=" + dir + "/run"},
      dir + "/keeper.out");
  bool keeperEnded = false;  // reaped: never signalled again
  auto stopAll = [&] {
    if (!keeperEnded) Stop(keeper);
    Stop(sim);
    close(samples);
  };

  // The first watcher connects once the keeper serves.
  std::vector<Watcher> watchers(kReadingWatchers);
  int lastError = 0;
  for (const double giveUp = Now(CLOCK_MONOTONIC) + kServeWait; Now(CLOCK_MONOTONIC) < giveUp;) {
    watchers[0].fd = Connect(serve);
    if (watchers[0].fd >= 0) break;
    lastError = errno;
    if (Exited(keeper)) {
      keeperEnded = true;
      break;
    }
    char drop[256];
    while (recv(samples, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    usleep(100'000);
  }
  if (watchers[0].fd < 0) {
    std::ifstream said(dir + "/keeper.out");
    std::string first;
    std::getline(said, first);
    std::printf("watchers_load: the keeper does not serve watchers yet: %s at %s after %.0f s%s%s\n",
                std::strerror(lastError), serve.c_str(), kServeWait,
                keeperEnded ? "; it ended, saying: " : "", keeperEnded ? first.c_str() : "");
    std::printf("watchers_load: nothing measured\n");
    stopAll();
    cleanUp();
    return 0;
  }
  for (int i = 1; i < kReadingWatchers; ++i) {
    watchers[static_cast<std::size_t>(i)].fd = Connect(serve);
    if (watchers[static_cast<std::size_t>(i)].fd < 0) {
      std::printf("watchers_load: watcher %d could not connect: %s\n", i + 1, std::strerror(errno));
      stopAll();
      cleanUp();
      return 1;
    }
  }
  const int neverReads = Connect(serve);
  if (neverReads < 0) {
    std::printf("watchers_load: the watcher that never reads could not connect: %s\n",
                std::strerror(errno));
    stopAll();
    cleanUp();
    return 1;
  }

  // The run: every watcher read as soon as it has something, the samples
  // dropped, the keeper's memory looked at every kLookEveryMs.
  const long ticksAtStart = CpuTicks(keeper);
  const double start = Now(CLOCK_MONOTONIC);
  long mostKb = ResidentKb(keeper);
  double nextLook = start;
  std::vector<pollfd> polled;
  while (Now(CLOCK_MONOTONIC) < start + seconds && !(keeperEnded = Exited(keeper))) {
    polled.clear();
    for (const Watcher& w : watchers)
      if (!w.ended) polled.push_back({w.fd, POLLIN, 0});
    polled.push_back({samples, POLLIN, 0});
    poll(polled.data(), polled.size(), kLookEveryMs);
    const double now = Now(CLOCK_MONOTONIC);
    // The last poll may end just past the run.
    const long second = std::min<long>(static_cast<long>(now - start), seconds - 1);
    for (Watcher& w : watchers)
      if (!w.ended) Drain(w, second);
    char drop[256];
    while (recv(samples, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    if (now >= nextLook) {
      mostKb = std::max(mostKb, ResidentKb(keeper));
      nextLook = now + kLookEveryMs / 1000.0;
    }
  }
  const double elapsed = Now(CLOCK_MONOTONIC) - start;
  const long ticksAtEnd = keeperEnded ? -1 : CpuTicks(keeper);
  const std::string stuck = NeverReadOutcome(neverReads);

  std::printf("watchers_load: %d s, %d reading watchers and one that never reads\n", seconds,
              kReadingWatchers);
  std::vector<double> shares;
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    const Watcher& w = watchers[i];
    const double share = static_cast<double>(w.timeSeconds.size()) / seconds;
    shares.push_back(share);
    std::printf("  watcher %2zu: TIME objects in %3zu of %d s (%5.1f %%), %ld lines%s\n", i + 1,
                w.timeSeconds.size(), seconds, 100 * share, w.lines,
                w.ended ? ", closed by the keeper" : "");
  }
  std::sort(shares.begin(), shares.end());
  std::printf("  seconds with a TIME object: least %.1f %%, median %.1f %%, most %.1f %%\n",
              100 * shares.front(), 100 * shares[shares.size() / 2], 100 * shares.back());
  std::printf("  the watcher that never reads: %s\n", stuck.c_str());
  std::printf("  keeper RSS: at most %ld kB\n", mostKb);
  if (ticksAtStart >= 0 && ticksAtEnd >= ticksAtStart)
    std::printf("  keeper CPU: %.2f %% of one processor (%.2f s in %.1f s)\n",
                100.0 * static_cast<double>(ticksAtEnd - ticksAtStart) /
                    static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed,
                static_cast<double>(ticksAtEnd - ticksAtStart) /
                    static_cast<double>(sysconf(_SC_CLK_TCK)),
                elapsed);
  else
    std::printf("  keeper CPU: not known (it ended during the run)\n");

  for (Watcher& w : watchers) close(w.fd);
  close(neverReads);
  stopAll();
  cleanUp();
  return 0;
}
