// SPDX-License-Identifier: BSD-2-Clause
// The modes, each a thin consumer of the parts below, and the edge where the
// program ends: the one place that gives the receiver its settings back,
// closes the port and turns what happened into the exit status.
#pragma once

#include "app/options.h"
#include "link/session.h"

namespace quastro {

// The orderly exit: the receiver's zone back and its time code stopped,
// the cursor to row 25, column 1, the port closed. Returns `status`, the
// run's exit status.
int ExitProgram(Session& session, int status);

// The orderly exit after a termination request: returns 128 + its signal.
int ExitTerminated(Session& session);

// The mode `program` asks for, to its end; returns the exit status.
int RunModes(Session& session, const Program& program);

}  // namespace quastro
