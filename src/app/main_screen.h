// The main screen and its key loop.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/program.h"

namespace quastro {

// The 18 banner lines as this build carries them.
const std::array<std::string, 18>& BannerLines();

// The integrity test of the banner lines.
bool BannerIntact(const std::array<std::string, 18>& lines);

// Draws the main screen. errorCode is 0 when drawn, 1012 when the banner
// failed its integrity test (then only a cleared screen is left).
void DrawMainScreen(Program& program);

// The screen shown when the banner failed its integrity test; any key ends
// the program.
[[noreturn]] void ShowIntegrityFailure(Program& program);

// The main menu loop; leaves only through ExitProgram.
[[noreturn]] void RunMainMenu(Program& program);

}  // namespace quastro
