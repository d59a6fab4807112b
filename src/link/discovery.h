// SPDX-License-Identifier: BSD-2-Clause
// Finding the receiver: both ports, five rates, the prompt handshake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/program.h"

namespace quastro {

// Draws the main screen beneath the attempt lines. The main screen belongs to
// the program's top; a banner that fails its integrity test ends the program
// there.
using MainScreenDrawer = std::function<void(Program&)>;

// Scans the ports and rates. Returns with channel 1 open at comPort and
// baudRate and identLine set; otherwise shows the give-up lines and ends the
// program. Esc during any wait ends the program.
void FindReceiver(Program& program, const MainScreenDrawer& drawMainScreen);

// The receiver information block, rows 4 to 17, over the main screen.
void ShowReceiverInfo(Program& program);

// One line per port that could not be opened during this run, naming the
// device and the reason in plain words.
std::vector<std::string> PortProblemLines(const Program& program);

}  // namespace quastro
