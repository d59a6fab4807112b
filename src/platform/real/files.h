// SPDX-License-Identifier: BSD-2-Clause
// The file system and the process, as the program uses them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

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
PlatformError ReadFirstLineOf(const std::string& path, std::string& line);
// The two ways the program writes a file in a folder, each by the one rule
// of Platform::writeWholeFile: the file and each link on the way to it are
// looked at through a descriptor of their folder (fstat(2) of the folder,
// fstatat(2) of the name in it, never following it), and the file is opened
// or renamed relative to that folder, without following a link that was
// put there meanwhile. A refusal is kPermissionDenied with EPERM and says
// why; other failures are the system's (errno). Up to 40 links are
// followed (ELOOP beyond).
//
// Writes `content` to a new file beside the file `path` stands for (its
// links followed, where the rule lets them be: the links stay, their target
// is replaced) and renames it over that file, so that the file is either
// the old one or the whole new one, even after a crash. The new file has
// the old one's permission bits (never its set-id or sticky bits) and,
// where allowed, its group; a new file has 0666 less the umask. A directory
// or other file that is not a regular file is not replaced (EISDIR,
// EINVAL), nor a file made read-only (EACCES). `missing` says whether the
// path's folder is made when it is missing, and with which mode. No
// temporary file is left behind.
PlatformError ReplaceFileContent(const std::string& path, std::string_view content,
                                 MissingFolder missing);
// Appends `bytes` to the file `path` stands for in one write(2) on a
// descriptor opened with O_APPEND (made with `mode` less the umask when
// missing; its folder must be there). A write that takes only part of them
// fails (ENOSPC) and is not tried again: a second write could be split from
// the first by another writer's line.
PlatformError AppendFileContent(const std::string& path, std::string_view bytes, mode_t mode);
// True when the process may create files in `directory` ("" is the current
// directory).
bool DirectoryIsWritable(const std::string& directory);

}  // namespace quastro
