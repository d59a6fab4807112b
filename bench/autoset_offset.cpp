// SPDX-License-Identifier: BSD-2-Clause
// How well autoset sets the clock: 20 dry-run autosets of the real quastro
// against quastro-sim on a pseudo-terminal. The simulator's time code follows
// this machine's clock, so the offset quastro measures between the clock and
// "GPS time" is its clock-setting error. Prints the median and the worst
// absolute offset. The aim: median under 0.1 ms, worst under 1 ms.
//
// Usage: bench_autoset_offset [builddir] [runs]   (default: this program's
// directory, 20 runs)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string quastro = build + "/quastro";
  const std::string simulator = build + "/quastro-sim";
  if (access(simulator.c_str(), X_OK) != 0 || access(quastro.c_str(), X_OK) != 0) {
    std::printf("autoset_offset: %s or %s not built; nothing measured\n", quastro.c_str(),
                simulator.c_str());
    return 0;
  }

  char tmpl[] = "/tmp/quastro-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  const std::string device = std::string(dir) + "/gps";
  pid_t sim = quastro::bench::StartSimulator(simulator, device, {"--log", std::string(dir) + "/sim.log"});
  if (sim <= 0) {
    std::printf("autoset_offset: quastro-sim gave no device\n");
    return 1;
  }

  std::vector<double> offsets;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    std::string command = "HOME='" + std::string(dir) + "' XDG_CONFIG_HOME='" + dir +
                          "/config' QUASTRO_COM1='" + device + "' QUASTRO_COM2='" + dir + "/none' QUASTRO_DRY_RUN=1 '" + quastro +
                          "' autoset 1 9600 </dev/null 2>&1";
    if (const std::optional<double> seconds = quastro::bench::DryRunOffset(command))
      offsets.push_back(std::fabs(*seconds));
    else
      ++failed;
  }
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  std::string cleanup = "rm -rf '" + std::string(dir) + "'";
  if (std::system(cleanup.c_str()) != 0) std::printf("autoset_offset: could not remove %s\n", dir);

  if (offsets.empty()) {
    std::printf("autoset_offset: no run measured an offset (%d failed)\n", failed);
    return 1;
  }
  std::sort(offsets.begin(), offsets.end());
  std::size_t n = offsets.size();
  double median = n % 2 ? offsets[n / 2] : (offsets[n / 2 - 1] + offsets[n / 2]) / 2;
  std::printf("autoset_offset: %zu runs measured, %d failed\n", n, failed);
  std::printf("autoset_offset: median |offset| %.4f ms (aim < 0.1 ms)\n", median * 1e3);
  std::printf("autoset_offset: worst  |offset| %.4f ms (aim < 1 ms)\n", offsets.back() * 1e3);
  return failed == 0 ? 0 : 1;
}
