// SPDX-License-Identifier: BSD-2-Clause
// Bringing the receiver back to its factory serial settings (gps2defaults):
// the serial-preset command sent blind, twice, at every combination of data
// bits, parity and baud rate, then a check at 9600 baud 8N1.
#pragma once

#include <string>
#include <string_view>

#include "link/session.h"

namespace quastro {

// Rows 1 to 3 of every reset screen, on `background` (0 on the normal
// screens, 4 on the error screens); leaves the colours at 7 on it.
void DrawResetHeader(Program& program, Colour background);

// The reset, from its introduction screen to its report; returns the exit
// status. 0 after Esc at the introduction, 1 for an illegal port and for a
// port that cannot be opened; after the report 0 when the receiver answered
// at 9600 8N1, 1 when not; 0 at once when a key is pressed during an attempt.
// The caller then ends the program without sending anything more.
int FactoryReset(Session& session);

}  // namespace quastro
