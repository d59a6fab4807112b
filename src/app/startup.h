// Start-up: the command line and its modes.
#pragma once

#include <string>
#include <vector>

#include "base/program.h"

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

// Builds the command tail from the arguments: joined by single blanks,
// leading blanks removed, letters a to z in upper case, and finds the mode it
// asks for. The option --dry-run is taken out (it sets program.dryRun).
void TakeCommandLine(Program& program, const std::vector<std::string>& arguments);

// The mode a command tail asks for, in this order: "?" alone (or -h,
// --help among the arguments) the usage pages; "gps2defaults" anywhere the
// factory-defaults reset; "AUTOSET" anywhere the unattended clock setting;
// anything else the interactive mode.
Mode ModeOf(const std::string& commandLine, const std::vector<std::string>& arguments);

// Runs the program to its end and returns the exit status.
int RunProgram(Program& program);

}  // namespace quastro
