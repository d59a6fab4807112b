// SPDX-License-Identifier: BSD-2-Clause
#include "history/history_files.h"

#include <algorithm>

namespace quastro {

namespace {

using namespace std::chrono;

// Keeps the health history as one CSV file per UTC day and reads it back. HistoryWriter appends
// samples and keeper starts as lines; when the day changes it makes the folder, moves to the new
// file and removes those past the keep limit. For reading, StreamHistory walks the inputs and
// StreamHistoryText cuts each file into lines, passing what parses to a HistorySink and counting
// the rest. ReadHistory uses the same path with a sink that collects in memory, then sorts by
// time. Writer and reader share the header and the mark that closes a torn line.
constexpr std::string_view kFilePrefix = "quastro-";
constexpr std::string_view kFileSuffix = ".csv";

}  // namespace

std::string KeeperStartLine(sys_seconds time) {
  return std::string(kKeeperStartPrefix) + FormatUtc(time) + "\n";
}

std::optional<sys_seconds> ParseKeeperStartLine(std::string_view line) {
  if (!line.starts_with(kKeeperStartPrefix)) return std::nullopt;
  return ParseUtc(line.substr(kKeeperStartPrefix.size()));
}

std::string HistoryFileName(sys_days day) {
  return std::string(kFilePrefix) + FormatDate(day) + std::string(kFileSuffix);
}

// The reverse of HistoryFileName: "quastro-2026-12-31.csv" leaves "2026-12-31" for ParseDate. A
// name that gives no day is neither read from a folder nor pruned.
std::optional<sys_days> HistoryFileDay(std::string_view name) {
  if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) return std::nullopt;
  name.remove_prefix(kFilePrefix.size());
  name.remove_suffix(kFileSuffix.size());
  return ParseDate(name);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/' || directory.back() == '\\') return directory + name;
  return directory + "/" + name;
}

std::string DefaultHistoryDirectory(const std::function<std::string(const char*)>& environment) {
  // systemd gives a colon-separated list when a unit names several.
  const std::string state = environment("STATE_DIRECTORY");
  // Without a colon, find gives npos and the whole text is taken.
  if (!state.empty()) return state.substr(0, state.find(':'));
  const std::string xdg = environment("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over and HOME is tried instead.
  if (!xdg.empty() && xdg[0] == '/') return JoinPath(xdg, "quastro");
  const std::string home = environment("HOME");
  if (!home.empty()) return JoinPath(home, ".local/state/quastro");
  return "";
}

// A limit below 1 becomes 1, which keeps the current day's file out of pruning.
HistoryWriter::HistoryWriter(FileStore& files, std::string directory, int keepDays)
    : files_(files), directory_(std::move(directory)), keepDays_(std::max(keepDays, 1)) {}

PlatformError HistoryWriter::append(const ReceiverHealth& sample) {
  return appendLine(sample.time, FormatSampleLine(sample));
}

PlatformError HistoryWriter::appendKeeperStart(sys_seconds time) {
  return appendLine(time, KeeperStartLine(time));
}

PlatformError HistoryWriter::appendLine(sys_seconds time, const std::string& line) {
  const sys_days day = floor<days>(time);
  if (day != day_) {
    // This comes before day_ is changed, so that after a failure the next line tries to make the
    // folder again.
    if (const PlatformError error = files_.makeDirectory(directory_); error.failed()) return error;
    day_ = day;
    currentFile_ = JoinPath(directory_, HistoryFileName(day));
    // The day's file may exist already from an earlier run, so its end is looked at before the
    // first append.
    checkEnd_ = true;
    prune(day);
  }
  std::string bytes;
  if (checkEnd_) {
    std::optional<char> last;
    if (const PlatformError error = files_.lastByte(currentFile_, last); error.failed())
      return error;
    // No last byte means that there is nothing in the file yet, so the header goes first. Any last
    // byte but a line feed means a line broken off; the mark ends it, and the new line starts on
    // its own.
    if (!last) {
      bytes = std::string(kHistoryHeader) + "\n";
    } else if (*last != '\n') {
      bytes = kTornLineEnd;
    }
  }
  bytes += line;
  const PlatformError error = files_.append(currentFile_, bytes);
  // A failed append may have left part of a line behind, so the next call checks the end again.
  // After a success the check is spared.
  checkEnd_ = error.failed();
  return error;
}

void HistoryWriter::prune(sys_days today) {
  std::vector<std::string> names;
  if (files_.listDirectory(directory_, names).failed()) return;
  // Today counts as one of the kept days: with 7 days on the 10th, the oldest file kept is that of
  // the 4th.
  const sys_days oldestKept = today - days{keepDays_ - 1};
  for (const std::string& name : names) {
    const std::optional<sys_days> fileDay = HistoryFileDay(name);
    // A file that cannot be removed now is tried again the next day.
    if (fileDay && *fileDay < oldestKept) (void)files_.removeFile(JoinPath(directory_, name));
  }
}

void StreamHistoryText(std::string_view content, std::optional<sys_seconds> from,
                       HistorySink& sink, HistoryCounts& counts) {
  // Lines are compared without their line feed, so the mark drops its own.
  const std::string_view tornMark = kTornLineEnd.substr(0, kTornLineEnd.size() - 1);
  SampleLineParser parser;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      // The last line of a writer that was stopped in the middle of it.
      ++counts.torn;
      return;
    }
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A header is skipped wherever it stands, not only at the top.
    if (line.empty() || line == kHistoryHeader) continue;
    // Tested before the other forms, so that a marked line counts as torn and not as malformed.
    if (line.ends_with(tornMark)) {
      ++counts.torn;
      continue;
    }
    if (line.front() == '#') {
      if (const std::optional<sys_seconds> start = ParseKeeperStartLine(line)) {
        if (!from || *start >= *from) sink.keeperStarted(*start);
      } else {
        ++counts.malformed;
      }
      continue;
    }
    std::optional<ReceiverHealth> sample = parser.parse(line);
    if (!sample) {
      ++counts.malformed;
      continue;
    }
    // The limit itself is included. Older samples are dropped without being counted.
    if (!from || sample->time >= *from) sink.sample(*sample);
  }
}

void StreamHistory(FileStore& files, const std::vector<std::string>& inputs,
                   std::optional<sys_seconds> from, HistorySink& sink, HistoryCounts& counts) {
  std::string content;
  const auto readFile = [&](const std::string& path) {
    if (const PlatformError error = files.readFile(path, content); error.failed()) {
      counts.unreadable.push_back(path + ": " + error.text);
      return;
    }
    ++counts.files;
    StreamHistoryText(content, from, sink, counts);
  };
  // Inputs are read in the order given, and one named twice is read twice. An unreadable one is
  // noted and the rest still go on.
  for (const std::string& input : inputs) {
    switch (files.kindOf(input)) {
      case PathKind::kMissing: counts.unreadable.push_back(input + ": no such file or folder"); break;
      case PathKind::kFile:
      case PathKind::kOther: readFile(input); break;
      case PathKind::kDirectory: {
        std::vector<std::string> names;
        if (const PlatformError error = files.listDirectory(input, names); error.failed()) {
          counts.unreadable.push_back(input + ": " + error.text);
          break;
        }
        std::vector<std::pair<sys_days, std::string>> dated;
        for (const std::string& name : names) {
          const std::optional<sys_days> day = HistoryFileDay(name);
          // Compares whole days, so the file of the day in which `from` falls is kept; its earlier
          // lines are dropped by StreamHistoryText.
          if (day && (!from || *day >= floor<days>(*from))) dated.emplace_back(*day, name);
        }
        // A folder listing need not be in order; sorting by day lets the samples arrive in time
        // order.
        std::sort(dated.begin(), dated.end());
        for (const auto& [day, name] : dated) readFile(JoinPath(input, name));
        break;
      }
    }
  }
}

namespace {

// Keeps everything in memory.
class CollectingSink : public HistorySink {
 public:
  explicit CollectingSink(HistoryRead& read) : read_(read) {}
  void sample(const ReceiverHealth& sample) override { read_.samples.push_back(sample); }
  void keeperStarted(sys_seconds time) override { read_.keeperStarts.push_back(time); }

 private:
  HistoryRead& read_;
};

// The stable sort leaves samples of equal time in the order they were read. Samples already in
// order are only checked.
void SortByTime(HistoryRead& read) {
  const auto byTime = [](const ReceiverHealth& a, const ReceiverHealth& b) { return a.time < b.time; };
  if (!std::is_sorted(read.samples.begin(), read.samples.end(), byTime))
    std::stable_sort(read.samples.begin(), read.samples.end(), byTime);
  std::sort(read.keeperStarts.begin(), read.keeperStarts.end());
}

}  // namespace

void ReadHistoryText(std::string_view content, std::optional<sys_seconds> from, HistoryRead& read) {
  CollectingSink sink(read);
  StreamHistoryText(content, from, sink, read);
}

HistoryRead ReadHistory(FileStore& files, const std::vector<std::string>& inputs,
                        std::optional<sys_seconds> from) {
  HistoryRead read;
  CollectingSink sink(read);
  // `read` serves twice here: the sink fills its samples and starts, and StreamHistory its counts.
  StreamHistory(files, inputs, from, sink, read);
  SortByTime(read);
  return read;
}

}  // namespace quastro
