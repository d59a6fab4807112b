// SPDX-License-Identifier: BSD-2-Clause
// The file system and the process, as the program uses them.
#pragma once

#include <string>
#include <string_view>

namespace quastro {

// The program file's full path (/proc/self/exe), "" when it cannot be told.
std::string ProgramFilePath();
// The bytes before the first CR or LF of the file. Returns 0, 53 (missing or
// unreadable) or 62 (empty).
int ReadFirstLineOf(const std::string& path, std::string& line);
// Writes `content` to a new file beside `path` and renames it over `path`,
// so that the file is either the old one or the whole new one. Returns 0 or
// an errno value; no temporary file is left behind.
int ReplaceFileContent(const std::string& path, std::string_view content);
// True when the process may create files in `directory` ("" is the current
// directory).
bool DirectoryIsWritable(const std::string& directory);

}  // namespace quastro
