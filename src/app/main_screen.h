// SPDX-License-Identifier: BSD-2-Clause
// The main screen and its key loop.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/session.h"
#include "time/clock_setting.h"

namespace quastro {

using Banner = std::array<std::string, 18>;

// The 18 banner lines as this build carries them.
const Banner& BannerLines();

// The integrity test of the banner lines.
bool BannerIntact(const Banner& lines);

// Draws the main screen with `banner`. False when the banner failed its
// integrity test: then only a cleared screen is left.
bool DrawMainScreen(Screen& screen, const Banner& banner = BannerLines());

// The screen shown when the banner failed its integrity test; any key ends
// the program: returns the exit status of the orderly exit (ExitProgram).
int ShowIntegrityFailure(Session& session);

// The main menu loop, until Esc (kEscPressed) or a termination request
// (kTerminated). F9 and F10 keep the offset in `clock.settings`.
Outcome RunMainMenu(Session& session, const ClockSettingOptions& clock);

}  // namespace quastro
