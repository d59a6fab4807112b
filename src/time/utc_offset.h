// SPDX-License-Identifier: BSD-2-Clause
// The offset between UTC and local time in whole hours, its prompt, and the
// one-line settings file that keeps the last value typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/program.h"

namespace quastro {

// The settings file named after the program file: its directory, the file
// name up to its first "." (a name without one is its own base name), then
// ".ini"; a name that comes out as "...qbx.ini" becomes "gps.ini" in the
// current directory. Pure, for `path` as given; `separators` end a folder's
// name (SystemConventions::pathSeparators).
std::string SettingsFileBesideProgram(std::string_view programPath,
                                      std::string_view separators = "/");

// The settings files of a run.
struct SettingsFiles {
  std::string settingsFileName;    // read and written; "" when there is none
  std::string settingsSystemFile;  // read when settingsFileName is missing
  // The run has raised privileges: nothing of the user's is read and no
  // settings file is written.
  bool privileged = false;
};

// The files of a run: settingsFileName, the file read and written, is the
// settings file beside the program when one is there already (a portable
// copy) and the program does not lie in a usr tree, else
// $XDG_CONFIG_HOME/quastro.ini (an absolute XDG_CONFIG_HOME only), else
// ~/.config/quastro.ini; settingsSystemFile, /etc/quastro.ini, is read when
// the user has none. The program's path and the environment come from
// `process`, whether a settings file is there from `files`.
SettingsFiles DeriveSettingsFileName(ProcessInfo& process, FileSystem& files,
                                     const SystemConventions& system, bool privileged);

// The stored offset, 0 when the files are missing, empty, hold no number or
// one out of range.
std::int16_t ReadStoredOffset(FileSystem& fileSystem, const SettingsFiles& files);

// Rewrites the settings file with `offset` as one line: a blank or minus
// sign, the digits, a blank, CR LF. The file is replaced whole (a new file
// renamed over the old), so a crash never loses the stored value. A file
// that cannot be written is passed over without a message: the value holds
// for this run. With no settings file (no home) nothing is written. Returns
// why the write failed, nothing when it did not.
PlatformError StoreOffset(FileSystem& fileSystem, const SettingsFiles& files, std::int16_t offset);

// The seven lines of time-zone examples above the prompt.
void ShowZoneHelp(Screen& screen);

struct OffsetAnswer {
  std::int16_t offset = 0;
  bool leave = false;  // "?" typed in the clock-setting variant
  bool terminated = false;  // a termination request came during the entry
};

// Clears the screen, shows the help and asks for the offset with the stored
// value as default. Enter alone keeps the default; any other entry is read
// as a number and stored at once; a store that fails (no settings folder, a
// folder or file that may not be written) is said in one line naming the
// file and why. The clock-setting variant offers "?" to
// leave. An entry whose value does not fit 16 bits is refused with "Redo
// from start" and asked for again. It waits for the keys: the whole
// Platform, for its one wait.
OffsetAnswer AskUtcOffset(Platform& platform, const SettingsFiles& files,
                          bool clockSettingVariant);

}  // namespace quastro
