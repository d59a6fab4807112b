// SPDX-License-Identifier: BSD-2-Clause
// How a step that talks to the receiver or waits for the user ended: the one
// way the procedures report it to their callers.
#pragma once

namespace quastro {

enum class Outcome {
  kDone,         // it got what it waited for
  kEscPressed,   // the user pressed Esc
  kTimedOut,     // no reply line within a reply's time limit
  kLimitPassed,  // replies kept coming for the search's limit, none the one awaited
  kFailed,       // it ended without what it was for, having shown why
  kTerminated,   // a termination request came: passed up, nothing more done, to the modes' edge
};

// Esc or a termination request: the step ends and its caller passes the
// outcome up.
constexpr bool Stops(Outcome outcome) {
  return outcome == Outcome::kEscPressed || outcome == Outcome::kTerminated;
}

}  // namespace quastro
