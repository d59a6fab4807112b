// SPDX-License-Identifier: BSD-2-Clause
// quastro history, from the command line to the exit status: the charts on
// standard output, what went wrong on standard error. No receiver is
// opened and the terminal is not taken: the output is plain text.
#pragma once

#include <cstdio>

#include "app/command_line.h"
#include "platform/file_store.h"
#include "platform/platform.h"

namespace quastro {

// The terminal size charts are fitted to when none can be told.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

// COLUMNS and LINES when they hold a size, else the terminal's (`terminal`,
// 0 where standard output is none), else 80 by 24.
OutputSize ChartWindow(ProcessInfo& process, OutputSize terminal);

// Runs the history command on `files`, its charts fitted to `terminal`
// (the size of the terminal on standard output, if any: ChartWindow);
// returns the exit status (0, 1 no samples, 66 no input, 73 the SVG or
// phase file not written, 74 standard output not written).
int RunHistoryMode(const CommandLine& line, ProcessInfo& process, FileStore& files,
                   OutputSize terminal, std::FILE* out, std::FILE* err);

}  // namespace quastro
