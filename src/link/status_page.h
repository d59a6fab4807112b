// SPDX-License-Identifier: BSD-2-Clause
// The receiver's status page as the program reads it: the rows that F8
// shows and that the reference clock looks at for the outputs' validity.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "link/session.h"

namespace quastro {

// The receiver's status page as it sent it: its rows in order, each as it
// came (neither padded nor cut), without the query's echo before it or the
// prompt that closes it.
using StatusRows = std::vector<std::string>;

// The rows of the usual status page. Firmware of other layouts prints pages
// of other lengths; the page is read whatever its length.
constexpr std::size_t kUsualStatusRows = 23;
// Lines read for one page before it counts as never ending: far more than
// any layout has (the longest known prints 27), and a device that keeps
// sending lines without the closing prompt is sending no page.
constexpr int kMostStatusLines = 200;
// How long the next row, or the closing prompt, may take after a row of the page.
constexpr std::chrono::seconds kStatusRowWait{5};

// Asks for the status page and reads its rows into `rows` up to the prompt
// that closes it (a receiver that does not echo: up to the reply to the
// identification query sent after it). Lines that come before the query's
// echo (the end of an earlier exchange) are not the page. kDone when the
// page came whole; kEscPressed; or kTimedOut when it never ended (no first
// row within the reply reader's limit, no further row or prompt within
// kStatusRowWait of the last row, or kMostStatusLines lines without the
// prompt).
Outcome ReadStatusPage(Session& session, StatusRows& rows);

// What the synchronization row of a page says about the receiver's outputs:
// true while it says they are valid ("Outputs Valid", with or without
// reduced accuracy), false for any other state (power-up, holdover past its
// threshold, "Outputs Invalid"), none when the page has no such row.
std::optional<bool> OutputsValid(const StatusRows& rows);
// The state the synchronization row shows in its brackets, "" without one.
std::string SynchronizationState(const StatusRows& rows);

}  // namespace quastro
