// SPDX-License-Identifier: BSD-2-Clause
// The two command-line usage pages.
#pragma once

#include "base/program.h"

namespace quastro {

// Shows page 1, waits for a key, shows page 2, waits for a key, and returns
// with the screen cleared in grey on black (kDone). Sets no colours before
// its first line; never touches the serial port. A termination request ends
// the pages where they stand (kTerminated).
Outcome ShowUsage(Platform& platform);

}  // namespace quastro
