// SPDX-License-Identifier: BSD-2-Clause
// Which health queries fit between two time codes: a query goes out only
// when it and its longest reply can cross the line before the next code is
// due, so that a code is never delayed by a query; and the rounds of
// queries that make one health sample each. Pure: the line's speed, the
// instants and the answers are arguments.
#pragma once

#include <chrono>
#include <optional>
#include <span>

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

// The health's rounds between the codes. Before the outputs' validity is
// known the queries that decide it come alone (once); after that a whole
// round starts in a gap that lies in a receiver second on the grid of
// `every` (a multiple of it in UTC: 10 s samples on :00, :10, ...) and is
// stamped with that second. Its 1PPS time interval is asked first, in that
// gap; a round whose time interval is not read there is dropped, a gap in the
// record, never moved to another second. The rest of the round may spill
// over the following gaps; a grid second that comes while a round is still
// asked (at 1200 Bd a round takes several) is left out as well.
class HealthRounds {
 public:
  explicit HealthRounds(std::chrono::seconds every) : every_(every) {}

  // Whether the receiver answers its queries: until a whole round gets no
  // answer at all.
  bool answers() const { return answers_; }
  // A round is being asked.
  bool asking() const { return round_.has_value(); }
  // In a gap with no round asked, of a receiver that answers: begins the
  // validity queries (stamped `last`, the last second accepted) while
  // `validityKnown` is not and they were not asked yet; else, when
  // `wholeWanted`, a whole round when the gap lies in `second` on the grid.
  void mayBegin(bool validityKnown, bool wholeWanted, std::optional<std::chrono::sys_seconds> second,
                std::chrono::sys_seconds last);
  // The round's next query when it fits between `now` and `until` on a line
  // of `characterTime` a character; none when it does not (the round goes on
  // in the next gap, or is dropped when its time interval did not fit).
  std::optional<HealthQuery> next(std::chrono::nanoseconds characterTime, MonoTime now,
                                  MonoTime until);
  // Where the replies of the round go.
  ReceiverHealth& record() { return *round_; }
  // How the query next() gave was answered. Until a whole round has been
  // answered a time interval without a reply does not drop it: that round
  // tells whether the receiver answers its queries at all.
  void answered(HealthAnswer answer);

  struct Done {
    ReceiverHealth health;  // stamped with the round's second
    bool whole = false;     // all the queries, not the validity's alone
  };
  // The round, once all its queries are asked; none before.
  std::optional<Done> done();

 private:
  bool whole() const;

  std::chrono::seconds every_;
  bool answers_ = true;
  bool validityAsked_ = false;  // the validity queries were asked alone
  bool answeredOnce_ = false;   // a whole round had answers
  std::optional<ReceiverHealth> round_;
  std::span<const HealthQuery> queries_;  // of the round in progress
  std::size_t next_ = 0;
  std::chrono::sys_seconds lastGridSecond_{};  // of the last whole round
};

}  // namespace quastro
