// SPDX-License-Identifier: BSD-2-Clause
// The lines that change a running simulated receiver from outside its serial
// line (quastro-sim's --control socket), one command a line:
//
//   state NAME    the synchronization state from now on: power-up, locked,
//                 holdover or recovery; answers "ok"
//   state?        answers the state's name
//   step          locked -> holdover -> recovery -> locked (power-up goes to
//                 locked); answers the new state's name
//   rollover N    dates reported N 1024-week periods early (0 to 9);
//                 answers "ok"
//   rollover?     answers N
//
// Anything else answers "error: " and what is wrong.
#pragma once

#include <string>
#include <string_view>

#include "sim/receiver_model.h"

namespace quastro::sim {

// The most periods a rollover may move the dates back.
inline constexpr int kMostRolloverPeriods = 9;

// Carries out one control line on `model` at `now`; returns the answer
// (no line end).
std::string ApplyControlLine(std::string_view line, ReceiverModel& model, MonoTime now);

// Every line of `text` carried out in turn; the answers one a line, each
// ended by a line end.
std::string ApplyControlText(std::string_view text, ReceiverModel& model, MonoTime now);

}  // namespace quastro::sim
