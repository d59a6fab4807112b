// SPDX-License-Identifier: BSD-2-Clause
// Start-up: the command line and its modes.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/options.h"

namespace quastro {

#ifndef QUASTRO_VERSION
#error "QUASTRO_VERSION is defined by CMakeLists.txt from project(quastro VERSION ...)"
#endif

// What --version prints, as GNU programs print it: the version from CMake's
// project(), the copyright and the licence.
inline constexpr const char* kVersionText =
    "quastro " QUASTRO_VERSION "\n"
    "Copyright (C) 2026 quastro developers\n"
    "License BSD-2-Clause: <https://opensource.org/licenses/BSD-2-Clause>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";

// Takes the parsed command line into the program: the mode, and each mode's
// options from the words, the devices and the options. The command line must
// not be refused.
void TakeArguments(Program& program, const CommandLine& line);
// The same for unparsed arguments. A refusal is passed over: the program
// takes the mode the words give (the interactive one for words that ask for
// none), as a run that was never refused would.
void TakeCommandLine(Program& program, const std::vector<std::string>& arguments);

// Runs the program to its end and returns the exit status.
int RunProgram(Program& program);

}  // namespace quastro
