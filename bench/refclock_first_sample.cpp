// SPDX-License-Identifier: BSD-2-Clause
// How soon refclock's first sample reaches chrony, and its status page a
// watcher: the real quastro against quastro-sim on a pseudo-terminal, for
// each model the simulator can be (a receiver already sending, locked). The
// benchmark stands in for chrony's socket (it only takes the datagrams) and
// is a watcher that asks for the page as soon as the keeper listens.
//
// Usage: bench_refclock_first_sample [builddir] [runs]   (default: this
// program's directory, 5 runs of each model, started at phases spread over
// the simulator's second). Prints, for each run, "first sample after X s,
// page after Y s", counted from quastro's start.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using quastro::bench::Now;
using quastro::bench::Spawn;
using quastro::bench::StartSimulator;
using quastro::bench::BoundDatagramSocket;
using quastro::bench::Stop;

// A run ends once both came, or after this long.
constexpr double kRunLimit = 20.0;
// Each wait of the loop for the keeper's datagram or its watchers' lines, ms.
constexpr int kPollMs = 20;
constexpr int kSampleBytes = 40;  // struct sock_sample on this machine

struct Model {
  const char* name;                 // as quastro-sim --model names it
  std::vector<std::string> line;    // the rate and frame refclock is given
};

struct Times {
  std::optional<double> sample, page;  // seconds after quastro's start
};

int ConnectedStream(const std::string& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (sock >= 0) close(sock);
    return -1;
  }
  return sock;
}

// Starts quastro `phase` (0 to 1) of a second into the simulator's second,
// so that the runs meet the seconds at phases spread over one.
bool RunOnce(const std::string& build, const std::string& dir, const Model& model, double phase,
             Times& times) {
  const pid_t sim = StartSimulator(build + "/quastro-sim", dir + "/gps",
                                   {"--model", model.name, "--zone", "-5,0"}, dir + "/sim.err");
  if (sim < 0) {
    std::printf("refclock_first_sample: quastro-sim gave no device\n");
    return false;
  }
  const std::string chrony = dir + "/q.sock", serve = dir + "/watch.sock";
  const int sock = BoundDatagramSocket(chrony);
  if (sock < 0) {
    std::printf("refclock_first_sample: cannot bind %s\n", chrony.c_str());
    Stop(sim);
    return false;
  }
  std::vector<std::string> argv{build + "/quastro", "--chrony-sock", chrony, "--serve", serve,
                                "--history-dir", dir + "/history", "refclock", "1"};
  argv.insert(argv.end(), model.line.begin(), model.line.end());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double into = static_cast<double>(now.tv_nsec) / 1e9;
  usleep(static_cast<useconds_t>((phase - into + (phase < into ? 1 : 0)) * 1e6));
  const double start = Now(CLOCK_MONOTONIC);
  const pid_t quastro =
      Spawn(argv,
            {"QUASTRO_COM1=" + dir + "/gps", "QUASTRO_COM2=" + dir + "/none", "QUASTRO_DRY_RUN=1",
             "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
            dir + "/quastro.out");
  int watcher = -1;
  std::string heard;
  while (Now(CLOCK_MONOTONIC) < start + kRunLimit && !(times.sample && times.page)) {
    if (watcher < 0) {
      watcher = ConnectedStream(serve);
      if (watcher >= 0) {
        const char request[] = "{\"class\":\"PAGE\"}\n";
        if (write(watcher, request, sizeof request - 1) < 0) {
          close(watcher);
          watcher = -1;
        }
      }
    }
    pollfd p[2] = {{sock, POLLIN, 0}, {watcher, POLLIN, 0}};
    if (poll(p, watcher >= 0 ? 2 : 1, kPollMs) <= 0) continue;
    const double at = Now(CLOCK_MONOTONIC) - start;
    if (p[0].revents & POLLIN) {
      char bytes[128];
      if (recv(sock, bytes, sizeof bytes, 0) == kSampleBytes && !times.sample) times.sample = at;
    }
    if (watcher >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
      char bytes[4096];
      const ssize_t n = read(watcher, bytes, sizeof bytes);
      if (n <= 0) {
        close(watcher);
        watcher = -1;
        continue;
      }
      heard.append(bytes, static_cast<std::size_t>(n));
      if (!times.page && heard.find("Receiver Status") != std::string::npos) times.page = at;
    }
  }
  if (watcher >= 0) close(watcher);
  Stop(quastro);
  close(sock);
  Stop(sim);
  return times.sample.has_value();
}

std::string Shown(const std::optional<double>& seconds) {
  if (!seconds) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", *seconds);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (access((build + "/quastro").c_str(), X_OK) != 0 ||
      access((build + "/quastro-sim").c_str(), X_OK) != 0) {
    std::printf("refclock_first_sample: quastro or quastro-sim not built in %s; nothing measured\n",
                build.c_str());
    return 0;
  }
  const Model models[] = {
      {"z3816a", {"9600"}},
      {"58503a", {"9600"}},
      {"z3801a", {"19200", "7O1"}},
  };
  bool any = false;
  for (const Model& model : models) {
    std::vector<double> samples, pages;
    for (int i = 0; i < runs; ++i) {
      char tmpl[] = "/tmp/quastro-bench-first-XXXXXX";
      const char* dir = mkdtemp(tmpl);
      if (!dir) return 1;
      Times times;
      RunOnce(build, dir, model, static_cast<double>(i) / runs, times);
      if (std::system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0)
        std::printf("refclock_first_sample: could not remove %s\n", dir);
      std::printf("%s run %d (%.2f s into the second): first sample after %s, page after %s\n",
                  model.name, i + 1, static_cast<double>(i) / runs, Shown(times.sample).c_str(),
                  Shown(times.page).c_str());
      if (times.sample) samples.push_back(*times.sample);
      if (times.page) pages.push_back(*times.page);
    }
    if (samples.empty()) continue;
    any = true;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    std::printf("refclock_first_sample: %-7s first sample after %.2f .. %.2f s over %zu runs", model.name,
                *lo, *hi, samples.size());
    if (!pages.empty()) {
      const auto [plo, phi] = std::minmax_element(pages.begin(), pages.end());
      std::printf("; page after %.2f .. %.2f s", *plo, *phi);
    }
    std::printf("\n");
  }
  return any ? 0 : 1;
}
