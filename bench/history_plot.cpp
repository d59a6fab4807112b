// SPDX-License-Identifier: BSD-2-Clause
// How long quastro history takes, and how much memory, over a month and
// over the keeper's own default record (400 days), one sample every 10 s:
// day files written to a temporary folder as the keeper writes them (a
// holdover now and then, the satellites lost for a while, TFOM flapping, a
// few samples missing, the keeper stopped for some hours and started
// again), then the whole report made as the command makes it: the files
// read, the terminal charts, the deviations and the SVG file. Each run is a
// process of its own (this program run again), so that its peak resident
// memory (getrusage) is its own.
//
// Usage: bench_history_plot [runs] [days...]   (default 3 runs, 30 and 400
// days; the best time and the largest peak of the runs are shown)
// Targets, on a 2-core machine with the files in the page cache: 400 days
// under 1 s and 64 MB, 30 days under 0.2 s.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "history/history_command.h"
#include "platform/file_store.h"

namespace {

using namespace quastro;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kSpacing{10};

// `days` days of samples ending on 2027-12-31, one file a day.
std::size_t WriteRecord(FileStore& files, const std::string& folder, int days) {
  if (files.makeDirectory(folder).failed()) return 0;
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0, 1.5);
  const auto end = std::chrono::sys_days{std::chrono::year{2027} / 12 / 31};
  const auto start = end - std::chrono::days{days - 1};
  const long long perDay = 86400 / kSpacing.count();
  std::size_t samples = 0;
  int tfom = 3;
  for (int d = 0; d < days; ++d) {
    std::string content = std::string(kHistoryHeader) + "\n";
    for (long long k = 0; k < perDay; ++k) {
      const long long i = d * perDay + k;
      // The keeper stopped for 6 hours every 50 days.
      const long long inCycle = i % (50 * perDay);
      if (inCycle >= 20 * perDay && inCycle < 20 * perDay + perDay / 4) continue;
      if (inCycle == 20 * perDay + perDay / 4)
        content += "# keeper started " +
                   FormatUtc(std::chrono::sys_seconds{start} + kSpacing * i) + "\n";
      ReceiverHealth s;
      s.time = std::chrono::sys_seconds{start} + kSpacing * i;
      // An hour of holdover every 10 days, the satellites lost during it.
      const bool holdover = i % (10 * perDay) < 360;
      s.state = holdover ? "holdover" : "locked";
      // TFOM flaps between 3 and 4 for a few minutes every day.
      if (k >= 4000 && k < 4030) tfom = random() % 2 ? 4 : 3;
      s.tfom = holdover ? 6 : tfom;
      s.ffom = holdover ? 2 : 0;
      if (i % 997 != 0) s.tiNs = 8 * std::sin(static_cast<double>(i) / 3000.0) + noise(random);
      s.efcPercent = 51.234 + static_cast<double>(i) * 1e-8;
      s.holdoverS = holdover ? static_cast<double>(i % (10 * perDay)) * 10.0 : 0.0;
      s.predictUs = 432;
      s.satellites = holdover ? 0 : 6 + static_cast<int>((i / 3000) % 5);
      if (i % 7 == 0) s.chronyOffsetUs = noise(random) * 4;
      content += FormatSampleLine(s);
      ++samples;
    }
    const std::string path = JoinPath(folder, HistoryFileName(start + std::chrono::days{d}));
    if (files.replaceFile(path, content).failed()) return 0;
  }
  return samples;
}

// One run, in this process: the report of the folder, its SVG file beside
// it. Prints the milliseconds and the peak resident kilobytes.
int Measure(const std::string& folder, const std::string& svg) {
  std::unique_ptr<FileStore> files = MakeSystemFileStore();
  HistoryRequest request;
  request.inputs = {folder};
  request.svgPath = svg;
  request.columns = 80;
  request.rows = 24;
  const auto t0 = Clock::now();
  const HistoryReport report = ShowHistory(request, *files);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (report.end != HistoryEnd::kShown) {
    std::fprintf(stderr, "%s", report.err.c_str());
    return 1;
  }
  std::printf("%.1f %ld %zu\n", ms, usage.ru_maxrss, report.out.size());
  return 0;
}

struct Figures {
  double ms = 1e18;
  long peakKb = 0;
  std::size_t outBytes = 0;
};

// Runs this program again with --measure, `runs` times.
bool RunMeasured(const std::string& folder, const std::string& svg, int runs, Figures& figures) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  for (int run = 0; run < runs; ++run) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      execl(self, self, "--measure", folder.c_str(), svg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    char line[256] = {};
    std::size_t got = 0;
    for (ssize_t r; got < sizeof line - 1 && (r = read(pipeFds[0], line + got, sizeof line - 1 - got)) > 0;)
      got += static_cast<std::size_t>(r);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = 0;
    long kb = 0;
    std::size_t out = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line, "%lf %ld %zu", &ms, &kb, &out) != 3)
      return false;
    figures.ms = std::min(figures.ms, ms);
    figures.peakKb = std::max(figures.peakKb, kb);
    figures.outBytes = out;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure") return Measure(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> spans;
  for (int i = 2; i < argc; ++i) spans.push_back(std::max(1, std::atoi(argv[i])));
  if (spans.empty()) spans = {30, 400};

  char name[] = "/tmp/quastro-bench-history-XXXXXX";
  if (!mkdtemp(name)) return 1;
  std::unique_ptr<FileStore> files = MakeSystemFileStore();
  bool met = true;
  for (int days : spans) {
    const std::string folder = std::string(name) + "/state-" + std::to_string(days);
    const std::size_t samples = WriteRecord(*files, folder, days);
    if (samples == 0) {
      std::fprintf(stderr, "cannot write the history in %s\n", folder.c_str());
      std::filesystem::remove_all(name);
      return 1;
    }
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      bytes += entry.file_size();
    Figures figures;
    const std::string svg = std::string(name) + "/history-" + std::to_string(days) + ".svg";
    // A first run that is not counted brings the files into the page cache.
    if (!RunMeasured(folder, svg, 1, figures) || !(figures = {}, RunMeasured(folder, svg, runs, figures))) {
      std::fprintf(stderr, "the measured run failed for %d days\n", days);
      std::filesystem::remove_all(name);
      return 1;
    }
    const double mb = static_cast<double>(figures.peakKb) / 1024.0;
    const std::uintmax_t svgBytes = std::filesystem::file_size(svg);
    std::printf("%4d days at 10 s: %zu samples, %.1f MB in %d files\n", days, samples,
                static_cast<double>(bytes) / 1e6, days);
    std::printf("     best of %d runs %8.1f ms, peak memory %6.1f MB (%.0f bytes a sample);"
                " report %zu bytes, SVG %ju bytes\n",
                runs, figures.ms, mb, static_cast<double>(figures.peakKb) * 1024.0 /
                                           static_cast<double>(samples),
                figures.outBytes, svgBytes);
    const double targetMs = days <= 30 ? 200 : 1000;
    if (figures.ms > targetMs || (days > 30 && mb > 64)) met = false;
  }
  std::filesystem::remove_all(name);
  std::printf("targets (30 days under 0.2 s; 400 days under 1 s and 64 MB): %s\n",
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
