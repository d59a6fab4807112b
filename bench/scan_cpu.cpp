// SPDX-License-Identifier: BSD-2-Clause
// CPU time of a full receiver scan with nothing answering, as a share of the
// wall time. quastro runs against two silent pseudo-terminals (COM1, COM2);
// the scan tries five rates on each and gives up after about a minute. The
// aim is well under 1 %: every wait blocks in poll().
//
// usage: bench_scan_cpu [path/to/quastro]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

using quastro::bench::BesideThisProgram;
using quastro::bench::OpenPty;

int main(int argc, char** argv) {
  std::string quastro = argc > 1 ? argv[1] : BesideThisProgram("quastro");
  std::string com1, com2;
  int m1 = OpenPty(com1), m2 = OpenPty(com2);
  if (m1 < 0 || m2 < 0) {
    std::perror("posix_openpt");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QUASTRO_COM1", com1.c_str(), 1);
    setenv("QUASTRO_COM2", com2.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(quastro.c_str(), quastro.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("full scan, nothing answering: wall %.1f s, cpu %.3f s, %.3f %% of wall (exit %d)\n",
              wall, cpu, 100.0 * cpu / wall, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  close(m1);
  close(m2);
  return 0;
}
