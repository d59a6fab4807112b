// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page and operating hours (F8).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "link/session.h"
#include "link/status_page.h"

namespace quastro {

// The 25 text rows of the status screen, row r at index r - 1. Rows holding
// a row of the receiver's page are exactly 80 characters; the rows the
// display writes itself (hours, exit hint) are shorter.
using StatusPage = std::array<std::string, 25>;

// The rows the display writes itself under the receiver's page: the
// operating hours and the exit hint; and, for a page longer than the rows
// above the hours, the line that counts the rows left out.
constexpr int kStatusHoursRow = 23;
constexpr int kStatusLeftOutRow = 24;
constexpr int kStatusHintRow = 25;

// Where the receiver's rows go on the screen, rows 23 to 25 left empty for
// the display's own lines. The usual page of 23 rows is lined up under its
// heading: its rows 1 to 8 on rows 1 to 8, its rows 10 to 23 on rows 9 to 22
// (its row 9, a blank one, is left out), so that row 11 carries the
// receiver's time. A page of another length is placed as it came, from row 1
// down, as many rows as there are above the hours row, every row of them
// written (blank below a shorter page); when rows are left out, row 24 says
// how many.
StatusPage PlaceStatusPage(const StatusRows& rows);

// Draws `page` grey on blue, every row at its place without clearing first
// (rows shorter than the screen leave the cells behind them as they were),
// with the slice of row 11 that holds the receiver's time in bright white
// when `highlightOn`.
void DrawStatusPage(Screen& s, const StatusPage& page, bool highlightOn);

// Shows the receiver's status page over and over until Esc, with its total
// operating hours and, for the usual page, a flashing slice of row 11 (the
// receiver's time). While the receiver does not answer, or sends a page that
// never ends, a red screen says so and the display keeps trying. Returns
// only when Esc was pressed during a reply wait (kEscPressed) or a
// termination request came (kTerminated); channel 1 must be open to the
// receiver.
Outcome ShowStatus(Session& session);

}  // namespace quastro
