// SPDX-License-Identifier: BSD-2-Clause
// The modes, each a thin consumer of the parts below, and the edge where the
// program ends: the one place that gives the receiver its settings back,
// closes the port and ends the run.
#pragma once

#include "link/session.h"

namespace quastro {

// The orderly exit: the receiver's zone back and its time code stopped,
// the cursor to row 25, column 1, the port closed; ends the run with
// program.exitStatus (throws ProgramEnd, which RunModes takes).
[[noreturn]] void ExitProgram(Session& session);

// Each mode to its end; returns the exit status.
int RunModes(Session& session);

}  // namespace quastro
