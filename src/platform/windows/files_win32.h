// SPDX-License-Identifier: BSD-2-Clause
// Files on Windows: UTF-8 paths, the settings file read and replaced.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quastro {

// The first line of a regular file (the bytes before the first CR or LF,
// at most 4096 bytes read). Returns 0, 53 (missing, unreadable, not a
// regular file) or 62 (empty).
PlatformError ReadFirstLineOf(const std::string& path, std::string& line);
// Writes `content` to a new file beside `path` and moves it over `path` in
// one step; the folder is made when it is missing and `makeFolder`
// (%APPDATA%\quastro). A read-only file is not replaced. Returns 0 or a
// GetLastError() code.
unsigned long ReplaceFileContent(const std::string& path, std::string_view content,
                                 bool makeFolder = true);
// The rule of every file the program writes (FileSystem::writeWholeFile), as
// far as it goes here: files and folders are not compared by owner (the
// keeper, whose files live in folders others share, does not run on
// Windows), but a link at the file's name (a reparse point: a symbolic
// link, a junction) is never written through, whoever made it. The
// refusal (kPermissionDenied, with the reason), or none.
PlatformError RefusedLink(const std::string& path);
bool DirectoryIsWritable(const std::string& directory);
// The program file's full path.
std::string ProgramFilePath();

}  // namespace quastro
