// SPDX-License-Identifier: BSD-2-Clause
// How long quastro history takes over a month of samples: 30 day files of
// one sample every 10 s (259,200 lines) written to a temporary folder by
// the history writer, then read back, drawn for an 80 x 24 terminal and as
// SVG, and the Allan deviation of the time interval computed. The whole
// must stay well under a second.
//
// Usage: bench_history_plot [runs]   (default 5; the best run is shown, and
// each step's share of it)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "history/history_command.h"
#include "platform/file_store.h"

namespace {

using namespace quastro;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A month of a locked receiver: the TI wanders as a slow sine with white
// phase noise, a short holdover in the middle, a few samples missing.
void WriteMonth(FileStore& files, const std::string& folder) {
  HistoryWriter writer(files, folder);
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0, 1.5);
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};
  for (int i = 0; i < 30 * 8640; ++i) {
    HealthSample s;
    s.time = start + std::chrono::seconds{10 * i};
    const bool holdover = i > 120000 && i < 121000;
    s.state = holdover ? "holdover" : "locked";
    s.tfom = holdover ? 5 : 3;
    s.ffom = holdover ? 2 : 0;
    if (i % 997 != 0) s.tiNs = 8 * std::sin(i / 3000.0) + noise(random);
    s.efcPercent = 51.234 + i * 1e-6;
    s.holdoverS = holdover ? (i - 120000) * 10.0 : 0.0;
    s.predictUs = 432;
    s.satellites = 6 + (i / 3000) % 5;
    if (i % 7 == 0) s.chronyOffsetUs = noise(random) * 4;
    if (writer.append(s).failed()) {
      std::fprintf(stderr, "cannot write the history in %s\n", folder.c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char name[] = "/tmp/quastro-bench-history-XXXXXX";
  if (!mkdtemp(name)) return 1;
  const std::string folder = std::string(name) + "/state";
  std::unique_ptr<FileStore> files = MakeSystemFileStore();

  const auto writeStart = Clock::now();
  WriteMonth(*files, folder);
  const double writeMs = Ms(Clock::now() - writeStart);
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) bytes += entry.file_size();

  double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};  // read, terminal, svg, adev, all
  std::size_t samples = 0, svgBytes = 0, textBytes = 0, taus = 0;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    const HistoryRead read = ReadHistory(*files, {folder});
    const auto t1 = Clock::now();
    const std::vector<Chart> charts = HealthCharts(read.samples);
    std::string text;
    for (const Chart& chart : charts)
      for (const std::string& line : TextChart(chart, 80, 8)) text += line + "\n";
    const auto t2 = Clock::now();
    const std::string svg = SvgDocument("bench", charts, {});
    const auto t3 = Clock::now();
    const std::vector<AdevPoint> adev = OverlappingAdev(TimeIntervalPhase(read.samples));
    const auto t4 = Clock::now();
    const double steps[5] = {Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), Ms(t4 - t3), Ms(t4 - t0)};
    if (steps[4] < best[4]) std::copy(std::begin(steps), std::end(steps), best);
    samples = read.samples.size();
    svgBytes = svg.size();
    textBytes = text.size();
    taus = adev.size();
  }
  std::filesystem::remove_all(name);

  std::printf(
      "history of 30 days at 10 s: %zu samples, %ju bytes in 30 files (written in %.0f ms)\n",
      samples, bytes, writeMs);
  std::printf("best of %d runs: %.1f ms in all\n", runs, best[4]);
  std::printf("  read and parse   %7.1f ms\n", best[0]);
  std::printf("  terminal charts  %7.1f ms  (%zu bytes)\n", best[1], textBytes);
  std::printf("  SVG              %7.1f ms  (%zu bytes)\n", best[2], svgBytes);
  std::printf("  ADEV             %7.1f ms  (%zu taus)\n", best[3], taus);
  return best[4] < 1000 ? 0 : 1;
}
