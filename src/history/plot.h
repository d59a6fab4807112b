// SPDX-License-Identifier: BSD-2-Clause
// Charts of series against time (or on log-log axes), drawn two ways: as
// plain text for a terminal (braille dots, two by four to a character
// cell, with labelled axes) and as an SVG document a browser shows.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quastro {

enum class Scale {
  kTime,  // seconds since 1970-01-01 UTC, labelled as UTC times
  kLinear,
  kLog,  // only positive values are drawn
};

// One point; a NaN y breaks the line there.
struct PlotPoint {
  double x = 0;
  double y = 0;
};

struct PlotSeries {
  std::string name;
  std::vector<PlotPoint> points;
  // An error bar for each point, from its low to its high value (NaN or, on
  // a log axis, not positive: the axis' end); empty for none.
  std::vector<std::pair<double, double>> bars;
};

// Something that happened, marked on a time axis: in the terminal its
// symbol on the axis line (the first mark given keeps a column), in SVG a
// dashed line (a band to `until` when that is later) with `text` as its
// tooltip.
struct ChartMark {
  double x = 0;
  char symbol = '*';
  std::string text;
  double until = 0;
};

struct Chart {
  std::string title;   // with its unit: "TI (ns)"
  std::string xLabel;  // "UTC", "tau (s)"
  Scale xScale = Scale::kTime;
  Scale yScale = Scale::kLinear;
  // The x range shown; by default the points' own.
  std::optional<std::pair<double, double>> xRange;
  // Points drawn on their own as well as joined (a short series).
  bool markPoints = false;
  std::vector<PlotSeries> series;
  std::vector<ChartMark> marks;
};

// The chart as `height` lines of at most `width` columns (UTF-8): the title
// line, the plot with the y axis and its labels on the left, the x axis
// with its tick marks (and the marks' symbols), and the x labels. A log
// axis spans whole decades, each labelled. A chart without a value shows its
// title and "(no values)". Several series share the plot, each in the same
// dots: the caller gives a chart per series where they must be told apart.
std::vector<std::string> TextChart(const Chart& chart, int width, int height);

// An SVG document of `charts` one above the other, `width` pixels wide,
// with `title` at the top and `notes` (lines of monospaced text, such as a
// table) at the bottom. Each series is one path (a move where its line
// breaks), drawn with at most four points per pixel column, so that a
// month of samples stays a small file.
std::string SvgDocument(const std::string& title, const std::vector<Chart>& charts,
                        const std::vector<std::string>& notes, int width = 960);

// `text` with &, <, > and quotes written as XML entities.
std::string XmlEscaped(const std::string& text);

// The ticks of an axis from `low` to `high`: about `count` values at round
// steps (1, 2 or 5 times a power of ten; whole minutes, hours or days for
// time; each power of ten for log), with their labels.
struct Tick {
  double value = 0;
  std::string label;
};
std::vector<Tick> AxisTicks(Scale scale, double low, double high, int count);

}  // namespace quastro
