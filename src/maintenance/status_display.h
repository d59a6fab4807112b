// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page and operating hours (F8).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/program.h"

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

// Shows the receiver's status page over and over until Esc, with its total
// operating hours and a flashing slice of row 11 (the receiver's time). While
// the receiver does not answer, a red screen says so and the display keeps
// trying. Returns only when Esc was pressed during a reply wait; channel 1
// must be open to the receiver.
void ShowStatus(Program& program);

}  // namespace quastro
