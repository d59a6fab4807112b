// SPDX-License-Identifier: BSD-2-Clause
// The health history on disk: a folder of one CSV file per UTC day,
// quastro-YYYY-MM-DD.csv, each a header row and then one line per sample
// (health_sample.h). The writer appends each line in one write, so that a
// process killed at any moment loses at most the line it was writing; the
// reader passes over such a torn line and any other line that is no sample.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/health_sample.h"
#include "platform/file_store.h"

namespace quastro {

// How many days of files the writer keeps by default: a year and a month,
// so that a year's drift can be read against the same season.
inline constexpr int kDefaultHistoryDays = 400;

// What the writer puts at the end of a line an earlier run left cut short,
// before it appends: the line ends, and the blank (which no field holds)
// keeps the cut-off last field from reading as a value.
inline constexpr std::string_view kTornLineEnd = " #torn\n";

// The record of a keeper's start: a comment line among the samples,
// "# keeper started 2026-12-31T16:35:40Z" (UTC). A reader that knows no
// such line passes over it as one that is no sample; this one tells from
// it when the keeper was not running.
inline constexpr std::string_view kKeeperStartPrefix = "# keeper started ";

// The line that records a keeper's start at `time`, with its line end.
std::string KeeperStartLine(std::chrono::sys_seconds time);
// The time a line (without its line end) records a keeper's start at; none
// for any other line.
std::optional<std::chrono::sys_seconds> ParseKeeperStartLine(std::string_view line);

// The name of a day's file: quastro-2026-12-31.csv.
std::string HistoryFileName(std::chrono::sys_days day);
// The day a file name stands for; none for any other name.
std::optional<std::chrono::sys_days> HistoryFileDay(std::string_view name);
// `name` in the folder `directory`.
std::string JoinPath(const std::string& directory, const std::string& name);

// The history's folder when none is named: the first of systemd's
// $STATE_DIRECTORY (a service with StateDirectory=), else
// $XDG_STATE_HOME/quastro (an absolute one only), else
// $HOME/.local/state/quastro. "" when none of them is set.
// `environment` gives a variable's value, "" when it is unset.
std::string DefaultHistoryDirectory(const std::function<std::string(const char*)>& environment);

// Appends samples to the day's file of the folder it is given.
class HistoryWriter {
 public:
  // Keeps `keepDays` days of files: the day of the newest sample and the
  // days before it.
  HistoryWriter(FileStore& files, std::string directory, int keepDays = kDefaultHistoryDays);

  // Appends the sample's line to the file of its UTC day. When the sample
  // opens a day (the first sample, or the first of a new day) the folder is
  // made if it is missing and the files older than the days kept are
  // removed. A new file gets the header row first; a file that does not end
  // with a line end gets kTornLineEnd first. The header or the line end
  // goes in the same write as the line.
  PlatformError append(const ReceiverHealth& sample);
  // Appends the record of the keeper's start at `time` (KeeperStartLine) to
  // the file of its UTC day, by the same rules as a sample: the keeper
  // calls it once when it starts, before its first sample.
  PlatformError appendKeeperStart(std::chrono::sys_seconds time);

  // The file the last sample went to ("" before the first).
  const std::string& currentFile() const { return currentFile_; }

 private:
  PlatformError appendLine(std::chrono::sys_seconds time, const std::string& line);
  void prune(std::chrono::sys_days today);

  FileStore& files_;
  std::string directory_;
  int keepDays_;
  std::optional<std::chrono::sys_days> day_;
  std::string currentFile_;
  // The file's end must be looked at before the next line: it is a file
  // opened anew, or the last write failed.
  bool checkEnd_ = true;
};

// What the reader counted, besides the samples.
struct HistoryCounts {
  std::size_t files = 0;      // the files read
  std::size_t malformed = 0;  // lines that are no sample (nor a keeper's start)
  std::size_t torn = 0;       // lines cut short (at a file's end, or marked)
  // The inputs that could not be read, each with why ("PATH: reason").
  std::vector<std::string> unreadable;
};

// Where a streaming reader puts what it reads, line by line, in the order
// of the files and their lines.
class HistorySink {
 public:
  virtual ~HistorySink() = default;
  virtual void sample(const ReceiverHealth& sample) = 0;
  // A keeper's start (KeeperStartLine).
  virtual void keeperStarted(std::chrono::sys_seconds time) = 0;
  // All given so far is void: the samples come again from the first.
  virtual void restart() {}
};

// What the reader found, all of it in memory.
struct HistoryRead : HistoryCounts {
  std::vector<ReceiverHealth> samples;  // in time order
  std::vector<std::chrono::sys_seconds> keeperStarts;  // in time order
};

// Reads the samples of each input, in order: a file as it is, a folder as
// its history files in date order (other files in it are left alone). With
// `from`, only samples at or after it (and a folder's files of its day or
// later).
HistoryRead ReadHistory(FileStore& files, const std::vector<std::string>& inputs,
                        std::optional<std::chrono::sys_seconds> from = std::nullopt);
// The same inputs, streamed: each sample and keeper's start goes to `sink`
// as it is read, one file in memory at a time, in the order of the files
// (not sorted: a sink that needs time order checks it).
void StreamHistory(FileStore& files, const std::vector<std::string>& inputs,
                   std::optional<std::chrono::sys_seconds> from, HistorySink& sink,
                   HistoryCounts& counts);
// The samples of one file's content, added to `read`.
void ReadHistoryText(std::string_view content, std::optional<std::chrono::sys_seconds> from,
                     HistoryRead& read);
void StreamHistoryText(std::string_view content, std::optional<std::chrono::sys_seconds> from,
                       HistorySink& sink, HistoryCounts& counts);

}  // namespace quastro
