// SPDX-License-Identifier: BSD-2-Clause
// The files the program keeps for itself (the health history): a folder of
// plain files, appended to line by line, read whole, listed and pruned. A
// small interface of its own, apart from Platform, so that what keeps and
// reads the files runs in a test against a store in memory, and the
// system's store is tested on a folder of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace quastro {

enum class PathKind { kMissing, kFile, kDirectory, kOther };

class FileStore {
 public:
  virtual ~FileStore() = default;

  // What is at `path` (a link followed).
  virtual PathKind kindOf(const std::string& path) = 0;
  // Makes the folder `path` and any missing folder above it, each new one
  // readable by its owner and group only (0750, whatever the umask: the
  // group reads the history). A folder that is there already is left as it
  // is.
  virtual PlatformError makeDirectory(const std::string& path) = 0;
  // The names of the entries of the folder `path` (no "." or ".."), in no
  // particular order.
  virtual PlatformError listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // The whole content of the file `path`.
  virtual PlatformError readFile(const std::string& path, std::string& content) = 0;
  // The last byte of the file `path`; none when the file is empty or missing.
  virtual PlatformError lastByte(const std::string& path, std::optional<char>& byte) = 0;
  // Appends `bytes` to the file `path` (made when missing, 0640 less the
  // umask) in one write on a descriptor opened for appending: other writers
  // never split them, and a process killed in between leaves either none of
  // them or all. A write that took only part of them (a full disk) fails.
  // The file is reached by the rule of every file the program writes
  // (FileSystem::writeWholeFile): a link or a file that the rule refuses is
  // kPermissionDenied, with the reason.
  virtual PlatformError append(const std::string& path, std::string_view bytes) = 0;
  // Replaces the whole content of the file `path`: readers see the old file
  // or the whole new one. The folder it goes in must be there. The same
  // rule as append().
  virtual PlatformError replaceFile(const std::string& path, std::string_view content) = 0;
  virtual PlatformError removeFile(const std::string& path) = 0;
};

// The system's own files; given by the platform realisation.
std::unique_ptr<FileStore> MakeSystemFileStore();

// The size of the terminal on standard output, in character cells; 0 and 0
// when standard output is no terminal. Given by the platform realisation.
struct OutputSize {
  int columns = 0;
  int rows = 0;
};
OutputSize StandardOutputSize();

}  // namespace quastro
