// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page and operating hours (F8).
#pragma once

#include <string>
#include <string_view>

#include "link/session.h"
#include "link/status_page.h"

namespace quastro {

// The rows the display writes itself under the receiver's page: the
// operating hours and the exit hint.
constexpr int kStatusHoursRow = 23;
constexpr int kStatusHintRow = 25;

// Draws `page` grey on blue, every row at its place without clearing first
// (rows shorter than the screen leave the cells behind them as they were),
// with the slice of row 11 that holds the receiver's time in bright white
// when `highlightOn`.
void DrawStatusPage(Screen& s, const StatusPage& page, bool highlightOn);

// Shows the receiver's status page over and over until Esc, with its total
// operating hours and a flashing slice of row 11 (the receiver's time). While
// the receiver does not answer, a red screen says so and the display keeps
// trying. Returns only when Esc was pressed during a reply wait; channel 1
// must be open to the receiver.
void ShowStatus(Session& session);

}  // namespace quastro
