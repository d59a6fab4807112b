// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page and operating hours (F8).
#pragma once

#include <string>
#include <string_view>

#include "link/session.h"
#include "link/status_page.h"

namespace quastro {

// Shows the receiver's status page over and over until Esc, with its total
// operating hours and a flashing slice of row 11 (the receiver's time). While
// the receiver does not answer, a red screen says so and the display keeps
// trying. Returns only when Esc was pressed during a reply wait; channel 1
// must be open to the receiver.
void ShowStatus(Session& session);

}  // namespace quastro
