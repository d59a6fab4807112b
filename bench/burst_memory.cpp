// SPDX-License-Identifier: BSD-2-Clause
// Peak memory of quastro while a device floods it: 10 MB of garbage without a
// line end arrive on COM1 during the receiver scan (COM2 is missing). The
// reply reader keeps at most the newest 3000 characters of a line that never
// ends, so the peak stays that of an idle run. The aim is under 16 MB.
//
// usage: bench_burst_memory [path/to/quastro]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr std::size_t kBurstBytes = 10u * 1024u * 1024u;
// The scan is stopped once the burst is through and quastro has read it.
constexpr auto kSettle = std::chrono::seconds(4);

}  // namespace

int main(int argc, char** argv) {
  std::string quastro = argc > 1 ? argv[1] : quastro::bench::BesideThisProgram("quastro");
  std::string slave;
  int master = quastro::bench::OpenPty(slave);
  if (master < 0) {
    std::perror("posix_openpt");
    return 1;
  }

  pid_t pid = fork();
  if (pid == 0) {
    setenv("QUASTRO_COM1", slave.c_str(), 1);
    setenv("QUASTRO_COM2", "/nonexistent/quastro-bench", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(quastro.c_str(), quastro.c_str(), "port1", static_cast<char*>(nullptr));
    _exit(127);
  }

  // Wait until quastro has opened the port and sent its first commands.
  {
    std::string heard;
    while (heard.find("*idn?") == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10'000) <= 0) {
        std::fprintf(stderr, "quastro did not open the port\n");
        return 1;
      }
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) heard.append(buf, static_cast<std::size_t>(n));
      else usleep(10'000);
    }
  }
  // Flood the line as fast as the pseudo-terminal takes it.
  std::vector<char> garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>(0x80 | ((i * 37) & 0x7f));
  std::size_t sent = 0;
  auto start = std::chrono::steady_clock::now();
  fcntl(master, F_SETFL, O_NONBLOCK);
  while (sent < kBurstBytes) {
    pollfd p{master, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = write(master, garbage.data(), garbage.size());
    if (n > 0) sent += static_cast<std::size_t>(n);
    // Drain what quastro sends so that its writes never block.
    char sink[4096];
    while (read(master, sink, sizeof sink) > 0) {
    }
  }
  double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto settleEnd = std::chrono::steady_clock::now() + kSettle;
  while (std::chrono::steady_clock::now() < settleEnd) {
    char sink[4096];
    while (read(master, sink, sizeof sink) > 0) {
    }
    usleep(50'000);
  }
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::printf("10 MB burst without a line end: sent %zu bytes in %.1f s; quastro peak RSS %.1f MB\n",
              sent, burst, static_cast<double>(usage.ru_maxrss) / 1024.0);
  close(master);
  return 0;
}
