// SPDX-License-Identifier: BSD-2-Clause
// The charts: the text chart's size and axes (and one small chart whole),
// the SVG document's shape, and the history command's report from files in
// memory.
#include "history/history_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "support/memory_file_store.h"

namespace quastro {
namespace {

using namespace std::chrono;
using test::MemoryFileStore;

// The characters of a UTF-8 line (what a terminal gives a column each).
std::size_t Columns(const std::string& line) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: "┤" is three bytes but adds one.
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on one byte after each match, not after its end, so overlapping matches count
  // too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every element of the document is closed, in order, and the text holds no
// bare < or &.
bool WellFormed(const std::string& xml) {
  // Names of the elements still open, the innermost last. A closing tag must match the last one,
  // and the stack must be empty at the end.
  std::vector<std::string> open;
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml[at] == '&') {
      const std::size_t end = xml.find(';', at);
      static const std::regex kEntity("&(amp|lt|gt|quot|apos);");
      // The substring runs from & through the semicolon, so an & in plain text fails whatever
      // follows it. Numeric references such as &#39; are refused as well: the five named entities
      // are the whole list.
      if (end == std::string::npos || !std::regex_match(xml.substr(at, end - at + 1), kEntity))
        return false;
      at = end + 1;
      continue;
    }
    if (xml[at] != '<') {
      ++at;
      continue;
    }
    const std::size_t end = xml.find('>', at);
    if (end == std::string::npos) return false;
    const std::string tag = xml.substr(at + 1, end - at - 1);
    // A < before the next > means that a bare < stood in the text or that the tag before it was
    // never finished.
    if (tag.find('<') != std::string::npos) return false;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return false;
      open.pop_back();
    } else if (tag.back() != '/') {
      // The name ends at the first space or newline, where attributes begin; without either, the
      // whole tag is the name. Tags ending in / are not pushed, as nothing will close them.
      open.push_back(tag.substr(0, tag.find_first_of(" \n")));
    }
    at = end + 1;
  }
  return open.empty();
}

Chart Ramp() {
  Chart c;
  c.title = "ramp (V)";
  c.xLabel = "s";
  c.xScale = Scale::kLinear;
  // A symmetric peak, 0 to 4 and back over x from 0 to 20, so a chart drawn shifted or mirrored
  // top to bottom is easy to see.
  c.series.push_back({"ramp", {{0, 0}, {10, 4}, {20, 0}}, {}});
  return c;
}

TEST(TextChart, ASmallChartWhole) {
  // Seven lines: the title with the x label, four rows of plot, the axis and its labels. A braille
  // character holds 2 by 4 dots, so the 22 columns right of the y axis give a grid of 44 by 16
  // dots.
  const std::vector<std::string> want = {
      "ramp (V)            x: s", "4┤        ⢀⡠⠒⠑⠢⡀",         " │     ⢀⡠⠒⠁    ⠈⠑⠤⡀",
      "2┤   ⡠⠔⠁          ⠈⠒⢄⡀",   "0┤⡠⠔⠉                ⠈⠢⢄", " └┬──────────┬─────────┬",
      "  0         10        20",
  };
  EXPECT_EQ(TextChart(Ramp(), 24, 7), want);
}

TEST(TextChart, FitsTheSizeItIsGivenAndLabelsBothAxes) {
  Chart ti;
  ti.title = "TI (ns)";
  ti.xLabel = "UTC";
  const double t0 = 1'798'761'600;  // 2027-01-01T00:00:00Z
  ti.series.push_back({"TI", {}, {}});
  // One day at 10 s steps. The sine runs through 8640 / 700 = 12.3 radians, almost two waves, and
  // so comes close enough to both 20 and -20 for those ticks to end the axis.
  for (int i = 0; i < 8640; ++i)
    ti.series[0].points.push_back({t0 + 10.0 * i, 20 * std::sin(i / 700.0)});
  // A height of 4 leaves a single plot row, as three lines go to title, axis and labels. Both y
  // axis checks below then read lines[1], and "-20┤" satisfies the two of them since it contains
  // "20┤".
  const std::pair<int, int> sizes[] = {{80, 12}, {40, 6}, {132, 20}, {20, 4}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = TextChart(ti, width, height);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(height));
    for (const std::string& line : lines)
      EXPECT_LE(Columns(line), static_cast<std::size_t>(width)) << line;
    EXPECT_EQ(lines[0].rfind("TI (ns)", 0), 0u);
    EXPECT_NE(lines[0].find("x: UTC"), std::string::npos);
    // The y axis: its top and bottom rows are labelled ticks of the range.
    EXPECT_NE(lines[1].find("20┤"), std::string::npos) << lines[1];
    EXPECT_NE(lines[height - 3].find("-20┤"), std::string::npos) << lines[height - 3];
    EXPECT_NE(lines[height - 2].find("└"), std::string::npos);
    // The x axis: times of day, the first at midnight, under the axis' start.
    EXPECT_LT(lines[height - 1].find("00:00"), lines[height - 2].find("┬")) << lines[height - 1];
  }
  Chart empty = ti;
  // A series whose only value is NaN counts as having none. The chart then shrinks to its title
  // and a notice instead of filling the 12 lines asked for.
  empty.series[0].points = {{t0, NAN}};
  const std::vector<std::string> none = TextChart(empty, 80, 12);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[1], "  (no values)");
}

TEST(AxisTicks, RoundStepsForEachScale) {
  struct Case {
    Scale scale;
    double low, high;
    int count;
    std::vector<std::string> labels;
  };
  const double midnight = 1'798'761'600;  // 2027-01-01T00:00:00Z
  // The count is a wish and the round step decides: 0 to 10 with 5 gives six ticks, 30 days with 5
  // give four. Ticks stay inside the range, so -0.3 to 0.25 starts at -0.2. A log axis takes whole
  // decades if it has them; 2e-12 to 5e-12 contains none and is labelled at 2 and 5. On a time
  // axis 150 s with 3 become full minutes, two days with 4 become 12 hours with the date added,
  // and 30 days become weeks, here starting on Monday 01-04.
  const Case cases[] = {
      {Scale::kLinear, 0, 10, 5, {"0", "2", "4", "6", "8", "10"}},
      {Scale::kLinear, -0.3, 0.25, 4, {"-0.2", "0.0", "0.2"}},
      {Scale::kLinear, 49.93, 50.07, 3, {"49.95", "50.00", "50.05"}},
      {Scale::kLog, 3, 2e5, 5, {"1e1", "1e2", "1e3", "1e4", "1e5"}},
      {Scale::kLog, 2e-12, 5e-12, 5, {"2e-12", "5e-12"}},
      {Scale::kTime, midnight, midnight + 86400, 4, {"00:00", "06:00", "12:00", "18:00", "00:00"}},
      {Scale::kTime, midnight + 50, midnight + 200, 3, {"00:01", "00:02", "00:03"}},
      {Scale::kTime,
       midnight - 86400,
       midnight + 86400,
       4,
       {"12-31 00:00", "12-31 12:00", "01-01 00:00", "01-01 12:00", "01-02 00:00"}},
      {Scale::kTime, midnight, midnight + 30 * 86400, 5, {"01-04", "01-11", "01-18", "01-25"}},
      {Scale::kTime,
       midnight + 1,
       midnight + 4,
       3,
       {"00:00:01", "00:00:02", "00:00:03", "00:00:04"}},
  };
  for (const Case& c : cases) {
    // The first label names the case in a failure, so a case needs at least one label: front() of
    // an empty vector is undefined.
    SCOPED_TRACE(c.labels.front());
    std::vector<std::string> labels;
    for (const Tick& t : AxisTicks(c.scale, c.low, c.high, c.count)) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(SvgDocument, OnePathPerSeriesTextEscapedAndWellFormed) {
  Chart two = Ramp();
  // The title, the series name, the document's title and the text lines each carry characters
  // special to XML, because each reaches the document by its own way and has to be escaped there.
  two.title = "TFOM & FFOM <both>";
  two.series.push_back({"FFOM \"x\"", {{0, 1}, {20, 2}}, {}});
  Chart empty = Ramp();
  empty.series[0].points.clear();
  Chart log = Ramp();
  log.xScale = Scale::kLog;
  log.yScale = Scale::kLog;
  // Points are marked on this chart alone, so the three circles counted below are its three
  // points.
  log.markPoints = true;
  log.series[0].points = {{10, 1e-10}, {100, 1e-11}, {1000, 2e-12}};
  const std::string svg = SvgDocument("quastro history: <test> & 'more'", {Ramp(), two, empty, log},
                                      {"   tau  <adev>"});
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  EXPECT_TRUE(WellFormed(svg)) << svg;
  // One path for Ramp(), two for the chart with two series, none for the empty one and one for the
  // log chart.
  EXPECT_EQ(Count(svg, "<path class=\"series\""), 4u);
  EXPECT_EQ(Count(svg, "<circle"), 3u);
  EXPECT_NE(svg.find("TFOM &amp; FFOM &lt;both&gt;"), std::string::npos);
  EXPECT_NE(svg.find("quastro history: &lt;test&gt; &amp; &apos;more&apos;"), std::string::npos);
  EXPECT_NE(svg.find("FFOM &quot;x&quot;"), std::string::npos);
  EXPECT_NE(svg.find("(no values)"), std::string::npos);
  EXPECT_NE(svg.find("   tau  &lt;adev&gt;"), std::string::npos);
}

TEST(SvgDocument, AMonthOfSamplesIsDrawnWithAFewPointsPerPixelAndBreaksAtGaps) {
  Chart c;
  c.title = "TI (ns)";
  c.series.push_back({"TI", {}, {}});
  // 259200 steps of 10 s are 30 days.
  for (int i = 0; i < 259200; ++i) {
    const double t = 1'798'761'600 + 10.0 * i;
    // The NaN is a gap in the middle of the record. The small sawtooth of period 7 makes
    // neighbouring samples differ, so thinning works on a band of values and not on a smooth line.
    c.series[0].points.push_back({t, i == 100000 ? NAN : std::sin(i / 5000.0) + (i % 7) * 0.01});
  }
  const std::string svg = SvgDocument("t", {c}, {});
  const std::size_t path = svg.find("<path");
  ASSERT_NE(path, std::string::npos);
  // The text of the first path tag, up to its closing bracket. Attributes other than the path data
  // are in it too, so a capital M in one of them would disturb the counts.
  const std::string d = svg.substr(path, svg.find('>', path) - path);
  const std::size_t points = Count(d, " L") + Count(d, "M");
  // 259200 samples over 960 are 270 for each pixel, and at most 4 of them may be drawn. The lower
  // bound catches a thinning so coarse that it leaves a point or less per pixel.
  EXPECT_LE(points, 4u * 960);
  EXPECT_GT(points, 960u);
  EXPECT_EQ(Count(d, "M"), 2u);  // the line starts again after the gap
}

// ---- the report ------------------------------------------------------------------

ReceiverHealth Sample(sys_seconds t, double ti) {
  // Apart from time and TI the fields are the same in each sample, so a change of state, TFOM,
  // FFOM or satellites in a report comes from the test that set it.
  ReceiverHealth s;
  s.time = t;
  s.state = "locked";
  s.tfom = 3;
  s.ffom = 1;
  s.tiNs = ti;
  s.efcPercent = 50;
  s.satellites = 8;
  return s;
}

struct Report : ::testing::Test {
  MemoryFileStore store;
  const sys_seconds t0 = sys_days{year{2026} / 12 / 30};
  void SetUp() override {
    HistoryWriter writer(store, "/h");
    // Two days of 8640 samples, 10 s apart, the last at 23:59:50 on 12-31. TI alternates between
    // -1 and 1 ns, which gives deviations that can be worked out by hand.
    for (int i = 0; i < 2 * 8640; ++i)
      ASSERT_FALSE(writer.append(Sample(t0 + seconds{10 * i}, i % 2 ? 1.0 : -1.0)).failed());
    // A record cut off in the middle, without its newline, at the end of the second day's file. It
    // must follow the loop, or the writer's next sample would be joined to it.
    store.files["/h/quastro-2026-12-31.csv"] += "2026-12-31T23:59:59Z,lock";
  }
  HistoryRequest Request() {
    HistoryRequest r;
    r.defaultDirectory = "/h";
    // The end of the record, passed in by the caller, so the result does not depend on the day the
    // test runs.
    r.now = t0 + days{2};
    r.columns = 100;
    r.rows = 30;
    return r;
  }
};

TEST_F(Report, ShowsTheChartsAndTheDeviationsOfTheDefaultFolder) {
  HistoryRequest request = Request();
  request.svgPath = "/out/history.svg";
  const HistoryReport report = ShowHistory(request, store);
  EXPECT_EQ(report.end, HistoryEnd::kShown);
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.out.rfind(
                "quastro history: 17280 samples from 2026-12-30T00:00:00Z to "
                "2026-12-31T23:59:50Z (2 files)\nskipped: 1 torn line\nstate: locked 100.0%\n",
                0),
            0u)
      << report.out.substr(0, 300);
  for (const char* title : {"TI, 1PPS against GPS (ns)", "EFC (% of range)", "\nTFOM ", "\nFFOM ",
                            "Satellites tracked", "chrony offset (us)", "ADEV of TI",
                            "MDEV of TI", "TDEV of TI (s)", "Deviations of TI as phase (tau0 10 s"})
    EXPECT_NE(report.out.find(title), std::string::npos) << title;
  // chrony's offset was never known.
  EXPECT_EQ(Count(report.out, "(no values)"), 1u);
  // +1 ns, -1 ns: ADEV and MDEV 2 sqrt(2) ns / 10 s at tau 10 s, 0 at
  // 20 s; TDEV tau / sqrt(3) MDEV. The interval's half width 1 / sqrt(n / m).
  EXPECT_NE(report.out.find("        10   2.828e-10   0.8%     17278   2.828e-10   1.633e-09   0.8%"
                            "     17278\n"),
            std::string::npos);
  // With n = 17280 samples and m = tau / 10 s, ADEV has n - 2m terms and MDEV n - 3m + 1: 17278
  // for both at m = 1, then 17276 and 17275 at m = 2. The deviations vanish at 20 s because
  // samples an even number of slots apart are equal, and so are the means over two slots.
  EXPECT_NE(report.out.find("        20   0.000e+00   1.1%     17276   0.000e+00   0.000e+00   1.1%"
                            "     17275\n"),
            std::string::npos);
  // Splits the report at its newlines and holds each line to the 100 columns of the request.
  // Characters are counted, not bytes, as the box and braille characters take three bytes each.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         for (std::size_t at = 0, end; (end = report.out.find('\n', at)) != std::string::npos;
              at = end + 1)
           lines.push_back(report.out.substr(at, end - at));
         return lines;
       }())
    EXPECT_LE(Columns(line), 100u) << line;
  // Has to come before the lookup below: operator[] would add an empty file under that name and
  // hide that none was written.
  ASSERT_TRUE(store.files.count("/out/history.svg"));
  const std::string& svg = store.files["/out/history.svg"];
  EXPECT_TRUE(WellFormed(svg));
  // TI, EFC, TFOM, FFOM, satellites, ADEV, MDEV, TDEV: chrony's offset has
  // no path.
  EXPECT_EQ(Count(svg, "<path class=\"series\""), 8u);
  EXPECT_NE(report.out.find("SVG written to /out/history.svg"), std::string::npos);
}

TEST_F(Report, SinceKeepsTheLastSpanAndSaysWhenItIsEmpty) {
  HistoryRequest request = Request();
  request.since = hours{1};
  // Now is the time of the last sample, 23:59:50. The hour before it includes both ends, so 3600 /
  // 10 + 1 = 361 samples remain, the first at 22:59:50.
  request.now = t0 + days{2} - seconds{10};
  HistoryReport report = ShowHistory(request, store);
  EXPECT_EQ(report.end, HistoryEnd::kShown);
  EXPECT_EQ(report.out.rfind("quastro history: 361 samples from 2026-12-31T22:59:50Z", 0), 0u);
  // A day after the record's end the window opens at 23:00 on 2027-01-01. Neither day's file
  // reaches it, and the message counts no file as read.
  request.now = t0 + days{3};
  report = ShowHistory(request, store);
  EXPECT_EQ(report.end, HistoryEnd::kNoSamples);
  EXPECT_EQ(report.err, "quastro history: no samples in the last 1h (0 files read)\n");
  EXPECT_EQ(report.out, "");
}

TEST_F(Report, AMissingInputOrFolderIsNoInput) {
  HistoryRequest request = Request();
  // The folder has samples, but one missing input is enough to end the whole command without a
  // report.
  request.inputs = {"/h", "/missing.csv"};
  HistoryReport report = ShowHistory(request, store);
  EXPECT_EQ(report.end, HistoryEnd::kNoInput);
  EXPECT_EQ(report.err, "quastro history: /missing.csv: no such file or folder\n");
  request = Request();
  request.defaultDirectory = "";
  EXPECT_EQ(ShowHistory(request, store).end, HistoryEnd::kNoInput);
}

// A day with what happens to a receiver: the keeper stopped for an hour
// (and its start recorded), a holdover with the satellites lost, TFOM
// flapping for half a minute, a pause of the samples while it ran.
struct Events : ::testing::Test {
  MemoryFileStore store;
  const sys_seconds t0 = sys_days{year{2026} / 12 / 30};
  void SetUp() override {
    HistoryWriter writer(store, "/h");
    for (int i = 0; i < 8640; ++i) {
      const sys_seconds t = t0 + seconds{10 * i};
      if (i >= 1000 && i < 1360) continue;           // stopped: 02:46:40 to 03:46:40
      if (i == 1360) {
        // The start is recorded 5 s before the first new sample, at 03:46:35. That record inside
        // the gap is what tells this gap from the later one, where the keeper was running.
        ASSERT_FALSE(writer.appendKeeperStart(t - seconds{5}).failed());
      }
      if (i >= 5000 && i < 5010) continue;           // no samples for 100 s, the keeper running
      // The pattern repeats every three slots, so a phase file shifted by one slot would not
      // match.
      ReceiverHealth s = Sample(t, i % 3 == 0 ? 0.5 : -0.25);
      if (i >= 2000 && i < 2100) s.state = "holdover";
      if (i >= 2000 && i < 2050) s.satellites = 0;
      // Of the three slots only 3001 is odd, so TFOM is 4 for one sample and returns to 3 in the
      // next: two changes 10 s apart, listed as one event at 08:20:10.
      if (i >= 3000 && i < 3003) s.tfom = i % 2 ? 4 : 3;  // 3 -> 4 -> 3 -> 4 -> 3
      // The sample is still written and counted; only its TI is empty. The phase file has NaN
      // here, but no gap is reported.
      if (i == 4000) s.tiNs.reset();                 // one slot without a reading
      if (i >= 6000 && i < 6030) s.ffom = 3;         // unlocked: the outputs not valid for 5 min
      ASSERT_FALSE(writer.append(s).failed());
    }
  }
  HistoryRequest Request() {
    HistoryRequest r;
    r.defaultDirectory = "/h";
    r.now = t0 + days{1};
    r.columns = 100;
    r.rows = 30;
    return r;
  }
};

TEST_F(Events, AreListedWithTheirTimesAndMarkedOnTheCharts) {
  HistoryRequest request = Request();
  request.svgPath = "/h.svg";
  const HistoryReport report = ShowHistory(request, store);
  ASSERT_EQ(report.end, HistoryEnd::kShown) << report.err;
  const std::size_t list = report.out.find("\nEvents (UTC):\n");
  ASSERT_NE(list, std::string::npos);
  // Searching from the heading on keeps a match elsewhere in the report from passing for an event
  // line.
  const std::string events = report.out.substr(list);
  for (const char* line : {
           "2026-12-30T02:46:30Z  keeper stopped (its last sample)\n",
           "2026-12-30T02:46:30Z  no samples until 2026-12-30T03:46:40Z (3610s; the keeper was "
           "stopped)\n",
           "2026-12-30T03:46:35Z  keeper started\n",
           "2026-12-30T05:33:20Z  state locked -> holdover\n",
           "2026-12-30T05:33:20Z  satellites 8 -> 0\n",
           "2026-12-30T05:41:40Z  satellites 0 -> 8\n",
           "2026-12-30T05:50:00Z  state holdover -> locked\n",
           // 3000 is 3, 3001 is 4, 3002 is 3, 3003 on 3 again: four changes
           // within a minute of each other.
           "2026-12-30T08:20:10Z  TFOM 3 and back (2 changes, each within 1m of the last)\n",
           "2026-12-30T13:53:10Z  no samples until 2026-12-30T13:55:00Z (110s; the keeper was "
           "running)\n",
           "2026-12-30T16:40:00Z  outputs not valid\n",
           "2026-12-30T16:45:00Z  outputs valid\n",
       })
    EXPECT_NE(events.find(line), std::string::npos) << line << events;
  // Eleven events are checked above. FFOM going to 3 and back makes the other two, as these
  // changes lie 5 minutes apart and are not folded together like TFOM's.
  EXPECT_NE(report.out.find("13 events (listed at the end)"), std::string::npos);
  // On the TI chart's axis: the stop, the holdover; TFOM's only on its own.
  const std::size_t ti = report.out.find("TI, 1PPS against GPS");
  // The first corner after a chart's title begins that chart's own axis line, where the symbols
  // stand among the box characters.
  const std::size_t axis = report.out.find("└", ti);
  const std::string tiAxis = report.out.substr(axis, report.out.find('\n', axis) - axis);
  for (char symbol : {'x', 'h'}) EXPECT_NE(tiAxis.find(symbol), std::string::npos) << tiAxis;
  EXPECT_EQ(tiAxis.find('t'), std::string::npos) << tiAxis;
  const std::size_t tfom = report.out.find("\nTFOM ");
  const std::size_t tfomAxis = report.out.find("└", tfom);
  EXPECT_NE(report.out.substr(tfomAxis, report.out.find('\n', tfomAxis) - tfomAxis).find('t'),
            std::string::npos);
  const std::string& svg = store.files["/h.svg"];
  EXPECT_TRUE(WellFormed(svg));
  // As a line or (a gap) a band: the 10 events but TFOM's and FFOM's on the
  // TI, EFC and satellites charts, those and TFOM's on the TFOM and FFOM
  // chart; chrony's offset has no values, so no chart to mark.
  EXPECT_EQ(Count(svg, "class=\"mark\""), 3u * 10 + 11);
  EXPECT_NE(svg.find("keeper started"), std::string::npos);
}

TEST_F(Events, TheJsonObjectHasTheNamedMembers) {
  HistoryRequest request = Request();
  request.json = true;
  const HistoryReport report = ShowHistory(request, store);
  ASSERT_EQ(report.end, HistoryEnd::kShown) << report.err;
  const std::string& j = report.out;
  // 8640 slots less 360 for the stop and 10 for the pause leave 8270 samples. 100 of them are
  // holdover: 100 / 8270 = 0.0121.
  EXPECT_EQ(j.rfind("{\"samples\":8270,\"first\":\"2026-12-30T00:00:00Z\",\"last\":"
                    "\"2026-12-30T23:59:50Z\",\"tau0_s\":10,\"states\":{\"holdover\":0.0121,"
                    "\"locked\":0.9879},\"deviations\":[{\"tau_s\":10,\"adev\":",
                    0),
            0u)
      << j.substr(0, 300);
  EXPECT_TRUE(j.ends_with("}\n"));
  // Together with the check before it: the whole object is on one line, and its newline ends the
  // output.
  EXPECT_EQ(Count(j, "\n"), 1u);
  for (const char* member :
       {"\"adev_low\":", "\"adev_high\":", "\"adev_terms\":", "\"mdev\":", "\"mdev_low\":",
        "\"mdev_high\":", "\"mdev_terms\":", "\"tdev_s\":", "\"tdev_low_s\":", "\"tdev_high_s\":",
        "\"terms\":"})
    EXPECT_NE(j.find(member), std::string::npos) << member;
  // A folded flapping keeps its first and last value, here both 3, and adds the count of its
  // changes.
  for (const char* event : {
           "{\"time\":\"2026-12-30T05:33:20Z\",\"what\":\"state\",\"from\":\"locked\",\"to\":"
           "\"holdover\"}",
           "{\"time\":\"2026-12-30T05:33:20Z\",\"what\":\"satellites\",\"from\":8,\"to\":0}",
           "{\"time\":\"2026-12-30T08:20:10Z\",\"what\":\"tfom\",\"from\":3,\"to\":3,\"count\":2}",
           "{\"time\":\"2026-12-30T02:46:30Z\",\"what\":\"keeper\",\"to\":\"stopped\"}",
           "{\"time\":\"2026-12-30T03:46:35Z\",\"what\":\"keeper\",\"to\":\"started\"}",
       })
    EXPECT_NE(j.find(event), std::string::npos) << event;
  EXPECT_NE(j.find("\"gaps\":[{\"from\":\"2026-12-30T02:46:30Z\",\"to\":\"2026-12-30T03:46:40Z\","
                   "\"keeper\":\"stopped\"},{\"from\":\"2026-12-30T13:53:10Z\",\"to\":"
                   "\"2026-12-30T13:55:00Z\",\"keeper\":\"running\"}]}"),
            std::string::npos)
      << j.substr(j.find("\"gaps\""));
  // No chart with it.
  EXPECT_EQ(j.find("┤"), std::string::npos);
}

TEST_F(Events, ThePhaseFileReadsBackAsTheRecordOnItsGrid) {
  HistoryRequest request = Request();
  request.phasePath = "/phase.txt";
  // The export has to replace this text, not append to it. Left in place, the line would reach
  // std::stod below, which throws on it.
  store.files["/phase.txt"] = "an older file\n";
  const HistoryReport report = ShowHistory(request, store);
  ASSERT_EQ(report.end, HistoryEnd::kShown) << report.err;
  const std::string& text = store.files["/phase.txt"];
  std::vector<std::string> header;
  std::vector<double> phase;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line[0] == '#') {
      // Comments belong before the first value, so that line number and slot keep a fixed
      // distance.
      ASSERT_TRUE(phase.empty()) << "a comment after the values: " << line;
      header.push_back(line);
      continue;
    }
    phase.push_back(line == "NaN" ? NAN : std::stod(line));
  }
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[1], "# tau0_s 10");
  EXPECT_EQ(header[2], "# first 2026-12-30T00:00:00Z");
  // A line for each slot of the day, a gap's as NaN.
  ASSERT_EQ(phase.size(), 8640u);
  for (int i = 0; i < 8640; ++i) {
    // 360 + 10 + 1 = 371 slots without a reading. Each still has its line, so a value's position
    // in the file gives its time.
    const bool gap = (i >= 1000 && i < 1360) || (i >= 5000 && i < 5010) || i == 4000;
    SCOPED_TRACE(i);
    if (gap) {
      // NaN is unequal to itself, so these slots cannot be compared with EXPECT_EQ.
      EXPECT_TRUE(std::isnan(phase[i]));
    } else {
      // TI in ns becomes phase in seconds. The comparison is exact, so the file must carry enough
      // digits for each double to read back unchanged.
      EXPECT_EQ(phase[i], i % 3 == 0 ? 0.5e-9 : -0.25e-9);
    }
  }
  EXPECT_NE(report.out.find("Phase written to /phase.txt"), std::string::npos);
  // Its deviations are the report's.
  PhaseSeries series{seconds{10}, phase};
  const std::vector<DeviationPoint> points = Deviations(series);
  ASSERT_FALSE(points.empty());
  char line[80];
  // Rebuilds the start of the report's row for 10 s, tau and ADEV with the same widths and digits,
  // from the phase just read back.
  std::snprintf(line, sizeof line, "%10d  %10.3e", 10, points[0].adev);
  EXPECT_NE(report.out.find(line), std::string::npos) << line;
}

TEST_F(Events, FilesNamedOutOfOrderAreReadInTimeOrder) {
  HistoryWriter writer(store, "/later");
  // These samples begin where the fixture's day ends, 10 s after its last, and run to 990 s past
  // midnight, 00:16:30.
  for (int i = 0; i < 100; ++i)
    ASSERT_FALSE(writer.append(Sample(t0 + days{1} + seconds{10 * i}, 0)).failed());
  HistoryRequest request = Request();
  // The later folder is named first, yet the report must begin with the earlier day. All 8270 +
  // 100 = 8370 samples count, although those in /later are not before the request's now: without
  // since there is no window.
  request.inputs = {"/later", "/h"};
  request.json = true;
  const HistoryReport report = ShowHistory(request, store);
  ASSERT_EQ(report.end, HistoryEnd::kShown) << report.err;
  EXPECT_EQ(report.out.rfind("{\"samples\":8370,\"first\":\"2026-12-30T00:00:00Z\",\"last\":"
                             "\"2026-12-31T00:16:30Z\"",
                             0),
            0u)
      << report.out.substr(0, 200);
  // The keeper's start is merged in along with the samples.
  EXPECT_NE(report.out.find("\"what\":\"keeper\",\"to\":\"started\""), std::string::npos);
}

}  // namespace
}  // namespace quastro
