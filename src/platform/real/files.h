// SPDX-License-Identifier: BSD-2-Clause
// The file system and the process, as the program uses them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace quastro {

// The program file's full path (/proc/self/exe), "" when it cannot be told.
std::string ProgramFilePath();
// Reads the start of the regular file at `path` (a link followed), at most
// `max` bytes, and at least up to its first line end when `firstLine`. False
// when there is no such file or it cannot be read; anything but a regular
// file (a directory, a FIFO, a device) counts as none, and is opened without
// blocking, so a FIFO nobody writes to cannot hold the program up.
bool ReadRegularFile(const std::string& path, std::string& content, std::size_t max,
                     bool firstLine = false);
// The bytes before the first CR or LF of the file. Returns 0, 53 (missing,
// unreadable or not a regular file) or 62 (empty).
int ReadFirstLineOf(const std::string& path, std::string& line);
// The file that `path` stands for: a symbolic link is followed, link after
// link, to what it names (which need not exist yet). Returns 0 or an errno
// value (ELOOP for links that go round; EPERM for a link that is not
// `owner`'s, when an owner is given).
int ResolveLinks(const std::string& path, std::string& target,
                 std::optional<uid_t> owner = std::nullopt);
// Writes `content` to a new file beside the file `path` stands for (its
// links followed: the links stay, their target is replaced) and renames it
// over that file, so that the file is either the old one or the whole new
// one, even after a crash. The new file has the old one's permission bits
// (never its set-id or sticky bits) and, where allowed, its owner; a new
// file has 0666 less the umask. A directory or other file that is not a
// regular file is not replaced (EISDIR, EINVAL), nor a file or link on the
// way that is not the running user's (EPERM). Returns 0 or an errno value; no temporary
// file is left behind.
int ReplaceFileContent(const std::string& path, std::string_view content);
// True when the process may create files in `directory` ("" is the current
// directory).
bool DirectoryIsWritable(const std::string& directory);

}  // namespace quastro
