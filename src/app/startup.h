// Start-up: the command line and its modes.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "base/program.h"

namespace quastro {

inline constexpr const char* kVersionText = "quastro 2.0";

// Takes the parsed command line into the program: the command tail (the
// words joined by single blanks, leading blanks removed, letters a to z in
// upper case), the mode it asks for, the port the search is forced to, the
// devices and the options. The arguments must not be refused (no error).
void TakeArguments(Program& program, const Arguments& arguments);
// The same for unparsed arguments; a refused option is passed over.
void TakeCommandLine(Program& program, const std::vector<std::string>& arguments);

// The mode a command tail asks for, in this order: "?" alone (or --help) the
// usage pages; "gps2defaults" anywhere the factory-defaults reset; "AUTOSET"
// anywhere the unattended clock setting; anything else the interactive mode.
Mode ModeOf(const std::string& commandLine, bool help);

// Runs the program to its end and returns the exit status.
int RunProgram(Program& program);

}  // namespace quastro
