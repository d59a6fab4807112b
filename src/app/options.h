// SPDX-License-Identifier: BSD-2-Clause
// The exit statuses, the text --help adds after the usage pages, and the
// lines of --list. The command line itself is read in app/command_line.h.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

// Exit statuses of the whole program besides 0 (done) and 1 (failed).
constexpr int kStatusUsage = 64;        // the command line is refused
constexpr int kStatusNoInput = 66;      // history: a file or folder to read is not there
constexpr int kStatusUnavailable = 69;  // watch, status: no keeper answers, or it refuses
constexpr int kStatusInternal = 70;     // an internal error
constexpr int kStatusCannotCreate = 73; // the wire log cannot be written
constexpr int kStatusOutput = 74;       // standard output could not be written

// The options, the environment and the exit statuses, as --help prints them
// after the usage pages, with the system's own environment lines.
std::string OptionsHelp(const SystemConventions& system);

// One line per serial device for --list: its path, where a link leads, and
// whether the user may open it.
std::vector<std::string> DeviceListLines(const std::vector<SerialDeviceEntry>& devices);

}  // namespace quastro
