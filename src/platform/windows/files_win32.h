// SPDX-License-Identifier: BSD-2-Clause
// Files on Windows: UTF-8 paths, the settings file read and replaced.
#pragma once

#include <string>
#include <string_view>

namespace quastro {

// The first line of a regular file (the bytes before the first CR or LF,
// at most 4096 bytes read). Returns 0, 53 (missing, unreadable, not a
// regular file) or 62 (empty).
int ReadFirstLineOf(const std::string& path, std::string& line);
// Writes `content` to a new file beside `path` and moves it over `path` in
// one step; the folder is made when it is missing (%APPDATA%\quastro). A
// read-only file is not replaced. Returns 0 or a GetLastError() code.
unsigned long ReplaceFileContent(const std::string& path, std::string_view content);
bool DirectoryIsWritable(const std::string& directory);
// The program file's full path.
std::string ProgramFilePath();

}  // namespace quastro
