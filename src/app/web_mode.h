// SPDX-License-Identifier: BSD-2-Clause
// `quastro web [SOCKET] [--listen ADDR:PORT] [--allow-host NAME]...
// [--show-position] [--history-dir DIR]`: the settings of the web server
// (src/web/) read from the command line, then its run. Plain lines on
// standard output and error; the screen is never taken.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/file_store.h"
#include "platform/platform.h"
#include "web/web_app.h"

namespace quastro {

// Where web listens when --listen does not say.
inline constexpr const char* kDefaultWebListen = "127.0.0.1:7386";

// ADDR:PORT ("127.0.0.1:7386", "[::1]:7386") read into `settings`; or a
// list of such entries, blank- or comma-separated, each either ADDR:PORT
// (any device) or NAME=ADDR:PORT for the device NAME (its path, or the
// path without /dev/ as a unit's instance names it): the entry of
// `device` counts, else the one without a name. Why it is refused, ""
// when it is not.
std::string ReadListen(const std::string& text, const std::string& device, WebSettings& settings);

// The settings of the command line, or why they are refused.
std::string WebSettingsOf(ProcessInfo& process, SerialDevice& serial, const CommandLine& line,
                          WebSettings& settings);

// Runs web; the exit status (RunWeb), kStatusUsage for settings refused.
int RunWebMode(Platform& platform, FileStore& files, const CommandLine& line);

}  // namespace quastro
