// SPDX-License-Identifier: BSD-2-Clause
#include "history/history_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "base/duration.h"

namespace quastro {

namespace {

using namespace std::chrono;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A pause longer than this many of the usual spacings breaks the lines: the
// keeper was not running, and a straight line across would show values
// never seen.
constexpr double kGapSpacings = 3;
// The height of each terminal chart: a third of the window, within these
// bounds.
constexpr int kMinChartRows = 8;
constexpr int kMaxChartRows = 16;

double SecondsOf(sys_seconds t) { return static_cast<double>(t.time_since_epoch().count()); }

// The median spacing of the samples, in seconds (1 with fewer than two).
double UsualSpacing(const std::vector<HealthSample>& samples) {
  std::vector<double> spacings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double d = SecondsOf(samples[i].time) - SecondsOf(samples[i - 1].time);
    if (d > 0) spacings.push_back(d);
  }
  if (spacings.empty()) return 1;
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  return spacings[spacings.size() / 2];
}

template <typename Field>
PlotSeries SeriesOf(const std::string& name, const std::vector<HealthSample>& samples, double gap,
                    Field field) {
  PlotSeries s{name, {}};
  s.points.reserve(samples.size());
  double previous = kNaN;
  for (const HealthSample& sample : samples) {
    const double t = SecondsOf(sample.time);
    if (t - previous > gap) s.points.push_back({t, kNaN});
    const auto value = field(sample);
    s.points.push_back({t, value ? static_cast<double>(*value) : kNaN});
    previous = t;
  }
  return s;
}

Chart TimeChart(std::string title, std::vector<PlotSeries> series, double first, double last) {
  Chart c;
  c.title = std::move(title);
  c.xLabel = "UTC";
  c.xRange = {{first, last}};
  c.series = std::move(series);
  return c;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What share of the samples each state has: "locked 99.5%, holdover 0.5%".
std::string StateShares(const std::vector<HealthSample>& samples) {
  std::map<std::string, std::size_t> counts;
  for (const HealthSample& s : samples) ++counts[s.state.empty() ? "unknown" : s.state];
  std::vector<std::pair<std::size_t, std::string>> ordered;
  for (const auto& [state, n] : counts) ordered.emplace_back(n, state);
  std::sort(ordered.rbegin(), ordered.rend());
  std::string line = "state:";
  for (const auto& [n, state] : ordered) {
    char share[32];
    std::snprintf(share, sizeof share, " %.1f%%",
                  100.0 * static_cast<double>(n) / static_cast<double>(samples.size()));
    line += (line.size() > 6 ? ", " : " ") + state + share;
  }
  return line;
}

}  // namespace

std::vector<Chart> HealthCharts(const std::vector<HealthSample>& samples) {
  if (samples.empty()) return {};
  const double gap = kGapSpacings * UsualSpacing(samples);
  const double first = SecondsOf(samples.front().time), last = SecondsOf(samples.back().time);
  std::vector<Chart> charts;
  charts.push_back(TimeChart(
      "TI, 1PPS against GPS (ns)",
      {SeriesOf("TI", samples, gap, [](const HealthSample& s) { return s.tiNs; })}, first, last));
  charts.push_back(
      TimeChart("EFC (% of range)",
                {SeriesOf("EFC", samples, gap, [](const HealthSample& s) { return s.efcPercent; })},
                first, last));
  charts.push_back(
      TimeChart("TFOM and FFOM",
                {SeriesOf("TFOM", samples, gap, [](const HealthSample& s) { return s.tfom; }),
                 SeriesOf("FFOM", samples, gap, [](const HealthSample& s) { return s.ffom; })},
                first, last));
  charts.push_back(TimeChart(
      "Satellites tracked",
      {SeriesOf("satellites", samples, gap, [](const HealthSample& s) { return s.satellites; })},
      first, last));
  charts.push_back(TimeChart("chrony offset (us)",
                             {SeriesOf("chrony offset", samples, gap,
                                       [](const HealthSample& s) { return s.chronyOffsetUs; })},
                             first, last));
  return charts;
}

std::vector<std::string> AdevTable(const PhaseSeries& phase, const std::vector<AdevPoint>& points) {
  std::vector<std::string> lines;
  if (points.empty()) {
    lines.push_back("Allan deviation of TI: too few readings");
    return lines;
  }
  lines.push_back("Allan deviation of TI (overlapping, tau0 " + std::to_string(phase.tau0.count()) +
                  " s" + "; terms that touch a gap left out)");
  lines.push_back("   tau (s)        ADEV          n");
  for (const AdevPoint& p : points) {
    char line[80];
    std::snprintf(line, sizeof line, "%10lld  %10.3e  %9zu", static_cast<long long>(p.tau.count()),
                  p.adev, p.terms);
    lines.push_back(line);
  }
  return lines;
}

Chart AdevChart(const std::vector<AdevPoint>& points) {
  Chart c;
  c.title = "Allan deviation of TI";
  c.xLabel = "tau (s)";
  c.xScale = Scale::kLog;
  c.yScale = Scale::kLog;
  c.markPoints = true;
  PlotSeries s{"ADEV", {}};
  for (const AdevPoint& p : points)
    s.points.push_back({static_cast<double>(p.tau.count()), p.adev});
  c.series.push_back(std::move(s));
  return c;
}

HistoryReport ShowHistory(const HistoryRequest& request, FileStore& files) {
  HistoryReport report;
  std::vector<std::string> inputs = request.inputs;
  if (inputs.empty()) {
    if (request.defaultDirectory.empty()) {
      report.end = HistoryEnd::kNoInput;
      report.err = "quastro history: no history folder (HOME is not set): name a file or folder\n";
      return report;
    }
    inputs.push_back(request.defaultDirectory);
  }
  std::optional<sys_seconds> from;
  if (request.since) from = request.now - *request.since;
  const HistoryRead read = ReadHistory(files, inputs, from);
  for (const std::string& why : read.unreadable) report.err += "quastro history: " + why + "\n";
  if (!read.unreadable.empty()) {
    report.end = HistoryEnd::kNoInput;
    return report;
  }
  if (read.samples.empty()) {
    report.end = HistoryEnd::kNoSamples;
    report.err += "quastro history: no samples";
    if (request.since) report.err += " in the last " + FormatDuration(*request.since);
    report.err += " (" + Plural(read.files, "file", "files") + " read)\n";
    return report;
  }

  const std::vector<HealthSample>& samples = read.samples;
  std::string& out = report.out;
  const std::string heading =
      Plural(samples.size(), "sample", "samples") + " from " + FormatUtc(samples.front().time) +
      " to " + FormatUtc(samples.back().time) + " (" + Plural(read.files, "file", "files") + ")";
  out += "quastro history: " + heading + "\n";
  std::string skipped;
  if (read.malformed > 0) skipped += Plural(read.malformed, "malformed line", "malformed lines");
  if (read.torn > 0)
    skipped += (skipped.empty() ? "" : ", ") + Plural(read.torn, "torn line", "torn lines");
  if (!skipped.empty()) out += "skipped: " + skipped + "\n";
  out += StateShares(samples) + "\n";

  const std::vector<Chart> charts = HealthCharts(samples);
  const PhaseSeries phase = TimeIntervalPhase(samples);
  const std::vector<AdevPoint> adev = OverlappingAdev(phase);
  const std::vector<std::string> table = AdevTable(phase, adev);
  const Chart adevChart = AdevChart(adev);

  const int width = std::max(request.columns, 40);
  const int height = std::clamp(request.rows / 3, kMinChartRows, kMaxChartRows);
  const auto draw = [&](const Chart& chart) {
    out += "\n";
    for (const std::string& line : TextChart(chart, width, height)) out += line + "\n";
  };
  for (const Chart& chart : charts) {
    // The terminal's dots cannot tell two series apart: one chart each.
    for (const PlotSeries& s : chart.series) {
      Chart one = chart;
      if (chart.series.size() > 1) one.title = s.name;
      one.series = {s};
      draw(one);
    }
  }
  out += "\n";
  for (const std::string& line : table) out += line + "\n";
  if (!adev.empty()) draw(adevChart);

  if (!request.svgPath.empty()) {
    std::vector<Chart> all = charts;
    if (!adev.empty()) all.push_back(adevChart);
    const std::string svg = SvgDocument("quastro history: " + heading, all, table);
    if (const PlatformError error = files.replaceFile(request.svgPath, svg); error.failed()) {
      report.end = HistoryEnd::kSvgNotWritten;
      report.err += "quastro history: cannot write " + request.svgPath + ": " + error.text + "\n";
      return report;
    }
    out += "\nSVG written to " + request.svgPath + "\n";
  }
  return report;
}

}  // namespace quastro
