// SPDX-License-Identifier: BSD-2-Clause
// How close to the second boundary quastro-sim's time code reaches the other
// side of its pseudo-terminal.
//
//   bench_sim_boundary [PATH/TO/quastro-sim] [--seconds N]
//
// Starts quastro-sim (by default the one beside this program), opens its
// device at 9600 8N1, sends ":ptim:tcod:cont 1" and for N seconds (30 unless
// told) notes the CLOCK_REALTIME instant at which the first byte of each time
// code is read. The byte should have fully arrived one character time after
// the UTC second boundary of the second the code names; the figures are the
// differences, in microseconds (this program's own wake-up latency included).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// One character at 9600 8N1: 10 bit times.
constexpr long long kCharacterNanos = 1'000'000'000LL * 10 / 9600;

long long RealNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long MonoNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// UTC seconds since 1970 of the second a time code names (GPS time less its
// leap seconds; the receiver's zone is zero).
long long NamedUtcSecond(const std::string& code) {
  auto d = [&](int position) {
    return static_cast<int>(static_cast<unsigned char>(code[position - 1]));
  };
  const int year = 2000 + 10 * d(1) + d(2);
  long long days = 100 * d(3) + 10 * d(4) + d(5) - 1;
  for (int y = 1970; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  const long long gps =
      days * 86400 + (10 * d(6) + d(7)) * 3600 + (10 * d(8) + d(9)) * 60 + 10 * d(10) + d(11);
  return gps - (10 * d(12) + d(13));
}

bool IsTimeCode(const std::string& line) {
  return line.size() == 17 && std::all_of(line.begin(), line.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 9;
         });
}

}  // namespace

int main(int argc, char** argv) {
  std::string simulator = quastro::bench::BesideThisProgram("quastro-sim");
  double seconds = 30;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 10);
    } else if (arg == "--help") {
      std::printf("usage: %s [PATH/TO/quastro-sim] [--seconds N]\n", argv[0]);
      return 0;
    } else {
      simulator = arg;
    }
  }
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    execl(simulator.c_str(), simulator.c_str(), static_cast<char*>(nullptr));
    std::perror(simulator.c_str());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string device;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') device += c;
  if (device.empty()) {
    std::fprintf(stderr, "no device from %s\n", simulator.c_str());
    return 1;
  }

  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror(device.c_str());
    return 1;
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  const char start[] = ":ptim:tcod:cont 1\r\n";
  if (write(fd, start, sizeof start - 1) < 0) return 1;

  std::vector<double> offsets;  // microseconds, late positive
  int wrongSecond = 0;
  std::string line;
  long long lineStart = 0;
  const long long end = MonoNanos() + static_cast<long long>(seconds * 1e9);
  for (;;) {
    const long long left = end - MonoNanos();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1'000'000 + 1)) <= 0) continue;
    const long long readAt = RealNanos();
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) {
      if (line.empty()) lineStart = readAt;
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsTimeCode(line)) {
        const long long due = NamedUtcSecond(line) * 1'000'000'000LL + kCharacterNanos;
        const double offset = static_cast<double>(lineStart - due) / 1e3;
        if (std::fabs(offset) > 500'000) ++wrongSecond;
        offsets.push_back(offset);
      }
      line.clear();
    }
  }
  const char stop[] = ":ptim:tcod:cont 0\r\n";
  [[maybe_unused]] ssize_t ignored = write(fd, stop, sizeof stop - 1);
  close(fd);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);

  if (offsets.empty()) {
    std::printf("no time codes in %.0f s\n", seconds);
    return 1;
  }
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  double worst = 0;
  for (double o : offsets) worst = std::max(worst, std::fabs(o));
  std::printf(
      "quastro-sim time code, first byte read vs. UTC second + one character time (9600 8N1)\n");
  std::printf("  time codes      %zu in %.0f s\n", offsets.size(), seconds);
  std::printf("  median          %+.1f us\n", sorted[sorted.size() / 2]);
  std::printf("  earliest        %+.1f us\n", sorted.front());
  std::printf("  latest          %+.1f us\n", sorted.back());
  std::printf("  worst |offset|  %.1f us\n", worst);
  std::printf("  wrong second    %d\n", wrongSecond);
  return 0;
}
