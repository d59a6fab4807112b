// Start-up: the command line and its modes.
#pragma once

#include <string>
#include <vector>

#include "base/program.h"

namespace quastro {

inline constexpr const char* kVersionText = "quastro 2.0";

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
