// SPDX-License-Identifier: BSD-2-Clause
#include "history/history_files.h"

#include <algorithm>

namespace quastro {

namespace {

using namespace std::chrono;

constexpr std::string_view kFilePrefix = "quastro-";
constexpr std::string_view kFileSuffix = ".csv";

}  // namespace

std::string HistoryFileName(sys_days day) {
  return std::string(kFilePrefix) + FormatDate(day) + std::string(kFileSuffix);
}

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
  if (!state.empty()) return state.substr(0, state.find(':'));
  const std::string xdg = environment("XDG_STATE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return JoinPath(xdg, "quastro");
  const std::string home = environment("HOME");
  if (!home.empty()) return JoinPath(home, ".local/state/quastro");
  return "";
}

HistoryWriter::HistoryWriter(FileStore& files, std::string directory, int keepDays)
    : files_(files), directory_(std::move(directory)), keepDays_(std::max(keepDays, 1)) {}

PlatformError HistoryWriter::append(const HealthSample& sample) {
  const sys_days day = floor<days>(sample.time);
  if (day != day_) {
    if (const PlatformError error = files_.makeDirectory(directory_); error.failed()) return error;
    day_ = day;
    currentFile_ = JoinPath(directory_, HistoryFileName(day));
    checkEnd_ = true;
    prune(day);
  }
  std::string bytes;
  if (checkEnd_) {
    std::optional<char> last;
    if (const PlatformError error = files_.lastByte(currentFile_, last); error.failed())
      return error;
    if (!last) {
      bytes = std::string(kHistoryHeader) + "\n";
    } else if (*last != '\n') {
      bytes = kTornLineEnd;
    }
  }
  bytes += FormatSampleLine(sample);
  const PlatformError error = files_.append(currentFile_, bytes);
  checkEnd_ = error.failed();
  return error;
}

void HistoryWriter::prune(sys_days today) {
  std::vector<std::string> names;
  if (files_.listDirectory(directory_, names).failed()) return;
  const sys_days oldestKept = today - days{keepDays_ - 1};
  for (const std::string& name : names) {
    const std::optional<sys_days> fileDay = HistoryFileDay(name);
    // A file that cannot be removed now is tried again the next day.
    if (fileDay && *fileDay < oldestKept) (void)files_.removeFile(JoinPath(directory_, name));
  }
}

void ReadHistoryText(std::string_view content, std::optional<sys_seconds> from, HistoryRead& read) {
  const std::string_view tornMark = kTornLineEnd.substr(0, kTornLineEnd.size() - 1);
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      // The last line of a writer that was stopped in the middle of it.
      ++read.torn;
      return;
    }
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == kHistoryHeader) continue;
    if (line.ends_with(tornMark)) {
      ++read.torn;
      continue;
    }
    std::optional<HealthSample> sample = ParseSampleLine(line);
    if (!sample) {
      ++read.malformed;
      continue;
    }
    if (!from || sample->time >= *from) read.samples.push_back(std::move(*sample));
  }
}

HistoryRead ReadHistory(FileStore& files, const std::vector<std::string>& inputs,
                        std::optional<sys_seconds> from) {
  HistoryRead read;
  std::string content;
  const auto readFile = [&](const std::string& path) {
    if (const PlatformError error = files.readFile(path, content); error.failed()) {
      read.unreadable.push_back(path + ": " + error.text);
      return;
    }
    ++read.files;
    ReadHistoryText(content, from, read);
  };
  for (const std::string& input : inputs) {
    switch (files.kindOf(input)) {
      case PathKind::kMissing: read.unreadable.push_back(input + ": no such file or folder"); break;
      case PathKind::kFile:
      case PathKind::kOther: readFile(input); break;
      case PathKind::kDirectory: {
        std::vector<std::string> names;
        if (const PlatformError error = files.listDirectory(input, names); error.failed()) {
          read.unreadable.push_back(input + ": " + error.text);
          break;
        }
        std::vector<std::pair<sys_days, std::string>> dated;
        for (const std::string& name : names) {
          const std::optional<sys_days> day = HistoryFileDay(name);
          if (day && (!from || *day >= floor<days>(*from))) dated.emplace_back(*day, name);
        }
        std::sort(dated.begin(), dated.end());
        for (const auto& [day, name] : dated) readFile(JoinPath(input, name));
        break;
      }
    }
  }
  const auto byTime = [](const HealthSample& a, const HealthSample& b) { return a.time < b.time; };
  if (!std::is_sorted(read.samples.begin(), read.samples.end(), byTime))
    std::stable_sort(read.samples.begin(), read.samples.end(), byTime);
  return read;
}

}  // namespace quastro
