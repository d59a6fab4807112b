// SPDX-License-Identifier: BSD-2-Clause
// The keeper's clients: `quastro watch [SOCKET]` prints the stream of
// objects line by line until the keeper closes it or a termination is
// requested; `quastro status [SOCKET] [--json]` prints one snapshot of the
// receiver (the latest HEALTH and the status page's age). Both only read:
// the one thing they ever send is status's page request. They print plain
// lines to standard output and never take the screen.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/platform.h"
#include "serve/json.h"

namespace quastro {

// How long status waits for the keeper's HEALTH, and then for its PAGE.
constexpr std::chrono::seconds kStatusWait{3};
// How long a connection to the keeper may take.
constexpr std::chrono::seconds kConnectWait{2};

// The sockets to try, in order: the one the command line names, else the
// keeper of COM1's device in $RUNTIME_DIRECTORY, or in /run/quastro and
// then in $XDG_RUNTIME_DIR/quastro. COM1's device is the one `serial` gives
// when neither the command line nor the environment names one.
std::vector<std::string> WatchSockets(ProcessInfo& process, SerialDevice& serial,
                                      const CommandLine& line);

// The keeper's own lines from its KEEPER object's members, and the cause
// in words of a keeper that runs without its receiver ("/dev/ttyS0 absent
// for 12 s: no such device").
std::vector<std::string> KeeperLines(const std::vector<std::pair<std::string, JsonValue>>& keeper);
std::string KeeperCause(const std::vector<std::pair<std::string, JsonValue>>& keeper);

// The snapshot's lines from a HEALTH object and a PAGE object's members
// (either may be missing); "-" stands for what they do not say.
std::vector<std::string> StatusLines(const std::vector<std::pair<std::string, JsonValue>>* health,
                                     const std::vector<std::pair<std::string, JsonValue>>* page);

// Runs watch or status (line.mode) and returns the exit status: 0 (watch:
// the keeper ended the stream; status: the snapshot printed, the receiver
// feeding), 1 when status got no HEALTH or the keeper runs without its
// receiver (its KEEPER object's port is not "open"), kStatusUnavailable when
// no keeper answers or it refuses the watcher (status: or closes before any
// health), kStatusOutput when standard output cannot be written, 128 + N
// when ended by signal N.
int RunWatchClient(Platform& platform, const CommandLine& line);

}  // namespace quastro
