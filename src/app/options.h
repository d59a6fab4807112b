// SPDX-License-Identifier: BSD-2-Clause
// The exit statuses, the text --help adds after the usage pages, and the
// lines of --list. The command line itself is read in app/command_line.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "link/session.h"
#include "maintenance/factory_reset.h"
#include "platform/file_store.h"
#include "platform/platform.h"
#include "time/clock_setting.h"
#include "time/refclock.h"

namespace quastro {

// Exit statuses of the whole program besides 0 (done) and 1 (failed).
constexpr int kStatusUsage = 64;        // the command line is refused
constexpr int kStatusNoInput = 66;      // history: a file or folder to read is not there
constexpr int kStatusUnavailable = 69;  // watch, status: no keeper answers, or it refuses
constexpr int kStatusInternal = 70;     // an internal error
constexpr int kStatusCannotCreate = 73; // the wire log cannot be written
constexpr int kStatusOutput = 74;       // standard output could not be written

// ---- each mode's options, from the one reading of the command line ----------

// What start-up takes, whatever the mode.
struct StartOptions {
  // The wire log's file ("-" for standard error), "" for none.
  std::string wireLogPath;
  // The clock is measured but not changed.
  bool dryRun = false;
  // The process runs with raised privileges (a file capability,
  // set-user-ID): the user's environment and paths are not followed and no
  // settings file is written.
  bool privileged = false;
  // The devices of COM1 and COM2 (the session's).
  PortDevices devices;
};

// The interactive search and its main menu.
struct InteractiveOptions {
  // The one port the search tries when the command line names one.
  std::optional<int> forcedPort;
  ClockSettingOptions clock;  // F9, F10
};

// autoset: the port and rate to open, then the clock set unattended.
struct AutoSetOptions {
  PortAndRate portAndRate;
  ClockSettingOptions clock;
};

// refclock: the port and rate, the feed, and the keeper's reports.
struct RefClockOptions {
  PortAndRate portAndRate;
  FeedOptions feed;
  // The keeper's socket for watchers, its history and metrics folders (""
  // for the defaults: serve and history; none for metrics), and the days of
  // history kept.
  std::string serveSocket;
  std::string historyDir;
  std::string metricsDir;
  int historyDays = 400;
  // Where the keeper's history goes: the system's files (main gives them);
  // none keeps no history (the tests' simulated runs, unless they give one).
  FileStore* historyFiles = nullptr;
};

// A run: the platform, the mode the command line asks for and what it gives
// each mode that runs on the screen. Start-up fills it (startup.h); each mode
// takes its own part.
struct Program {
  explicit Program(Platform& p) : platform(p) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Platform& platform;
  Mode mode = Mode::kInteractive;
  StartOptions start;
  InteractiveOptions interactive;
  AutoSetOptions autoSet;
  ResetOptions reset;
  RefClockOptions refClock;
};

// The options, the environment and the exit statuses, as --help prints them
// after the usage pages, with the system's own environment lines.
std::string OptionsHelp(const SystemConventions& system);

// One line per serial device for --list: its path, where a link leads, and
// whether the user may open it.
std::vector<std::string> DeviceListLines(const std::vector<SerialDeviceEntry>& devices);

}  // namespace quastro
