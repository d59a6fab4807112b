// SPDX-License-Identifier: BSD-2-Clause
#include "history/history_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/duration.h"
#include "base/text.h"

namespace quastro {

namespace {

using namespace std::chrono;
using What = HistoryEvent::What;

// The height of each terminal chart: a third of the window, within these
// bounds.
constexpr int kMinChartRows = 8;
constexpr int kMaxChartRows = 16;
// The phase file is written in pieces of about this size, so that a year of
// slots never stands in memory at once.
constexpr std::size_t kPhaseChunk = 1u << 20;

double SecondsOf(sys_seconds t) { return static_cast<double>(t.time_since_epoch().count()); }

// Only a count of exactly 1 takes the singular, so 0 gives "0 files".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What share of the samples each state has: "locked 99.5%, holdover 0.5%".
std::string StateShares(const HistorySummary& summary) {
  // The count stands first in each pair, so the sort below compares counts before names. Sorting
  // through reverse iterators puts the largest count first; equal counts come in reverse order of
  // name.
  std::vector<std::pair<std::size_t, std::string>> ordered;
  for (const auto& [state, n] : summary.states()) ordered.emplace_back(n, state);
  std::sort(ordered.rbegin(), ordered.rend());
  std::string line = "state:";
  for (const auto& [n, state] : ordered) {
    char share[32];
    // The division needs at least one sample. ShowHistory returns before this point when the
    // summary has none.
    std::snprintf(share, sizeof share, " %.1f%%",
                  100.0 * static_cast<double>(n) / static_cast<double>(summary.samples()));
    // "state:" is 6 characters long, so the first share follows a space and each later one a
    // comma.
    line += (line.size() > 6 ? ", " : " ") + state + share;
  }
  return line;
}

// The symbol an event has on a time axis, and whether it goes on every
// chart (else only on the TFOM or FFOM chart).
char Symbol(const HistoryEvent& e) {
  switch (e.what) {
    // An empty new state is tested first, because it has no first letter to take.
    case What::kState: return e.toState.empty() ? 'u' : e.toState[0];  // l, h, r, p, u
    case What::kValidity: return e.toState == "valid" ? 'V' : 'v';
    // Only a count that falls to 0 shows as lost; a change to any other count shows as '+'.
    case What::kSatellites: return e.to == 0 ? '0' : '+';
    case What::kTfom: return 't';
    case What::kFfom: return 'f';
    case What::kKeeperStarted: return 'k';
    case What::kKeeperStopped: return 'x';
    case What::kGap: return 'g';
  }
  return '*';
}

// Words one event for the lists, the chart marks and HistoryEventText, so that all of them say the
// same. The time is left to the caller, except for the end of a gap, which is part of its text.
std::string EventText(const HistoryEvent& e) {
  switch (e.what) {
    case What::kState: return "state " + e.fromState + " -> " + e.toState;
    case What::kValidity: return "outputs " + e.toState;
    case What::kSatellites:
      return "satellites " + std::to_string(e.from) + " -> " + std::to_string(e.to);
    case What::kTfom:
    case What::kFfom: {
      // Flapping that came back where it began names its one value.
      const std::string name = e.what == What::kTfom ? "TFOM " : "FFOM ";
      // Six changes that began and ended at 4 read "TFOM 4 and back", followed by the count. With
      // a count of 1 the text always has the arrow.
      std::string text = e.from == e.to && e.count > 1
                             ? name + std::to_string(e.from) + " and back"
                             : name + std::to_string(e.from) + " -> " + std::to_string(e.to);
      if (e.count > 1)
        text += " (" + std::to_string(e.count) + " changes, each within " +
                FormatDuration(kFlapWindow) + " of the last)";
      return text;
    }
    case What::kKeeperStarted: return "keeper started";
    case What::kKeeperStopped: return "keeper stopped (its last sample)";
    case What::kGap: {
      // The bracket opened here is closed only by the return below, so that a note on the keeper
      // lands inside it. Any keeper value other than "stopped" or "running" adds no note.
      std::string text = "no samples until " + FormatUtc(e.until) + " (" +
                         FormatDuration(e.until - e.time);
      if (e.keeper == "stopped") text += "; the keeper was stopped";
      if (e.keeper == "running") text += "; the keeper was running";
      return text + ")";
    }
  }
  return "";
}

// The marks of the events on a time chart: the gaps and the keeper first
// (a column keeps its first mark), then the states and satellites, then
// (on their own chart) TFOM or FFOM.
std::vector<ChartMark> Marks(const std::vector<HistoryEvent>& events, std::optional<What> figure) {
  std::vector<ChartMark> marks;
  // Each call of add walks all events once and appends those of its group. The marks are therefore
  // ordered by group first and by their place in the event list second, which gives a gap
  // precedence over a state change in the same column.
  const auto add = [&](auto wanted) {
    for (const HistoryEvent& e : events) {
      if (!wanted(e.what)) continue;
      ChartMark m;
      // Marks use the same scale as xRange in TimeChart, seconds since the epoch, so that they
      // line up with the time axis.
      m.x = SecondsOf(e.time);
      m.symbol = Symbol(e);
      m.text = FormatUtc(e.time) + " " + EventText(e);
      if (e.what == What::kGap) m.until = SecondsOf(e.until);
      marks.push_back(m);
    }
  };
  add([](What w) { return w == What::kGap || w == What::kKeeperStarted || w == What::kKeeperStopped; });
  add([](What w) { return w == What::kState || w == What::kValidity || w == What::kSatellites; });
  // Without a figure the TFOM and FFOM changes are left out altogether, as on the TI or satellite
  // charts.
  if (figure) add([&](What w) { return w == *figure; });
  return marks;
}

Chart TimeChart(std::string title, std::vector<PlotSeries> series, const HistorySummary& summary,
                std::optional<What> figure) {
  Chart c;
  c.title = std::move(title);
  c.xLabel = "UTC";
  // The range comes from the whole summary and not from the points of the series. All time charts
  // thus share one axis, even where a value is missing at the start or the end.
  c.xRange = {{SecondsOf(summary.first()), SecondsOf(summary.last())}};
  c.series = std::move(series);
  c.marks = Marks(summary.events(), figure);
  return c;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape is six characters and the terminator, so it fits in 8 bytes.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A number as JSON: the shortest form, null for none.
std::string JsonNumber(double v) {
  const std::string text = ShortestNumber(v);
  return text.empty() ? "null" : text;
}

std::string JsonTime(sys_seconds t) { return JsonString(FormatUtc(t)); }

}  // namespace

std::vector<Chart> HealthCharts(const HistorySummary& summary) {
  // With no samples there is no time range to draw, so the summary's first and last times are not
  // asked for.
  if (summary.samples() == 0) return {};
  std::vector<Chart> charts;
  charts.push_back(TimeChart("TI, 1PPS against GPS (ns)", {summary.series(Track::kTi, "TI")},
                             summary, std::nullopt));
  charts.push_back(TimeChart("EFC (% of range)", {summary.series(Track::kEfc, "EFC")}, summary,
                             std::nullopt));
  // This is the one chart with two series, and its marks are the TFOM changes. For the terminal
  // ShowHistory splits it by series and gives each part the marks of its own figure, choosing by
  // the name "FFOM" set here.
  charts.push_back(TimeChart(
      "TFOM and FFOM",
      {summary.series(Track::kTfom, "TFOM"), summary.series(Track::kFfom, "FFOM")}, summary,
      What::kTfom));
  charts.push_back(TimeChart("Satellites tracked",
                             {summary.series(Track::kSatellites, "satellites")}, summary,
                             std::nullopt));
  charts.push_back(TimeChart("chrony offset (us)",
                             {summary.series(Track::kChronyOffset, "chrony offset")}, summary,
                             std::nullopt));
  return charts;
}

// Builds the table once for both the terminal and the notes of the SVG file. tau0 must not be zero
// when there are points, since each tau is divided by it.
std::vector<std::string> DeviationTable(seconds tau0, const std::vector<DeviationPoint>& points) {
  std::vector<std::string> lines;
  if (points.empty()) {
    lines.push_back("Deviations of TI: too few readings");
    return lines;
  }
  lines.push_back("Deviations of TI as phase (tau0 " + std::to_string(tau0.count()) +
                  " s; terms that touch a gap left out;");
  lines.push_back("  +- one sigma, sigma / sqrt(n / m) for n terms at tau = m tau0)");
  lines.push_back("   tau (s)        ADEV     +-         n        MDEV    TDEV (s)     +-         n");
  for (const DeviationPoint& p : points) {
    // Dividing two durations gives a whole number: tau 40 s with tau0 10 s is m = 4.
    const double m = static_cast<double>(p.tau / tau0);
    // Overlapping terms are not independent, so n terms count as about n / m. With n = 400 and m =
    // 4 that is 100, and the half width is 10.0%. Fewer terms than m would round down to 0; the
    // floor of 1 prevents a division by zero and gives 100%.
    const auto half = [m](std::size_t terms) {
      return 100.0 / std::sqrt(std::max(1.0, std::floor(static_cast<double>(terms) / m)));
    };
    char line[160];
    // A tau can have ADEV terms but none for MDEV. TDEV shares the MDEV terms, so both show a
    // dash, in the same column widths as the numbers below.
    if (p.mdevTerms == 0) {
      std::snprintf(line, sizeof line, "%10lld  %10.3e %5.1f%% %9zu  %10s  %10s %6s %9zu",
                    static_cast<long long>(p.tau.count()), p.adev, half(p.adevTerms), p.adevTerms,
                    "-", "-", "-", p.mdevTerms);
    } else {
      // The count of a chrono duration has no fixed integer type, so it is cast to match %lld.
      std::snprintf(line, sizeof line, "%10lld  %10.3e %5.1f%% %9zu  %10.3e  %10.3e %5.1f%% %9zu",
                    static_cast<long long>(p.tau.count()), p.adev, half(p.adevTerms), p.adevTerms,
                    p.mdev, p.tdevS, half(p.mdevTerms), p.mdevTerms);
    }
    lines.push_back(line);
  }
  return lines;
}

// Two helpers do the work: one makes an empty log-log chart, the other picks a value and its two
// bounds out of each point through member pointers. The result is two charts when `together` is
// set and three otherwise, with TDEV last in both cases.
std::vector<Chart> DeviationCharts(const std::vector<DeviationPoint>& points, bool together) {
  const auto chart = [](std::string title) {
    Chart c;
    c.title = std::move(title);
    c.xLabel = "tau (s)";
    c.xScale = Scale::kLog;
    c.yScale = Scale::kLog;
    c.markPoints = true;
    return c;
  };
  const auto series = [&points](const char* name, double DeviationPoint::*value,
                                double DeviationPoint::*low, double DeviationPoint::*high) {
    PlotSeries s{name, {}, {}};
    for (const DeviationPoint& p : points) {
      // A point and its error bar are added in the same step, so that both lists have the same
      // length and order.
      s.points.push_back({static_cast<double>(p.tau.count()), p.*value});
      s.bars.emplace_back(p.*low, p.*high);
    }
    return s;
  };
  PlotSeries adev = series("ADEV", &DeviationPoint::adev, &DeviationPoint::adevLow,
                           &DeviationPoint::adevHigh);
  PlotSeries mdev = series("MDEV", &DeviationPoint::mdev, &DeviationPoint::mdevLow,
                           &DeviationPoint::mdevHigh);
  PlotSeries tdev = series("TDEV", &DeviationPoint::tdevS, &DeviationPoint::tdevLowS,
                           &DeviationPoint::tdevHighS);
  std::vector<Chart> charts;
  if (together) {
    charts.push_back(chart("ADEV and MDEV of TI"));
    charts.back().series = {adev, mdev};
  } else {
    charts.push_back(chart("ADEV of TI (overlapping)"));
    charts.back().series = {adev};
    charts.push_back(chart("MDEV of TI"));
    charts.back().series = {mdev};
  }
  charts.push_back(chart("TDEV of TI (s)"));
  charts.back().series = {tdev};
  return charts;
}

std::vector<std::string> EventLines(const std::vector<HistoryEvent>& events) {
  std::vector<std::string> lines;
  for (const HistoryEvent& e : events) lines.push_back(FormatUtc(e.time) + "  " + EventText(e));
  return lines;
}

// Assembles the object by hand, member by member, with strings going through JsonString and
// measured values through JsonNumber. The summary must hold a sample, because its first and last
// times are written without a check; ShowHistory has made sure of that.
std::string HistoryJson(const HistorySummary& summary, seconds tau0,
                        const std::vector<DeviationPoint>& points) {
  std::string j = "{\"samples\":" + std::to_string(summary.samples());
  j += ",\"first\":" + JsonTime(summary.first()) + ",\"last\":" + JsonTime(summary.last());
  j += ",\"tau0_s\":" + std::to_string(tau0.count());
  j += ",\"states\":{";
  // This flag puts a comma before every member but the first. It is set again before the events
  // and the gaps, or those lists would open with a comma.
  bool firstMember = true;
  for (const auto& [state, n] : summary.states()) {
    if (!firstMember) j += ',';
    firstMember = false;
    // Four decimals: a share, not a count.
    const double share =
        std::round(1e4 * static_cast<double>(n) / static_cast<double>(summary.samples())) / 1e4;
    // One sample in three gives 0.3333. Each share is rounded by itself, so the sum can miss 1
    // slightly: three equal states add up to 0.9999.
    j += JsonString(state) + ":" + JsonNumber(share);
  }
  j += "},\"deviations\":[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DeviationPoint& p = points[i];
    if (i > 0) j += ',';
    j += "{\"tau_s\":" + std::to_string(p.tau.count());
    j += ",\"adev\":" + JsonNumber(p.adev) + ",\"adev_low\":" + JsonNumber(p.adevLow) +
         ",\"adev_high\":" + JsonNumber(p.adevHigh) +
         ",\"adev_terms\":" + std::to_string(p.adevTerms);
    j += ",\"mdev\":" + JsonNumber(p.mdev) + ",\"mdev_low\":" + JsonNumber(p.mdevLow) +
         ",\"mdev_high\":" + JsonNumber(p.mdevHigh) +
         ",\"mdev_terms\":" + std::to_string(p.mdevTerms);
    j += ",\"tdev_s\":" + JsonNumber(p.tdevS) + ",\"tdev_low_s\":" + JsonNumber(p.tdevLowS) +
         ",\"tdev_high_s\":" + JsonNumber(p.tdevHighS);
    // This repeats the number given as adev_terms.
    j += ",\"terms\":" + std::to_string(p.adevTerms) + "}";
  }
  j += "],\"events\":[";
  firstMember = true;
  for (const HistoryEvent& e : summary.events()) {
    if (!firstMember) j += ',';
    firstMember = false;
    j += "{\"time\":" + JsonTime(e.time) + ",\"what\":";
    // Each case writes the value of "what" and the members of its kind, without the closing brace,
    // which follows the switch for all of them.
    switch (e.what) {
      case What::kState:
        j += "\"state\",\"from\":" + JsonString(e.fromState) + ",\"to\":" + JsonString(e.toState);
        break;
      case What::kValidity:
        j += "\"validity\",\"from\":" + JsonString(e.fromState) + ",\"to\":" + JsonString(e.toState);
        break;
      case What::kSatellites:
        j += "\"satellites\",\"from\":" + std::to_string(e.from) + ",\"to\":" + std::to_string(e.to);
        break;
      // The count is written even when it is 1, whereas EventText mentions it only above 1.
      case What::kTfom:
      case What::kFfom:
        j += std::string(e.what == What::kTfom ? "\"tfom\"" : "\"ffom\"") +
             ",\"from\":" + std::to_string(e.from) + ",\"to\":" + std::to_string(e.to) +
             ",\"count\":" + std::to_string(e.count);
        break;
      // Starts and stops share the name "keeper" and are told apart by "to" alone.
      case What::kKeeperStarted: j += "\"keeper\",\"to\":\"started\""; break;
      case What::kKeeperStopped: j += "\"keeper\",\"to\":\"stopped\""; break;
      case What::kGap:
        j += "\"gap\",\"until\":" + JsonTime(e.until) + ",\"keeper\":" + JsonString(e.keeper);
        break;
    }
    j += "}";
  }
  j += "],\"gaps\":[";
  firstMember = true;
  // The gaps form a list of their own, with "from" and "to" as times. In the event list above, the
  // same span is given by "time" and "until".
  for (const HistoryEvent& e : summary.gaps()) {
    if (!firstMember) j += ',';
    firstMember = false;
    j += "{\"from\":" + JsonTime(e.time) + ",\"to\":" + JsonTime(e.until) +
         ",\"keeper\":" + JsonString(e.keeper) + "}";
  }
  j += "]}\n";
  return j;
}

// The data lines carry no time of their own; it follows from the header. With tau0 10 s, the
// fourth data line lies 30 s after the first.
std::string PhaseHeader(seconds tau0, sys_seconds first) {
  return "# quastro history: the 1PPS TI as phase (s), one line a slot of tau0 from the first "
         "reading, NaN where there is none\n"
         "# tau0_s " +
         std::to_string(tau0.count()) + "\n# first " + FormatUtc(first) + "\n";
}

std::string PhaseLine(double tiNs) {
  // A slot without a reading still takes a line, or every later line would move to an earlier
  // time.
  if (std::isnan(tiNs)) return "NaN\n";
  // The point moved, not divided: 1.5 ns is 1.5e-09 s.
  return ShortestNumber(ShiftDecimal(tiNs, -9)) + "\n";
}

namespace {
// Gives each sample and start to the summary and to `also`.
class BothSinks : public HistorySink {
 public:
  // The first sink is required, the second may be null. Both are only referred to and must outlive
  // this object.
  BothSinks(HistorySink& a, HistorySink* b) : a_(a), b_(b) {}
  void sample(const ReceiverHealth& s) override {
    a_.sample(s);
    if (b_) b_->sample(s);
  }
  void keeperStarted(sys_seconds t) override {
    a_.keeperStarted(t);
    if (b_) b_->keeperStarted(t);
  }

 private:
  HistorySink& a_;
  HistorySink* b_;
};
}  // namespace

std::string HistoryEventText(const HistoryEvent& event) { return EventText(event); }

std::unique_ptr<HistorySummary> SummariseHistory(FileStore& files,
                                                 const std::vector<std::string>& inputs,
                                                 std::optional<sys_seconds> from,
                                                 HistoryCounts& counts, HistorySink* also) {
  // The first pass streams the files straight into the summary, which notes whether the samples
  // came in time order. Only when they did not is the costlier second pass made.
  auto summary = std::make_unique<HistorySummary>();
  BothSinks both(*summary, also);
  StreamHistory(files, inputs, from, both, counts);
  // When an input could not be read there is no second pass; the caller finds the reasons in
  // counts.unreadable.
  if (counts.unreadable.empty() && !summary->inOrder()) {
    // Inputs named out of order, or a clock set back: read again, all in
    // memory this once, and given in time order.
    const HistoryRead read = ReadHistory(files, inputs, from);
    // The counts are replaced, not added to, or the files of both passes would be counted.
    counts = read;
    // The old summary has already taken in samples out of order, so a fresh one is filled. `also`
    // has seen them too and is told to start over.
    summary = std::make_unique<HistorySummary>();
    if (also) also->restart();
    BothSinks again(*summary, also);
    // Merges two sorted lists, with k as the next start not yet given. A start at the same time as
    // a sample goes first: starts 100 and 250 with samples 100, 200 and 300 come out as start 100,
    // 100, 200, start 250, 300.
    std::size_t k = 0;
    for (const ReceiverHealth& s : read.samples) {
      for (; k < read.keeperStarts.size() && read.keeperStarts[k] <= s.time; ++k)
        again.keeperStarted(read.keeperStarts[k]);
      again.sample(s);
    }
    // Starts later than the last sample are still waiting here.
    for (; k < read.keeperStarts.size(); ++k) again.keeperStarted(read.keeperStarts[k]);
  }
  return summary;
}

std::vector<DeviationPoint> SummaryDeviations(const HistorySummary& summary) {
  const TimeIntervalRecord& ti = summary.timeIntervals();
  DeviationAccumulator deviations(ti.tau0(), ti.slots());
  // The slots hold nanoseconds and the deviations take seconds.
  ti.forEachSlot([&](double ns) { deviations.add(ns * 1e-9); });
  return deviations.finish();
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
  // The span is measured back from the time in the request, not from a clock read here.
  if (request.since) from = request.now - *request.since;
  HistoryCounts counts;
  const std::unique_ptr<HistorySummary> summary = SummariseHistory(files, inputs, from, counts);
  for (const std::string& why : counts.unreadable) report.err += "quastro history: " + why + "\n";
  // One unreadable input ends the report, even if others gave samples, so that a partial record is
  // not shown as the whole.
  if (!counts.unreadable.empty()) {
    report.end = HistoryEnd::kNoInput;
    return report;
  }
  // This has to come before the summary's times are used and the shares divided by its sample
  // count.
  if (summary->samples() == 0) {
    report.end = HistoryEnd::kNoSamples;
    report.err += "quastro history: no samples";
    if (request.since) report.err += " in the last " + FormatDuration(*request.since);
    report.err += " (" + Plural(counts.files, "file", "files") + " read)\n";
    return report;
  }
  // SummariseHistory leaves this to its caller; it comes before the slots and events are used
  // below.
  summary->finish();

  // The deviations, and the phase file, from one pass over the slots.
  const TimeIntervalRecord& ti = summary->timeIntervals();
  const seconds tau0 = ti.tau0();
  DeviationAccumulator deviations(tau0, ti.slots());
  std::string phase;
  PlatformError phaseError;
  const bool writePhase = !request.phasePath.empty();
  if (writePhase) {
    (void)files.removeFile(request.phasePath);
    // The header waits in the buffer and goes out with the first piece.
    phase = PhaseHeader(tau0, ti.first());
  }
  ti.forEachSlot([&](double ns) {
    // Slots without a reading are passed on as well, so that the accumulator keeps each slot's
    // place in time.
    deviations.add(ns * 1e-9);
    if (!writePhase) return;
    phase += PhaseLine(ns);
    if (phase.size() >= kPhaseChunk && !phaseError.failed()) {
      phaseError = files.append(request.phasePath, phase);
      phase.clear();
    }
  });
  // Writes what is left below the chunk size, which for a short record is the whole file. After a
  // failed append nothing more is tried, so phaseError keeps the first failure.
  if (writePhase && !phaseError.failed()) phaseError = files.append(request.phasePath, phase);
  const std::vector<DeviationPoint> points = deviations.finish();

  std::string& out = report.out;
  const std::string heading = Plural(summary->samples(), "sample", "samples") + " from " +
                              FormatUtc(summary->first()) + " to " + FormatUtc(summary->last()) +
                              " (" + Plural(counts.files, "file", "files") + ")";
  // With JSON, standard output holds this object and nothing else. The later messages about
  // written files are held back for the same reason.
  if (request.json) {
    out = HistoryJson(*summary, tau0, points);
  } else {
    out += "quastro history: " + heading + "\n";
    // Joins whichever counts are not zero, as in "skipped: 2 malformed lines, 1 torn line".
    std::string skipped;
    if (counts.malformed > 0)
      skipped += Plural(counts.malformed, "malformed line", "malformed lines");
    if (counts.torn > 0)
      skipped += (skipped.empty() ? "" : ", ") + Plural(counts.torn, "torn line", "torn lines");
    if (!skipped.empty()) out += "skipped: " + skipped + "\n";
    out += StateShares(*summary) + "\n";
  }

  // Charts, table and events are made for JSON requests too, since an SVG file can be asked for
  // along with it.
  const std::vector<Chart> charts = HealthCharts(*summary);
  const std::vector<std::string> table = DeviationTable(tau0, points);
  const std::vector<std::string> events = EventLines(summary->events());
  if (!request.json) {
    if (!events.empty())
      out += Plural(events.size(), "event", "events") +
             " (listed at the end), marked on the time axes: l h r p u the state (locked, "
             "holdover, recovery, power-up, unknown), v V the outputs not valid and valid again, 0 + "
             "the satellites lost and back, k x the "
             "keeper started and stopped, g no samples, t f TFOM and FFOM\n";
    // A narrower or unknown width is treated as 40 columns. For the height, 24 rows give 8, 36
    // give 12, and 60 would give 20 but are held to 16.
    const int width = std::max(request.columns, 40);
    const int height = std::clamp(request.rows / 3, kMinChartRows, kMaxChartRows);
    const auto draw = [&](const Chart& chart) {
      out += "\n";
      for (const std::string& line : TextChart(chart, width, height)) out += line + "\n";
    };
    for (const Chart& chart : charts) {
      // The terminal's dots cannot tell two series apart: one chart each.
      for (const PlotSeries& s : chart.series) {
        // Works on a copy, because the SVG part below needs the charts with all their series.
        Chart one = chart;
        if (chart.series.size() > 1) {
          one.title = s.name;
          // Each figure's own changes on its own chart.
          one.marks = Marks(summary->events(), s.name == "FFOM" ? What::kFfom : What::kTfom);
        }
        one.series = {s};
        draw(one);
      }
    }
    out += "\n";
    for (const std::string& line : table) out += line + "\n";
    // Without points the table already says that there were too few readings, and no empty charts
    // follow.
    if (!points.empty())
      for (const Chart& chart : DeviationCharts(points, false)) draw(chart);
    if (!events.empty()) {
      out += "\nEvents (UTC):\n";
      for (const std::string& line : events) out += line + "\n";
    }
  }

  if (!request.svgPath.empty()) {
    // The SVG takes the time charts undivided, and ADEV and MDEV in one chart, because its colours
    // tell the series apart. The table and the events go along as notes.
    std::vector<Chart> all = charts;
    if (!points.empty())
      for (const Chart& chart : DeviationCharts(points, true)) all.push_back(chart);
    std::vector<std::string> notes = table;
    if (!events.empty()) {
      notes.push_back("");
      notes.push_back("Events (UTC):");
      notes.insert(notes.end(), events.begin(), events.end());
    }
    const std::string svg = SvgDocument("quastro history: " + heading, all, notes);
    // On failure the report still carries the output made so far; only the end code and the error
    // text tell of the missing file.
    if (const PlatformError error = files.replaceFile(request.svgPath, svg); error.failed()) {
      report.end = HistoryEnd::kSvgNotWritten;
      report.err += "quastro history: cannot write " + request.svgPath + ": " + error.text + "\n";
      return report;
    }
    if (!request.json) out += "\nSVG written to " + request.svgPath + "\n";
  }
  // The phase file was written during the pass over the slots; its outcome is told only here,
  // after the charts.
  if (writePhase) {
    if (phaseError.failed()) {
      report.end = HistoryEnd::kPhaseNotWritten;
      report.err +=
          "quastro history: cannot write " + request.phasePath + ": " + phaseError.text + "\n";
      return report;
    }
    if (!request.json) out += "Phase written to " + request.phasePath + "\n";
  }
  return report;
}

}  // namespace quastro
