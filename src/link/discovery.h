// SPDX-License-Identifier: BSD-2-Clause
// Finding the receiver: both ports, five rates, the prompt handshake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "link/session.h"

namespace quastro {

// Draws the main screen beneath the attempt lines. The main screen belongs to
// the program's top, which tests its banner before the search begins.
using MainScreenDrawer = std::function<void()>;

// Scans the ports and rates (only `forcedPort` when given). kDone with
// channel 1 open at comPort and baudRate and identLine set; kTimedOut when no
// receiver answered, after the give-up lines; kEscPressed when Esc ended a
// wait; kTerminated. A port
// that another program holds is named with its cause at once, and the
// search goes on to the next port.
Outcome FindReceiver(Session& session, std::optional<int> forcedPort,
                     const MainScreenDrawer& drawMainScreen);

// The receiver information block, rows 4 to 17, over the main screen.
void ShowReceiverInfo(Session& session);

// Why a port could not be opened, in plain words ("no such device", "in use
// by another program (pid 1234)").
std::string PortProblemReason(const PortOpenProblem& problem);

// One line per port that could not be opened during this run, naming the
// device and the reason in plain words.
std::vector<std::string> PortProblemLines(const Session& session);

}  // namespace quastro
