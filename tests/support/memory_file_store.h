// SPDX-License-Identifier: BSD-2-Clause
// A file store in memory, for the tests of what keeps and reads the
// history: files as strings, folders as a set, each append recorded as the
// one write it was, and failures to give on demand.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_store.h"

namespace quastro::test {

class MemoryFileStore final : public FileStore {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::vector<std::pair<std::string, std::string>> appends;  // path, bytes of each write
  // The next append fails, writing only this many bytes of it.
  std::optional<std::size_t> failNextAppendAfter;
  // When set, what each append gives; one that fails writes nothing.
  std::function<PlatformError(const std::string& path)> appendResult;

  static PlatformError Missing() { return {ErrorKind::kNotFound, 2, "No such file or directory"}; }

  PathKind kindOf(const std::string& path) override {
    if (files.count(path)) return PathKind::kFile;
    if (directories.count(path)) return PathKind::kDirectory;
    return PathKind::kMissing;
  }
  PlatformError makeDirectory(const std::string& path) override {
    directories.insert(path);
    return {};
  }
  PlatformError listDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    if (!directories.count(path)) return Missing();
    // Newest first: the reader must put them in order itself.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
      if (it->first.rfind(path + "/", 0) == 0) names.push_back(it->first.substr(path.size() + 1));
    return {};
  }
  PlatformError readFile(const std::string& path, std::string& content) override {
    if (!files.count(path)) return Missing();
    content = files[path];
    return {};
  }
  PlatformError lastByte(const std::string& path, std::optional<char>& byte) override {
    byte.reset();
    if (files.count(path) && !files[path].empty()) byte = files[path].back();
    return {};
  }
  PlatformError append(const std::string& path, std::string_view bytes) override {
    appends.emplace_back(path, std::string(bytes));
    if (appendResult) {
      if (PlatformError error = appendResult(path); error.failed()) return error;
    }
    if (failNextAppendAfter) {
      files[path] += bytes.substr(0, *failNextAppendAfter);
      failNextAppendAfter.reset();
      return {ErrorKind::kOther, 28, "No space left on device"};
    }
    files[path] += bytes;
    return {};
  }
  PlatformError replaceFile(const std::string& path, std::string_view content) override {
    files[path] = std::string(content);
    return {};
  }
  PlatformError removeFile(const std::string& path) override {
    return files.erase(path) ? PlatformError{} : Missing();
  }
};

}  // namespace quastro::test
