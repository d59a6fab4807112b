// SPDX-License-Identifier: BSD-2-Clause
// The main screen and its key loop.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/session.h"

namespace quastro {

using Banner = std::array<std::string, 18>;

// The 18 banner lines as this build carries them.
const Banner& BannerLines();

// The integrity test of the banner lines.
bool BannerIntact(const Banner& lines);

// Draws the main screen with `banner`. False when the banner failed its
// integrity test: then only a cleared screen is left.
bool DrawMainScreen(Program& program, const Banner& banner = BannerLines());

// The screen shown when the banner failed its integrity test; any key ends
// the program (the orderly exit).
[[noreturn]] void ShowIntegrityFailure(Session& session);

// The main screen beneath discovery's attempt lines; a banner that fails its
// integrity test shows ShowIntegrityFailure, which ends the program.
void DrawMainScreenOrEnd(Session& session);

// The main menu loop, until Esc.
void RunMainMenu(Session& session);

}  // namespace quastro
