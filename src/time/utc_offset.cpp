// SPDX-License-Identifier: BSD-2-Clause
#include "time/utc_offset.h"

#include <optional>

#include "base/text.h"

namespace quastro {

namespace {

// The name the settings file takes in the user's configuration directory.
constexpr const char* kConfigFileName = "quastro.ini";

}  // namespace

std::string SettingsFileBesideProgram(std::string_view programPath, std::string_view separators) {
  std::string path(programPath);
  auto slash = path.find_last_of(separators);
  std::size_t k = slash == std::string::npos ? 0 : slash + 1;  // first character of the name
  std::size_t dot = path.find('.', k);
  std::string base = path.substr(k, dot == std::string::npos ? std::string::npos : dot - k);
  std::string name = path.substr(0, k) + base + ".ini";
  if (ToLower(name).find("qbx.ini") != std::string::npos) return "gps.ini";
  return name;
}

namespace {

bool FileExists(FileSystem& files, const std::string& path) {
  std::string line;
  return files.readFirstLine(path, line).kind != ErrorKind::kNotFound;
}

// The user's configuration directory: on Windows %APPDATA%\quastro; else
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored),
// else ~/.config; "" when none is known.
std::string ConfigDirectory(ProcessInfo& process, const SystemConventions& system) {
  if (system.appDataSettings) {
    const std::string appData = process.environment("APPDATA");
    return appData.empty() ? "" : appData + "\\quastro";
  }
  std::string config = process.environment("XDG_CONFIG_HOME");
  if (!config.empty() && config[0] == '/') return config;
  const std::string home = process.environment("HOME");
  return home.empty() ? "" : home + "/.config";
}

}  // namespace

SettingsFiles DeriveSettingsFileName(ProcessInfo& process, FileSystem& fileSystem,
                                     const SystemConventions& system, bool privileged) {
  const std::string programPath = process.programPath();
  SettingsFiles files;
  files.privileged = privileged;
  files.settingsSystemFile = system.systemSettingsFile;
  // A portable copy keeps its settings beside it; nothing under a usr tree
  // (/usr itself, or a staged install of it) is ever written.
  const std::string beside = SettingsFileBesideProgram(programPath, system.pathSeparators);
  const bool installed = !system.installedTreeMark.empty() &&
                         programPath.find(system.installedTreeMark) != std::string::npos;
  if (!privileged && !installed && FileExists(fileSystem, beside)) {
    files.settingsFileName = beside;
    return files;
  }
  // With raised privileges a settings path of the user's (a link in the home
  // directory) could point anywhere: only the system's file is read.
  const std::string config = privileged ? "" : ConfigDirectory(process, system);
  const char separator = system.pathSeparators[0];
  files.settingsFileName = config.empty() ? "" : config + separator + kConfigFileName;
  return files;
}

std::int16_t ReadStoredOffset(FileSystem& fileSystem, const SettingsFiles& files) {
  std::string line;
  PlatformError read = NoFileError();
  if (!files.settingsFileName.empty())
    read = fileSystem.readFirstLine(files.settingsFileName, line);
  if (read.kind == ErrorKind::kNotFound && !files.settingsSystemFile.empty())
    read = fileSystem.readFirstLine(files.settingsSystemFile, line);
  if (read.failed()) return 0;
  return ReadInt16(line).value_or(0);
}

namespace {

std::string OffsetFileContent(std::int16_t offset) { return NumberText(offset) + " \r\n"; }

// Stores `offset` as StoreOffset does; "" when it was stored (or a run with
// raised privileges keeps no settings file), else one line saying why not.
std::string OffsetNotStored(FileSystem& fileSystem, const SystemConventions& system,
                            const SettingsFiles& files, std::int16_t offset) {
  if (files.settingsFileName.empty()) {
    if (files.privileged) return {};
    const bool appData = system.appDataSettings;
    return std::string("The offset is not saved: no settings folder (") +
           (appData ? "APPDATA" : "HOME") + " is not set)";
  }
  const PlatformError error =
      fileSystem.writeWholeFile(files.settingsFileName, OffsetFileContent(offset),
                                MissingFolder::kOwnerOnly);
  if (!error.failed()) return {};
  return "The offset is not saved in " + files.settingsFileName + ": " + error.text;
}

}  // namespace

PlatformError StoreOffset(FileSystem& fileSystem, const SettingsFiles& files, std::int16_t offset) {
  if (files.settingsFileName.empty()) return {};
  return fileSystem.replaceFile(files.settingsFileName, OffsetFileContent(offset));
}

void ShowZoneHelp(Screen& s) {
  s.printLine("Some U.S. Time Zone Offsets Are:");
  s.printLine();
  s.printLine("          EST = -5      EDT = -4");
  s.printLine("          CST = -6      CDT = -5");
  s.printLine("          MST = -7      MDT = -6");
  s.printLine("          PST = -8      PDT = -7");
  s.printLine();
}

OffsetAnswer AskUtcOffset(Platform& platform, const SettingsFiles& files,
                          bool clockSettingVariant) {
  Screen& s = platform.terminal().screen();
  const std::int16_t stored = ReadStoredOffset(platform.fileSystem(), files);
  s.clear();
  ShowZoneHelp(s);
  s.print("Enter the offset between UTC and local time [" + Trim(NumberText(stored)) + "] ");
  const int row = s.row();
  const int column = s.column();
  s.printLine("   Press Enter to accept the value in [ ]");
  if (clockSettingVariant) s.printLine("   Enter a ? to exit without setting the clock");
  s.locate(row, column);

  std::string entry;
  std::optional<std::int16_t> value;
  for (;;) {
    std::optional<std::string> typed = ReadLineEntry(platform);
    if (!typed) return {stored, false, true};
    entry = std::move(*typed);
    if (entry.empty() || (clockSettingVariant && entry == "?")) break;
    value = ReadInt16(entry);
    if (value) break;
    // Beyond 16 bits: refused as the line entry refuses a malformed one.
    s.printLine("Redo from start");
  }
  s.locate(row + 4, 1);

  if (clockSettingVariant && entry == "?") return {stored, true};
  if (entry.empty()) return {stored, false};
  // The value holds for this run whether or not it could be kept.
  if (const std::string notStored =
          OffsetNotStored(platform.fileSystem(), platform.conventions(), files, *value);
      !notStored.empty())
    s.printLine(notStored);
  return {*value, false};
}

}  // namespace quastro
