// Start-up: the command line and its modes.
#pragma once

#include <string>
#include <vector>

#include "app/program.h"

namespace quastro {

inline constexpr const char* kVersionText = "quastro 2.0";

// Builds the command tail from the arguments: joined by single blanks,
// leading blanks removed, letters a to z in upper case. The option
// --dry-run is taken out (it sets program.dryRun).
void TakeCommandLine(Program& program, const std::vector<std::string>& arguments);

// Runs the program to its end and returns the exit status.
int RunProgram(Program& program);

}  // namespace quastro
