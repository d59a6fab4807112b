// SPDX-License-Identifier: BSD-2-Clause
#include "app/history_mode.h"

#include <chrono>

#include "app/options.h"
#include "history/history_command.h"

namespace quastro {

namespace {

// A size from an environment variable: digits only, 1 to 9999.
int SizeFrom(const std::string& text) {
  // The length test comes before the conversion, so at most four digits reach std::stoi and it
  // cannot throw. A text such as "0" or "0000" passes and still gives 0, which the caller reads as
  // no size, just like a refused text.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoi(text);
}

}  // namespace

// Columns and rows fall back separately: with COLUMNS=120, LINES unset and a terminal of 100 by
// 40, the charts get 120 by 40.
OutputSize ChartWindow(ProcessInfo& process, OutputSize terminal) {
  OutputSize size;
  size.columns = SizeFrom(process.environment("COLUMNS"));
  size.rows = SizeFrom(process.environment("LINES"));
  if (size.columns == 0) size.columns = terminal.columns > 0 ? terminal.columns : kDefaultColumns;
  if (size.rows == 0) size.rows = terminal.rows > 0 ? terminal.rows : kDefaultRows;
  return size;
}

int RunHistoryMode(const CommandLine& line, ProcessInfo& process, FileStore& files,
                   OutputSize terminal, std::FILE* out, std::FILE* err) {
  HistoryRequest request;
  request.inputs = line.historyInputs;
  request.defaultDirectory =
      DefaultHistoryDirectory([&process](const char* name) { return process.environment(name); });
  request.since = line.since;
  request.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  request.svgPath = line.svgPath;
  request.phasePath = line.phasePath;
  request.json = line.options.json;
  const OutputSize window = ChartWindow(process, terminal);
  request.columns = window.columns;
  request.rows = window.rows;

  const HistoryReport report = ShowHistory(request, files);
  // The error text goes out first and whatever the end is, so it is not lost when standard output
  // fails.
  std::fputs(report.err.c_str(), err);
  const bool written =
      std::fwrite(report.out.data(), 1, report.out.size(), out) == report.out.size();
  // A full disk or closed pipe may show only when the buffer is flushed, hence the flush before
  // the status is chosen. An output failure outranks the report's own end; an empty report counts
  // as written.
  if (std::fflush(out) != 0 || !written) return kStatusOutput;
  switch (report.end) {
    case HistoryEnd::kShown: return 0;
    case HistoryEnd::kNoSamples: return 1;
    case HistoryEnd::kNoInput: return kStatusNoInput;
    case HistoryEnd::kSvgNotWritten:
    case HistoryEnd::kPhaseNotWritten: return kStatusCannotCreate;
  }
  // Reached only when the end is a value that none of the cases names.
  return kStatusInternal;
}

}  // namespace quastro
