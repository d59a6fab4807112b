// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page as the program reads it: the capture that F8
// shows and that the reference clock looks at for the outputs' validity.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "link/session.h"

namespace quastro {

// The 25 text rows of the status page, row r at index r - 1. Rows holding a
// captured reply line are exactly 80 characters; the rows the display writes
// itself (hours, exit hint) are shorter.
using StatusPage = std::array<std::string, 25>;

// Scrolls the page up by one row (row 1 is lost) and stores `line`, padded
// with blanks or cut to 80 characters, in row 25.
void CaptureStatusLine(StatusPage& page, std::string_view line);

// After a complete capture C1..C25: C3..C10 into rows 1 to 8, C12..C25 into
// rows 9 to 22, rows 23 to 25 empty. C1, C2 and C11 are dropped, which lines
// the receiver's page up under its heading.
void RearrangeStatusPage(StatusPage& page);

// Asks for the status page and captures its lines into `page` up to the
// prompt that closes it. kDone when the page came whole; kEscPressed; or
// kTimedOut when it stayed incomplete (a silence, or more lines than any
// page has).
Outcome ReadStatusPage(Session& session, StatusPage& page);

// What the synchronization row of a captured page says about the
// receiver's outputs: true while it says they are valid ("Outputs Valid",
// with or without reduced accuracy), false for any other state (power-up,
// holdover past its threshold, "Outputs Invalid"), none when the page has
// no such row.
std::optional<bool> OutputsValid(const StatusPage& page);
// The state the synchronization row shows in its brackets, "" without one.
std::string SynchronizationState(const StatusPage& page);

}  // namespace quastro
