// SPDX-License-Identifier: BSD-2-Clause
// quastro history: the health history read back and shown, as plain-text
// charts for the terminal and, when asked, as one SVG file, each with the
// deviations of the time interval (ADEV, MDEV, TDEV: a table and log-log
// charts) and what happened when (the events, marked on the time axes);
// or as one JSON object for a program; and, when asked, the time interval
// as phase data for the frequency-stability tools. The files are streamed:
// what the report keeps grows with the record only by the time intervals
// (12 bytes a sample).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/allan.h"
#include "history/history_files.h"
#include "history/history_summary.h"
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
  // The phase file to write (--phase-out), "" for none.
  std::string phasePath;
  // One JSON object on standard output in place of the charts.
  bool json = false;
  // The terminal's size the charts are fitted to.
  int columns = 80;
  int rows = 24;
};

enum class HistoryEnd {
  kShown,          // the charts (or the JSON) were written
  kNoInput,        // an input (or the default folder) is missing or unreadable
  kNoSamples,      // the inputs hold no sample (in the span asked for)
  kSvgNotWritten,  // the SVG file could not be written
  kPhaseNotWritten,  // the phase file could not be written
};

struct HistoryReport {
  HistoryEnd end = HistoryEnd::kShown;
  std::string out;  // for standard output
  std::string err;  // for standard error: what went wrong
};

HistoryReport ShowHistory(const HistoryRequest& request, FileStore& files);

// The pieces of the report, for its tests:
// The charts of the samples against time (TI, EFC, TFOM and FFOM,
// satellites, chrony's offset), each with the events marked; a line breaks
// where a value is absent or at a gap.
std::vector<Chart> HealthCharts(const HistorySummary& summary);
// The deviations as a table: a heading, then per line tau, ADEV, its
// interval's half width (%) and terms, MDEV, TDEV, their interval's half
// width and terms.
std::vector<std::string> DeviationTable(std::chrono::seconds tau0,
                                        const std::vector<DeviationPoint>& points);
// As log-log charts with error bars: ADEV, MDEV and TDEV one chart each
// (`together`: ADEV and MDEV in one, for SVG, where colours tell them
// apart).
std::vector<Chart> DeviationCharts(const std::vector<DeviationPoint>& points, bool together);
// The events as lines of the report: "2026-12-31T16:35:40Z  state locked -> holdover".
std::vector<std::string> EventLines(const std::vector<HistoryEvent>& events);
// The JSON object of --json (quastro(1) documents its members).
std::string HistoryJson(const HistorySummary& summary, std::chrono::seconds tau0,
                        const std::vector<DeviationPoint>& points);

// The first lines of a phase file (--phase-out): comments that carry tau0
// and the time of the first slot; then one line a slot (PhaseLine).
std::string PhaseHeader(std::chrono::seconds tau0, std::chrono::sys_seconds first);
// A slot's line: the TI (ns) as phase in seconds, "NaN" for none.
std::string PhaseLine(double tiNs);

// The summary of the samples of `inputs` from `from` on, streamed in time
// order (read again in memory and given sorted when they came out of
// order, `also` restarted first); `also`, when given, sees every sample and
// start as the summary does. The summary is finished by the caller.
std::unique_ptr<HistorySummary> SummariseHistory(FileStore& files,
                                                 const std::vector<std::string>& inputs,
                                                 std::optional<std::chrono::sys_seconds> from,
                                                 HistoryCounts& counts, HistorySink* also = nullptr);

// ADEV, MDEV and TDEV of a summary's time intervals, as the report shows them.
std::vector<DeviationPoint> SummaryDeviations(const HistorySummary& summary);

// An event in words, as the report lists it ("state locked -> holdover").
std::string HistoryEventText(const HistoryEvent& event);

}  // namespace quastro
