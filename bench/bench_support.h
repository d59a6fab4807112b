// SPDX-License-Identifier: BSD-2-Clause
// What the benchmarks share: finding the programs they run, and the
// pseudo-terminals that stand in for serial ports.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quastro::bench {

// The directory this benchmark was started from (the build directory).
inline std::string DirectoryOfThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// `name` in the directory of this benchmark.
inline std::string BesideThisProgram(const std::string& name) {
  return DirectoryOfThisProgram() + "/" + name;
}

// A new pseudo-terminal: its master descriptor, and in `slave` the device that
// the program under test opens as a port. -1 when none could be made.
inline int OpenPty(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  slave = ptsname(master);
  return master;
}

// Starts `simulator` (quastro-sim) with `options`, serving a pseudo-terminal
// reachable as `link`, its standard output dropped and its standard error to
// `errors` ("" keeps it); returns its pid once the link exists, or -1.
inline pid_t StartSimulator(const std::string& simulator, const std::string& link,
                            const std::vector<std::string>& options,
                            const std::string& errors = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    if (!errors.empty()) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
    }
    std::vector<char*> argv{const_cast<char*>(simulator.c_str()), const_cast<char*>("--link"),
                            const_cast<char*>(link.c_str())};
    for (const std::string& o : options) argv.push_back(const_cast<char*>(o.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    if (access(link.c_str(), F_OK) == 0) return pid;
    usleep(50'000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace quastro::bench
