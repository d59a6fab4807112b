// SPDX-License-Identifier: BSD-2-Clause
// quastro history: the health history read back and shown, as plain-text
// charts for the terminal and, when asked, as one SVG file, each with the
// Allan deviation of the time interval (a table and a log-log chart).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/allan.h"
#include "history/history_files.h"
#include "history/plot.h"
#include "platform/file_store.h"

namespace quastro {

struct HistoryRequest {
  // Files and folders of history; the default folder when empty.
  std::vector<std::string> inputs;
  std::string defaultDirectory;
  // Only the samples of this last span before `now`.
  std::optional<std::chrono::seconds> since;
  std::chrono::sys_seconds now{};
  // The SVG file to write, "" for none.
  std::string svgPath;
  // The terminal's size the charts are fitted to.
  int columns = 80;
  int rows = 24;
};

enum class HistoryEnd {
  kShown,          // the charts were written
  kNoInput,        // an input (or the default folder) is missing or unreadable
  kNoSamples,      // the inputs hold no sample (in the span asked for)
  kSvgNotWritten,  // the SVG file could not be written
};

struct HistoryReport {
  HistoryEnd end = HistoryEnd::kShown;
  std::string out;  // for standard output
  std::string err;  // for standard error: what went wrong
};

HistoryReport ShowHistory(const HistoryRequest& request, FileStore& files);

// The pieces of the report, for its tests and the benchmark:
// The charts of the samples against time (TI, EFC, TFOM and FFOM,
// satellites, chrony's offset); a line breaks where a value is absent or
// the samples pause for more than three of their usual spacings.
std::vector<Chart> HealthCharts(const std::vector<HealthSample>& samples);
// The Allan deviation as a table (a heading, then tau, ADEV and the number
// of terms per line) and as a log-log chart.
std::vector<std::string> AdevTable(const PhaseSeries& phase, const std::vector<AdevPoint>& points);
Chart AdevChart(const std::vector<AdevPoint>& points);

}  // namespace quastro
