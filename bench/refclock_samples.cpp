// SPDX-License-Identifier: BSD-2-Clause
// How good refclock's samples are: the real quastro against quastro-sim on a
// pseudo-terminal, the simulated receiver 50 ms behind this machine's clock.
// The benchmark stands between quastro and chronyd: it takes each sample
// datagram, keeps it and passes it on to a chronyd of its own (-x: it never
// touches the clock; noselect; every file in the benchmark's directory).
//
// The truth of a sample is quastro-sim's wire log: the monotonic instant the
// simulator wrote the first byte of the code that began the sample's second,
// less that byte's character time, is when the second began on the line.
// Each sample's error is its offset against that truth. Also shown: the
// error against the simulator's ideal (exactly 50 ms), which counts the
// simulator's own lateness too, and chronyd's offset (less the 50 ms) and
// standard deviation for the source.
//
// Usage: bench_refclock_samples [builddir] [runs] [seconds]   (default: this
// program's directory, 3 runs of 60 s). chronyd is used when it is installed
// and the benchmark runs as root; otherwise only the samples are measured.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using quastro::bench::Now;
using quastro::bench::Spawn;
using quastro::bench::BoundDatagramSocket;
using quastro::bench::Stop;

constexpr double kBehind = 0.050;                 // seconds
constexpr double kCharacterTime = 10.0 / 9600;    // 8N1 at 9600 baud
constexpr int kSampleBytes = 40;                  // struct sock_sample on this machine

bool WaitFor(const std::string& path, int tenths) {
  for (int i = 0; i < tenths; ++i) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return true;
    usleep(100'000);
  }
  return false;
}

// The monotonic instants of the lines quastro-sim wrote to the computer
// that end a time code (17 positions, then CR LF, as logged).
std::vector<double> CodeStarts(const std::string& log) {
  std::vector<double> starts;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space, 3, " < ") != 0) continue;
    std::string text = line.substr(space + 3);
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "\\r\\n") != 0) continue;
    // Count the positions: each \xNN is one byte, each other character one.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size() - 4;) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x') i += 4;
      else if (text[i] == '\\') i += 2;
      else ++i;
      ++bytes;
    }
    // A code alone on its line; the first shares the line of a bare prompt.
    if (bytes == 17 || (bytes == 24 && text.rfind("scpi > ", 0) == 0))
      starts.push_back(std::atof(line.substr(0, space).c_str()) +
                       (bytes == 24 ? 7 * kCharacterTime : 0));
  }
  return starts;
}

struct Stats {
  double median = 0, p90 = 0, worst = 0, mean = 0;
  std::size_t n = 0;
};
Stats Of(std::vector<double> values) {
  Stats s;
  s.n = values.size();
  if (values.empty()) return s;
  for (double v : values) s.mean += v / static_cast<double>(values.size());
  for (double& v : values) v = std::fabs(v);
  std::sort(values.begin(), values.end());
  s.median = values[values.size() / 2];
  s.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
  s.worst = values.back();
  return s;
}

struct Run {
  Stats truth, ideal;
  bool chrony = false;
  double chronyOffset = 0, chronySd = 0;  // seconds; the offset less 50 ms
};

bool RunOnce(const std::string& build, const std::string& dir, int seconds, bool useChrony,
             Run& run) {
  const std::string relay = dir + "/relay.sock", chronySock = dir + "/q.sock";
  unlink(relay.c_str());
  pid_t chronyd = -1;
  if (useChrony) {
    std::ofstream(dir + "/chrony.conf")
        << "refclock SOCK " << chronySock << " refid QUA poll 0 filter 1 noselect\n"
        << "bindcmdaddress " << dir << "/chronyd.sock\ncmdport 0\nport 0\n"
        << "pidfile " << dir << "/chronyd.pid\ndriftfile " << dir << "/chronyd.drift\n";
    chronyd = Spawn({"chronyd", "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"}, {},
                    dir + "/chronyd.out");
    if (!WaitFor(chronySock, 50)) {
      std::printf("refclock_samples: chronyd made no socket\n");
      Stop(chronyd);
      return false;
    }
  }
  const std::string log = dir + "/sim.log";
  const pid_t sim = Spawn({build + "/quastro-sim", "--link", dir + "/gps", "--behind", "50",
                           "--log", log},
                          {}, dir + "/sim.out");
  if (!WaitFor(dir + "/gps", 50)) {
    std::printf("refclock_samples: quastro-sim gave no device\n");
    Stop(sim);
    Stop(chronyd);
    return false;
  }

  const int sock = BoundDatagramSocket(relay);
  if (sock < 0) {
    std::printf("refclock_samples: cannot bind %s\n", relay.c_str());
    Stop(sim);
    Stop(chronyd);
    return false;
  }
  sockaddr_un onward{};
  onward.sun_family = AF_UNIX;
  std::snprintf(onward.sun_path, sizeof onward.sun_path, "%s", chronySock.c_str());

  const double realMinusMono = Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
  const pid_t quastro = Spawn(
      {build + "/quastro", "--chrony-sock", relay, "refclock", "1", "9600"},
      {"QUASTRO_COM1=" + dir + "/gps", "QUASTRO_COM2=" + dir + "/none", "QUASTRO_DRY_RUN=1",
       "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
      dir + "/quastro.out");

  struct Sample {
    double tv, offset;
  };
  std::vector<Sample> samples;
  const double end = Now(CLOCK_MONOTONIC) + seconds;
  while (Now(CLOCK_MONOTONIC) < end) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char bytes[128];
    const ssize_t n = recv(sock, bytes, sizeof bytes, 0);
    if (n != kSampleBytes) continue;
    if (useChrony)
      sendto(sock, bytes, static_cast<std::size_t>(n), MSG_DONTWAIT,
             reinterpret_cast<sockaddr*>(&onward), sizeof onward);
    long tv[2];
    double offset;
    std::memcpy(tv, bytes, sizeof tv);
    std::memcpy(&offset, bytes + sizeof tv, sizeof offset);
    samples.push_back({static_cast<double>(tv[0]) + static_cast<double>(tv[1]) / 1e6, offset});
  }
  if (useChrony) {
    const std::string command =
        "chronyc -h '" + dir + "/chronyd.sock' -n -c sourcestats 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
        if (fields.size() >= 8 && fields[0] == "QUA") {
          run.chrony = true;
          run.chronyOffset = std::atof(fields[6].c_str()) - kBehind;
          run.chronySd = std::atof(fields[7].c_str());
        }
      }
      pclose(p);
    }
  }
  Stop(quastro);
  close(sock);
  unlink(relay.c_str());
  usleep(300'000);
  Stop(sim);
  Stop(chronyd);

  // Each sample against the code that began its second on the line.
  const std::vector<double> starts = CodeStarts(log);
  std::vector<double> truth, ideal;
  for (const Sample& s : samples) {
    const double utc = std::round(s.tv + s.offset);
    ideal.push_back(s.offset + kBehind);
    double best = 1e9;
    for (double mono : starts) {
      const double began = mono + realMinusMono - kCharacterTime;  // system time
      if (std::fabs(began - (utc + kBehind)) < std::fabs(best - (utc + kBehind))) best = began;
    }
    if (std::fabs(best - (utc + kBehind)) > 0.2) continue;  // no code logged for it
    truth.push_back(s.offset - (utc - best));
  }
  run.truth = Of(truth);
  run.ideal = Of(ideal);
  return !truth.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  if (access((build + "/quastro").c_str(), X_OK) != 0 ||
      access((build + "/quastro-sim").c_str(), X_OK) != 0) {
    std::printf("refclock_samples: quastro or quastro-sim not built in %s; nothing measured\n",
                build.c_str());
    return 0;
  }
  const bool useChrony = geteuid() == 0 && std::system("command -v chronyd >/dev/null") == 0 &&
                         std::system("command -v chronyc >/dev/null") == 0;
  if (!useChrony) std::printf("refclock_samples: no chronyd (or not root): samples only\n");

  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    char tmpl[] = "/tmp/quastro-bench-refclock-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return 1;
    Run run;
    const bool measured = RunOnce(build, dir, seconds, useChrony, run);
    if (std::system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0)
      std::printf("refclock_samples: could not remove %s\n", dir);
    if (measured) {
      results.push_back(run);
      const Run& r = run;
      std::printf(
          "run %d: %zu samples; error against the wire log: median %.1f us, 90%% %.1f us, worst "
          "%.1f us (mean %+.1f us); against the ideal 50 ms: median %.1f us, worst %.1f us",
          i + 1, r.truth.n, r.truth.median * 1e6, r.truth.p90 * 1e6, r.truth.worst * 1e6,
          r.truth.mean * 1e6, r.ideal.median * 1e6, r.ideal.worst * 1e6);
      if (r.chrony)
        std::printf("; chronyd: offset less 50 ms %+.1f us, standard deviation %.1f us",
                    r.chronyOffset * 1e6, r.chronySd * 1e6);
      std::printf("\n");
    } else {
      std::printf("run %d: no samples measured\n", i + 1);
    }
  }
  if (results.empty()) return 1;
  auto spread = [&](const char* what, auto get) {
    double lo = 1e9, hi = -1e9;
    for (const Run& r : results) lo = std::min(lo, get(r)), hi = std::max(hi, get(r));
    std::printf("refclock_samples: %-34s %8.1f .. %8.1f us over %zu runs\n", what, lo * 1e6,
                hi * 1e6, results.size());
  };
  spread("median |error| (aim < 500 us)", [](const Run& r) { return r.truth.median; });
  spread("90th percentile |error|", [](const Run& r) { return r.truth.p90; });
  spread("worst |error|", [](const Run& r) { return r.truth.worst; });
  spread("median |error| against the ideal", [](const Run& r) { return r.ideal.median; });
  if (results.front().chrony) {
    spread("chronyd offset less 50 ms", [](const Run& r) { return r.chronyOffset; });
    spread("chronyd std dev (aim < 100 us)", [](const Run& r) { return r.chronySd; });
  }
  return 0;
}
