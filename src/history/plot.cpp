// SPDX-License-Identifier: BSD-2-Clause
#include "history/plot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "history/health_sample.h"

namespace quastro {

namespace {

// Draws a chart either as lines of text, with braille dots for the curves, or as part of an SVG
// document. Both ways first get the ranges from RangesOf(), in mapped units (log10 on a log axis),
// and place points, bars, ticks and marks by their mapped values within them. AxisTicks() works in
// real values instead, so the callers undo the mapping before they ask it for ticks. NaN means "no
// place on this scale" throughout: it breaks a curve, leaves a range as it was, and sends a bar's
// end to the plot's edge. Nothing is kept from one chart to the next.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- scales and ranges ---------------------------------------------------------

// A value on the axis' own straight line: log10 on a log axis. NaN where
// the scale has no place for it.
double Mapped(Scale scale, double v) {
  // On a log axis 1000 maps to 3, while 0 and negative values become NaN, as infinities do on
  // every scale. Callers must test the result before they turn it into a dot or pixel.
  if (!std::isfinite(v)) return kNaN;
  if (scale == Scale::kLog) return v > 0 ? std::log10(v) : kNaN;
  return v;
}

// Starts as NaN, for which low <= high is false, so a new range is empty without a flag of its
// own. NaN values are passed over by take(), so callers may hand it Mapped() results unchecked.
struct Range {
  double low = kNaN;  // mapped
  double high = kNaN;
  bool empty() const { return !(low <= high); }
  void take(double v) {
    if (std::isnan(v)) return;
    if (empty()) {
      low = high = v;
    } else {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
};

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  // Written as a negation so that NaN, too, gets the step 1.
  if (!(raw > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // For 30 the power is 10, and 10 and 20 are too small, so the step is 50. The tiny slack keeps a
  // value that rounding left just above a round step from jumping to the next one.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw * (1 - 1e-9)) return m * power;
  return 10 * power;
}

// The ranges a chart shows, mapped; a flat range is widened so that its
// line lies inside, and a linear y range is widened to whole ticks.
struct ChartRanges {
  Range x, y;
};

// Takes the y range from the points that have a place on both axes, and from their bars. A fixed
// xRange replaces the points' x values but does not filter them: a point outside it still widens
// y.
ChartRanges RangesOf(const Chart& chart, int yTicks) {
  ChartRanges r;
  for (const PlotSeries& s : chart.series)
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const PlotPoint& p = s.points[i];
      const double y = Mapped(chart.yScale, p.y);
      const double x = Mapped(chart.xScale, p.x);
      if (std::isnan(y) || std::isnan(x)) continue;
      r.y.take(y);
      // There may be fewer bars than points; the bar at an index belongs to the point at that
      // index.
      if (i < s.bars.size()) {
        r.y.take(Mapped(chart.yScale, s.bars[i].first));
        r.y.take(Mapped(chart.yScale, s.bars[i].second));
      }
      if (!chart.xRange) r.x.take(x);
    }
  if (chart.xRange) {
    r.x.take(Mapped(chart.xScale, chart.xRange->first));
    r.x.take(Mapped(chart.xScale, chart.xRange->second));
  }
  // Without a drawable point the callers print "(no values)"; the steps below would only compute
  // with NaN.
  if (r.y.empty()) return r;
  // The callers divide by high - low, so a flat range has to be opened. One mapped unit is a
  // second on a time axis and a decade on a log axis.
  if (r.x.high == r.x.low) {
    r.x.low -= 1;
    r.x.high += 1;
  }
  if (chart.xScale == Scale::kLog) {
    // Whole decades, so that the axis ends on ticks. The 1e-9 absorbs rounding: a low end of
    // 2.9999999999 counts as 3 and does not add an empty decade.
    r.x.low = std::floor(r.x.low + 1e-9);
    r.x.high = std::ceil(r.x.high - 1e-9);
  }
  if (r.y.high == r.y.low) {
    // A flat 50 on a linear axis opens to 45 and 55; with five ticks the step is then 2, and the
    // range widens to 44 and 56. A tenth of 0 would open nothing, so 0 gets a pad of 1.
    const double pad = chart.yScale == Scale::kLog || r.y.low == 0 ? 1 : std::fabs(r.y.low) * 0.1;
    r.y.low -= pad;
    r.y.high += pad;
  }
  if (chart.yScale == Scale::kLinear) {
    const double step = NiceStep((r.y.high - r.y.low) / std::max(yTicks, 1));
    r.y.low = std::floor(r.y.low / step + 1e-9) * step;
    r.y.high = std::ceil(r.y.high / step - 1e-9) * step;
  } else if (chart.yScale == Scale::kLog) {
    r.y.low = std::floor(r.y.low + 1e-9);
    r.y.high = std::ceil(r.y.high - 1e-9);
  }
  return r;
}

// ---- tick labels ------------------------------------------------------------------

std::string Fixed(double v, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  std::string text = buffer;
  // No "-0" for a tick at zero.
  if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
  return text;
}

std::string Shortest(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

// Time steps a time axis is ticked at, in seconds.
constexpr double kTimeSteps[] = {1,     2,     5,      10,     15,      30,      60,      120,
                                 300,   600,   900,    1800,   3600,    7200,    10800,   21600,
                                 43200, 86400, 172800, 604800, 1209600, 2592000, 7776000, 31536000};

// Cuts the label out of FormatUtc()'s fixed positions. For the time in the comment below, steps of
// a day or more give "12-31", steps under a minute "16:35:40", and those between "16:35", with the
// date in front when the axis spans more than a day.
std::string TimeLabel(double t, double step, double span) {
  const auto time =
      std::chrono::sys_seconds{std::chrono::seconds{static_cast<long long>(std::floor(t))}};
  const std::string utc = FormatUtc(time);  // 2026-12-31T16:35:40Z
  if (step >= 86400) return utc.substr(5, 5);
  if (step < 60) return utc.substr(11, 8);
  if (span > 86400) return utc.substr(5, 5) + " " + utc.substr(11, 5);
  return utc.substr(11, 5);
}

}  // namespace

std::vector<Tick> AxisTicks(Scale scale, double low, double high, int count) {
  std::vector<Tick> ticks;
  // Also refuses NaN ends. `count` sets how fine the linear and time steps may be; a log axis gets
  // its decades whatever the count.
  if (!(low <= high) || count < 1) return ticks;
  switch (scale) {
    case Scale::kLinear: {
      const double step = NiceStep((high - low) / count);
      // As many decimals as the step needs: 0.5 gives 1, 0.02 gives 2, and 20 gives 0. The 1e-9
      // keeps a logarithm that rounding left just under a whole number from adding a decimal.
      const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
      // Counts in whole multiples of the step, so rounding errors do not add up along the axis.
      // From 0 to 10 with count 5 the step is 2 and the ticks are six, both ends included.
      for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1)
        ticks.push_back({k * step, Fixed(k * step, decimals)});
      break;
    }
    case Scale::kLog: {
      if (!(low > 0)) return ticks;
      for (double k = std::ceil(std::log10(low) - 1e-9); k <= std::log10(high) + 1e-9; k += 1) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "1e%d", static_cast<int>(k));
        ticks.push_back({std::pow(10.0, k), buffer});
      }
      // A range that holds fewer than two powers of ten is labelled at its ends instead: 20 to 50
      // gives "20" and "50".
      if (ticks.size() < 2) ticks = {{low, Shortest(low)}, {high, Shortest(high)}};
      break;
    }
    case Scale::kTime: {
      const double span = high - low;
      // The longest step stands if none in the table is long enough, and then there may be more
      // ticks than asked for. Otherwise the first that fits is taken: two hours with count 5 pass
      // over 900 s, which would need 8 steps, and take 1800 s, which needs 4.
      double step = kTimeSteps[std::size(kTimeSteps) - 1];
      for (double s : kTimeSteps)
        if (span / s <= count) {
          step = s;
          break;
        }
      // Weeks begin on Mondays (1970-01-05 was one); shorter steps at
      // whole multiples of themselves since 1970.
      const double origin = step == 604800 || step == 1209600 ? 4 * 86400.0 : 0;
      // Starts at the first multiple at or after `low`. For low 1000000 and a step of one week
      // that is 1555200, which is Monday 1970-01-19.
      for (double t = std::ceil((low - origin) / step) * step + origin; t <= high; t += step)
        ticks.push_back({t, TimeLabel(t, step, span)});
      break;
    }
  }
  return ticks;
}

// ---- text -----------------------------------------------------------------------

namespace {

// Box-drawing characters of the axes, in UTF-8.
constexpr const char* kAxisTick = "\u2524";    // ┤
constexpr const char* kAxisLine = "\u2502";    // │
constexpr const char* kAxisCorner = "\u2514";  // └
constexpr const char* kAxisFloor = "\u2500";   // ─
constexpr const char* kFloorTick = "\u252c";   // ┬

// The bit of each dot of a braille cell, by column and row.
constexpr std::uint8_t kBrailleBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

// Encodes U+2800 plus the dots' bits as three UTF-8 bytes: bits 0x01 give U+2801, the bytes e2 a0
// 81. An empty cell becomes a plain blank, which lets TextChart() trim the end of a row.
void AppendBraille(std::string& out, std::uint8_t bits) {
  if (bits == 0) {
    out += ' ';
    return;
  }
  const unsigned code = 0x2800u + bits;
  out += static_cast<char>(0xe0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
  out += static_cast<char>(0x80 | (code & 0x3f));
}

// The first `columns` characters of an ASCII or UTF-8 text.
std::string Clipped(const std::string& text, int columns) {
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes do not count as characters, so the cut falls before a lead byte and no
    // character is split.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (seen++ == columns) return text.substr(0, i);
  }
  return text;
}

// A grid of braille cells, each two dots wide and four high and held as one byte of bits, so
// curves that cross in a cell add their dots. Dot (0, 0) is at the top left. set() ignores dots
// outside the grid, while cell() expects a valid place.
class DotCanvas {
 public:
  DotCanvas(int columns, int rows) : columns_(columns), rows_(rows), cells_(columns * rows, 0) {}
  int width() const { return 2 * columns_; }
  int height() const { return 4 * rows_; }
  void set(int x, int y) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    cells_[(y / 4) * columns_ + x / 2] |= kBrailleBits[x % 2][y % 4];
  }
  void line(int x0, int y0, int x1, int y1) {
    // Bresenham's line in whole numbers, with both ends drawn. From (0, 0) to (3, 1) it sets (0,
    // 0), (1, 0), (2, 1) and (3, 1); a line from a dot to itself sets that one dot.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int error = dx + dy;;) {
      set(x0, y0);
      if (x0 == x1 && y0 == y1) return;
      const int twice = 2 * error;
      if (twice >= dy) error += dy, x0 += sx;
      if (twice <= dx) error += dx, y0 += sy;
    }
  }
  std::uint8_t cell(int column, int row) const { return cells_[row * columns_ + column]; }

 private:
  int columns_, rows_;
  std::vector<std::uint8_t> cells_;
};

int ToDot(double v, double low, double high, int dots, bool flip) {
  // Needs high > low, which RangesOf() provides for a range that is not empty. `flip` is for y,
  // where the highest value belongs in dot row 0. Values outside the range, as a fixed xRange
  // allows, land on the edge dot.
  const double f = (v - low) / (high - low);
  const int d = static_cast<int>(std::lround((flip ? 1 - f : f) * (dots - 1)));
  return std::clamp(d, 0, dots - 1);
}

}  // namespace

std::vector<std::string> TextChart(const Chart& chart, int width, int height) {
  width = std::max(width, 20);
  height = std::max(height, 4);
  // The title, the axis floor and the x labels take the other three lines. The least height of 4
  // therefore leaves one row for the plot.
  const int rows = height - 3;
  const int yTickCount = std::max(2, rows / 3);
  const ChartRanges r = RangesOf(chart, yTickCount);
  // The title, and what the x axis counts at the line's right end.
  std::string title = chart.title;
  if (!chart.xLabel.empty()) {
    // Padding pushes the x label to the right end: in 40 columns a title of 10 and a label of 8
    // get 22 blanks between them. The inner min keeps the unsigned subtraction from wrapping when
    // both together are wider than the line; 2 blanks then remain and Clipped() cuts the rest.
    const std::string x = "x: " + chart.xLabel;
    title += std::string(std::max<std::size_t>(
                             2, width - std::min<std::size_t>(width, title.size() + x.size())),
                         ' ') +
             x;
  }
  std::vector<std::string> lines{Clipped(title, width)};
  if (r.y.empty() || r.x.empty()) {
    lines.push_back("  (no values)");
    return lines;
  }
  const auto unmap = [](Scale s, double v) { return s == Scale::kLog ? std::pow(10.0, v) : v; };
  const std::vector<Tick> yTicks = AxisTicks(chart.yScale, unmap(chart.yScale, r.y.low),
                                             unmap(chart.yScale, r.y.high), yTickCount);
  std::size_t labelWidth = 1;
  for (const Tick& t : yTicks) labelWidth = std::max(labelWidth, t.label.size());
  // Labels get at most a third of the width, so the plot keeps its room; longer ones are cut when
  // the rows are labelled.
  labelWidth = std::min<std::size_t>(labelWidth, static_cast<std::size_t>(width / 3));
  // The one column taken off is for the axis character.
  const int columns = width - static_cast<int>(labelWidth) - 1;

  DotCanvas canvas(columns, rows);
  for (const PlotSeries& s : chart.series) {
    // Empty at the start of a run, so the first point after a break is set as a lone dot and is
    // not joined to what came before.
    std::optional<std::pair<int, int>> last;
    for (const PlotPoint& p : s.points) {
      const double x = Mapped(chart.xScale, p.x), y = Mapped(chart.yScale, p.y);
      if (std::isnan(x) || std::isnan(y)) {
        last.reset();
        continue;
      }
      const int dx = ToDot(x, r.x.low, r.x.high, canvas.width(), false);
      const int dy = ToDot(y, r.y.low, r.y.high, canvas.height(), true);
      if (last) {
        canvas.line(last->first, last->second, dx, dy);
      } else {
        canvas.set(dx, dy);
      }
      last = {dx, dy};
    }
    for (std::size_t i = 0; i < s.bars.size() && i < s.points.size(); ++i) {
      const double x = Mapped(chart.xScale, s.points[i].x);
      if (std::isnan(x) || std::isnan(Mapped(chart.yScale, s.points[i].y))) continue;
      const double low = Mapped(chart.yScale, s.bars[i].first);
      const double high = Mapped(chart.yScale, s.bars[i].second);
      const int dx = ToDot(x, r.x.low, r.x.high, canvas.width(), false);
      // An end with no place on the scale, such as a lower end of 0 on a log axis, runs to the
      // edge of the plot.
      const int bottom =
          std::isnan(low) ? canvas.height() - 1 : ToDot(low, r.y.low, r.y.high, canvas.height(), true);
      const int top = std::isnan(high) ? 0 : ToDot(high, r.y.low, r.y.high, canvas.height(), true);
      canvas.line(dx, bottom, dx, top);
    }
  }

  std::vector<std::string> rowLabels(rows);
  for (const Tick& t : yTicks) {
    // A row is four dots high. When two ticks fall in the same row, the earlier and lower one
    // keeps its label.
    const int row =
        ToDot(Mapped(chart.yScale, t.value), r.y.low, r.y.high, canvas.height(), true) / 4;
    if (rowLabels[row].empty()) rowLabels[row] = t.label.substr(0, labelWidth);
  }
  for (int row = 0; row < rows; ++row) {
    std::string line(labelWidth - rowLabels[row].size(), ' ');
    line += rowLabels[row];
    line += rowLabels[row].empty() ? kAxisLine : kAxisTick;
    for (int c = 0; c < columns; ++c) AppendBraille(line, canvas.cell(c, row));
    // No trailing blanks: the plot's right edge is its last dot.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }

  const std::vector<Tick> xTicks =
      AxisTicks(chart.xScale, unmap(chart.xScale, r.x.low), unmap(chart.xScale, r.x.high),
                std::max(2, columns / 16));
  std::vector<bool> marked(columns, false);
  std::string labels(static_cast<std::size_t>(width), ' ');
  int freeFrom = 0;  // the first column of the label line still free
  for (const Tick& t : xTicks) {
    const int column =
        ToDot(Mapped(chart.xScale, t.value), r.x.low, r.x.high, canvas.width(), false) / 2;
    marked[column] = true;
    const int length = static_cast<int>(t.label.size());
    // Centred under its tick, counted from the line's start: with labelWidth 4, a label of 5 for
    // plot column 20 begins at 4 + 1 + 20 - 2 = 23 and leaves the line free from 29. The clamp
    // moves labels near either end back inside the line.
    const int at =
        std::clamp(static_cast<int>(labelWidth) + 1 + column - length / 2, 0, width - length);
    // A label that would run into the one before is dropped, but its tick on the floor stays.
    if (at < freeFrom || length > width) continue;
    labels.replace(at, length, t.label);
    freeFrom = at + length + 1;
  }
  std::vector<char> symbols(columns, '\0');
  for (const ChartMark& m : chart.marks) {
    const double x = Mapped(chart.xScale, m.x);
    // Marks outside the x range are left out, not moved to the edge as points are.
    if (std::isnan(x) || x < r.x.low || x > r.x.high) continue;
    const int column = ToDot(x, r.x.low, r.x.high, canvas.width(), false) / 2;
    // The first mark in a column keeps it. In the floor line a mark's symbol also takes the place
    // of a tick there.
    if (symbols[column] == '\0') symbols[column] = m.symbol;
  }
  std::string floor(labelWidth, ' ');
  floor += kAxisCorner;
  for (int c = 0; c < columns; ++c) {
    if (symbols[c] != '\0') {
      floor += symbols[c];
    } else {
      floor += marked[c] ? kFloorTick : kAxisFloor;
    }
  }
  lines.push_back(std::move(floor));
  labels.erase(labels.find_last_not_of(' ') + 1);
  lines.push_back(std::move(labels));
  return lines;
}

// ---- SVG -------------------------------------------------------------------------

std::string XmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// In pixels. Of a chart's 210 in height, the margins of 30 above and 40 below leave 140 for the
// plot.
constexpr int kChartHeight = 210;
constexpr int kMarginLeft = 80;
constexpr int kMarginRight = 24;
constexpr int kMarginTop = 30;
constexpr int kMarginBottom = 40;
constexpr int kTitleHeight = 40;
constexpr int kNoteLineHeight = 15;
// Given out by the series' index, starting again after the fourth.
constexpr const char* kColours[] = {"#1f5fa8", "#c0392b", "#2e8b3a", "#7d4ba0"};

std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

void Text(std::string& svg, double x, double y, const std::string& anchor, const std::string& text,
          const std::string& extra = "") {
  // Only `text` is escaped. `anchor` and `extra` go into the tag as they are, so they must already
  // be valid markup.
  svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\"" +
         extra + ">" + XmlEscaped(text) + "</text>\n";
}

// The path of one series: per pixel column of a run, its first, lowest,
// highest and last point, in their order.
std::string SeriesPath(const PlotSeries& s, const Chart& chart, const ChartRanges& r, double left,
                       double top, double w, double h,
                       std::vector<std::pair<double, double>>* marks) {
  std::string d;
  bool runOpen = false;
  long column = std::numeric_limits<long>::min();
  std::vector<std::pair<double, double>> bucket;  // pixel x, pixel y in order
  std::size_t lo = 0, hi = 0;
  // Writes out the pending pixel column with at most four points, so the path's length depends on
  // the chart's width and its breaks more than on the number of points. The indices are sorted to
  // restore the points' order and repeats are skipped: ten points with the highest third and the
  // lowest seventh leave indices 0, 2, 6 and 9.
  const auto flush = [&] {
    if (bucket.empty()) return;
    std::size_t keep[4] = {0, lo, hi, bucket.size() - 1};
    std::sort(std::begin(keep), std::end(keep));
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (std::size_t k : keep) {
      if (k == previous) continue;
      previous = k;
      // "M" begins a new run, "L" joins on to the last point. runOpen outlives a change of pixel
      // column, which is what connects one column to the next.
      d += runOpen ? " L" : (d.empty() ? "M" : " M");
      d += Number(bucket[k].first) + " " + Number(bucket[k].second);
      runOpen = true;
    }
    bucket.clear();
  };
  for (const PlotPoint& p : s.points) {
    const double x = Mapped(chart.xScale, p.x), y = Mapped(chart.yScale, p.y);
    if (std::isnan(x) || std::isnan(y)) {
      // The pending points belong to the run that ends here, so they are written before runOpen is
      // cleared; the other way round they would be torn off from their own line.
      flush();
      runOpen = false;
      continue;
    }
    const double px = left + (x - r.x.low) / (r.x.high - r.x.low) * w;
    const double py = top + (r.y.high - y) / (r.y.high - r.y.low) * h;
    // Marks are collected for each drawable point, before the thinning by pixel column.
    if (marks) marks->emplace_back(px, py);
    const long c = std::lround(std::floor(px));
    if (c != column) {
      flush();
      column = c;
    }
    // Pixel y grows downwards, so the lowest value has the greatest py. The test for an empty
    // bucket also resets both indices, which still point into the column written before.
    if (bucket.empty() || py > bucket[lo].second) lo = bucket.size();
    if (bucket.empty() || py < bucket[hi].second) hi = bucket.size();
    bucket.emplace_back(px, py);
  }
  // The last pixel column has no successor to push it out.
  flush();
  return d;
}

void SvgChart(std::string& svg, const Chart& chart, int width, double top) {
  const double left = kMarginLeft, w = width - kMarginLeft - kMarginRight;
  const double plotTop = top + kMarginTop, h = kChartHeight - kMarginTop - kMarginBottom;
  Text(svg, left, top + 18, "start", chart.title, " font-weight=\"bold\"");
  const ChartRanges r = RangesOf(chart, 5);
  if (r.y.empty() || r.x.empty()) {
    Text(svg, left + w / 2, plotTop + h / 2, "middle", "(no values)");
    return;
  }
  svg += "<rect x=\"" + Number(left) + "\" y=\"" + Number(plotTop) + "\" width=\"" + Number(w) +
         "\" height=\"" + Number(h) + "\" fill=\"none\" stroke=\"#888\"/>\n";
  const auto unmap = [](Scale s, double v) { return s == Scale::kLog ? std::pow(10.0, v) : v; };
  // The ranges are in mapped units and AxisTicks() takes real ones, hence unmap() on the way in
  // and Mapped() on each tick that comes back.
  for (const Tick& t :
       AxisTicks(chart.yScale, unmap(chart.yScale, r.y.low), unmap(chart.yScale, r.y.high), 5)) {
    const double y =
        plotTop + (r.y.high - Mapped(chart.yScale, t.value)) / (r.y.high - r.y.low) * h;
    svg += "<line x1=\"" + Number(left) + "\" y1=\"" + Number(y) + "\" x2=\"" + Number(left + w) +
           "\" y2=\"" + Number(y) + "\" stroke=\"#ddd\"/>\n";
    Text(svg, left - 6, y + 4, "end", t.label);
  }
  for (const Tick& t :
       AxisTicks(chart.xScale, unmap(chart.xScale, r.x.low), unmap(chart.xScale, r.x.high), 8)) {
    const double x = left + (Mapped(chart.xScale, t.value) - r.x.low) / (r.x.high - r.x.low) * w;
    svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(plotTop) + "\" x2=\"" + Number(x) +
           "\" y2=\"" + Number(plotTop + h) + "\" stroke=\"#ddd\"/>\n";
    Text(svg, x, plotTop + h + 16, "middle", t.label);
  }
  Text(svg, left + w, plotTop + h + 34, "end", chart.xLabel);
  // Takes a real value and maps it itself; passing a mapped one would apply the logarithm twice on
  // a log axis.
  const auto toX = [&](double v) {
    return left + (Mapped(chart.xScale, v) - r.x.low) / (r.x.high - r.x.low) * w;
  };
  for (const ChartMark& m : chart.marks) {
    const double x = Mapped(chart.xScale, m.x);
    // Judged by the mark's start alone, so a stretch that begins left of the plot is not drawn,
    // even if it ends inside.
    if (std::isnan(x) || x < r.x.low || x > r.x.high) continue;
    const double x0 = toX(m.x);
    // A mark with an extent becomes a shaded band, cut at the right edge and at least one pixel
    // wide so that a short one still shows. One without becomes a dashed line.
    if (m.until > m.x) {
      const double x1 = toX(std::min(m.until, unmap(chart.xScale, r.x.high)));
      svg += "<rect class=\"mark\" x=\"" + Number(x0) + "\" y=\"" + Number(plotTop) +
             "\" width=\"" + Number(std::max(x1 - x0, 1.0)) + "\" height=\"" + Number(h) +
             "\" fill=\"#999\" fill-opacity=\"0.25\"><title>" + XmlEscaped(m.text) +
             "</title></rect>\n";
    } else {
      svg += "<line class=\"mark\" x1=\"" + Number(x0) + "\" y1=\"" + Number(plotTop) +
             "\" x2=\"" + Number(x0) + "\" y2=\"" + Number(plotTop + h) +
             "\" stroke=\"#e67e22\" stroke-dasharray=\"3 3\"><title>" + XmlEscaped(m.text) +
             "</title></line>\n";
    }
  }
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const PlotSeries& s = chart.series[i];
    const std::string colour = kColours[i % std::size(kColours)];
    std::vector<std::pair<double, double>> marks;
    const std::string d =
        SeriesPath(s, chart, r, left, plotTop, w, h, chart.markPoints ? &marks : nullptr);
    // A series without a drawable point also gets no name in the title line. The others keep their
    // colours, which follow the index.
    if (d.empty()) continue;
    svg += "<path class=\"series\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.2\" d=\"" + d + "\"><title>" + XmlEscaped(s.name) +
           "</title></path>\n";
    for (const auto& [x, y] : marks)
      svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"2.5\" fill=\"" +
             colour + "\"/>\n";
    for (std::size_t k = 0; k < s.bars.size() && k < s.points.size(); ++k) {
      const double x = Mapped(chart.xScale, s.points[k].x);
      if (std::isnan(x) || std::isnan(Mapped(chart.yScale, s.points[k].y))) continue;
      const double low = Mapped(chart.yScale, s.bars[k].first);
      const double high = Mapped(chart.yScale, s.bars[k].second);
      const double px = toX(s.points[k].x);
      // As in the text chart, an end with no place on the scale goes to the plot's bottom or top
      // edge. The path below draws the upright and then a cap at each end, 3 pixels to either
      // side.
      const double y0 = std::isnan(low) ? plotTop + h
                                        : plotTop + (r.y.high - low) / (r.y.high - r.y.low) * h;
      const double y1 =
          std::isnan(high) ? plotTop : plotTop + (r.y.high - high) / (r.y.high - r.y.low) * h;
      svg += "<path class=\"bar\" stroke=\"" + colour + "\" d=\"M" + Number(px) + " " +
             Number(y0) + " L" + Number(px) + " " + Number(y1) + " M" + Number(px - 3) + " " +
             Number(y0) + " L" + Number(px + 3) + " " + Number(y0) + " M" + Number(px - 3) + " " +
             Number(y1) + " L" + Number(px + 3) + " " + Number(y1) + "\"/>\n";
    }
    // Names stand in slots of 70 pixels from the right edge, in the series' order: of three, the
    // first ends 140 pixels left of the last. A single series is left to the chart's title.
    if (chart.series.size() > 1)
      Text(svg, left + w - 4 - 70.0 * static_cast<double>(chart.series.size() - 1 - i), top + 18,
           "end", s.name, " fill=\"" + colour + "\"");
  }
}

}  // namespace

std::string SvgDocument(const std::string& title, const std::vector<Chart>& charts,
                        const std::vector<std::string>& notes, int width) {
  // Two charts and three notes make 40 + 420 + 45 + 20 = 525 pixels. A new block in the document
  // has to be counted here too, or the view box cuts off the end.
  const int height = kTitleHeight + kChartHeight * static_cast<int>(charts.size()) +
                     kNoteLineHeight * static_cast<int>(notes.size()) + 20;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  Text(svg, kMarginLeft, 26, "start", title, " font-size=\"16\" font-weight=\"bold\"");
  double top = kTitleHeight;
  for (const Chart& chart : charts) {
    SvgChart(svg, chart, width, top);
    top += kChartHeight;
  }
  for (const std::string& note : notes) {
    // Advanced before the text is placed, because y is the text's baseline: the first note stands
    // one line below the last chart's area.
    top += kNoteLineHeight;
    Text(svg, kMarginLeft, top, "start", note, " font-family=\"monospace\" xml:space=\"preserve\"");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace quastro
