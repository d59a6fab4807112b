// SPDX-License-Identifier: BSD-2-Clause
// The large clock of local and UTC time (F9): 40 columns, drawn at each
// second boundary from the receiver's time code, with a lost-communications
// screen while the receiver is silent. The receiver's zone is saved, set to
// zero and given back as in the clock setting.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/session.h"
#include "time/utc_offset.h"
#include "time/time_code.h"

namespace quastro {

// The clock's width in columns.
constexpr int kClockColumns = 40;

// The blue clock screen: the exit hint on row 25, and bright white set for
// the clock. The caller sets the width first.
void DrawClockScreen(Screen& s);
// The local and UTC time and date of `r` in the clock's place.
void DrawClock(Screen& s, const TimeCodeResult& r);

// Runs until Esc. Afterwards the caller stops the time code once more and
// sets 80 columns; the screen is left as it was (40 or 80 columns).
// kTerminated after a termination request (nothing more to do then); any
// other outcome is the display's end.
Outcome ClockDisplay(Session& session, const SettingsFiles& settings);

}  // namespace quastro
