// SPDX-License-Identifier: BSD-2-Clause
// What the benchmarks share: finding the programs they run, and the
// pseudo-terminals that stand in for serial ports.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

}  // namespace quastro::bench
