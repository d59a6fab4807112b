// SPDX-License-Identifier: BSD-2-Clause
// Bringing the receiver back to its factory serial settings (gps2defaults):
// the serial-preset command sent blind, twice, at every combination of data
// bits, parity and baud rate, then a check at 9600 baud 8N1.
#pragma once

#include <string>
#include <string_view>

#include "base/program.h"

namespace quastro {

// Rows 1 to 3 of every reset screen, on `background` (0 on the normal
// screens, 4 on the error screens); leaves the colours at 7 on it.
void DrawResetHeader(Program& program, Colour background);

// The reset, from its introduction screen to its report. Ends the program
// itself on Esc at the introduction (status 0), on an illegal port and on a
// port that cannot be opened (status 1). Returns after the report
// (program.exitStatus 0 when the receiver answered at 9600 8N1, 1 when not)
// or at once when a key is pressed during an attempt (status 0); the caller
// then ends the program without sending anything more.
void FactoryReset(Program& program);

}  // namespace quastro
