// SPDX-License-Identifier: BSD-2-Clause
// Which health queries fit between two time codes: a query goes out only
// when it and its longest reply can cross the line before the next code is
// due, so that a code is never delayed by a query. Pure: the line's speed and
// the instants are arguments.
#pragma once

#include <chrono>

#include "link/health.h"
#include "platform/platform.h"

namespace quastro {

// The receiver's turn-round besides the characters: what a reply may take
// to begin once its query is in.
inline constexpr std::chrono::milliseconds kHealthTurnRound{10};

// The time `query` takes on a line of `characterTime` a character: its text
// and line end out, the longest reply and its prompt back, the turn-round.
std::chrono::nanoseconds HealthQueryCost(HealthQuery query, std::chrono::nanoseconds characterTime);

// Whether `query`, asked at `now`, is answered by `until` (the next code's
// due time less its guard).
bool HealthQueryFits(HealthQuery query, std::chrono::nanoseconds characterTime, MonoTime now,
                     MonoTime until);

}  // namespace quastro
