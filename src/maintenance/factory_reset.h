// SPDX-License-Identifier: BSD-2-Clause
// Bringing the receiver back to its factory serial settings (gps2defaults):
// the serial-preset command sent blind, twice, at every combination of data
// bits, parity and baud rate, then a check at 9600 baud 8N1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/session.h"

namespace quastro {

// Rows 1 to 3 of every reset screen, on `background` (0 on the normal
// screens, 4 on the error screens); leaves the colours at 7 on it.
void DrawResetHeader(Screen& screen, Colour background);

// What gps2defaults takes from the command line.
struct ResetOptions {
  // The port as the command line writes it ("1" or "2" when it is good);
  // the reset checks it.
  std::string portText;
  // A rate and a frame after the port name the receiver's own factory
  // settings, where they are not 9600 8N1: the reset looks for the receiver
  // there once it is done (0 and "" when not given).
  std::int16_t rate = 0;
  std::string frame;
};

// The reset, from its introduction screen to its report. kEscPressed after
// Esc at the introduction, and at once when a key is pressed during an
// attempt; kFailed for an illegal port, for a port that cannot be opened and
// without a keyboard; after the report kDone when the receiver answered at
// 9600 8N1 (or its own factory settings), kFailed when not; kTerminated. The
// caller then ends the program without sending anything more.
Outcome FactoryReset(Session& session, const ResetOptions& options);

}  // namespace quastro
