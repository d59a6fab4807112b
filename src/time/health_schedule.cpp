// SPDX-License-Identifier: BSD-2-Clause
#include "time/health_schedule.h"

#include <algorithm>

namespace quastro {

// Works out whether a query and its reply fit before an instant, and walks rounds of such queries
// across the gaps between codes. In a gap the caller goes through mayBegin(), then next() and
// answered() for each query, then done(). The round and the position in it outlast the gap, so a
// long round goes on in the next one.
std::chrono::nanoseconds HealthQueryCost(HealthQuery query, std::chrono::nanoseconds characterTime) {
  // The query's text, its CR LF, the longest reply with its prompt.
  const auto characters = static_cast<long long>(QueryText(query).size() + 2 + kHealthReplyMost);
  return characterTime * characters + kHealthTurnRound;
}

bool HealthQueryFits(HealthQuery query, std::chrono::nanoseconds characterTime, MonoTime now,
                     MonoTime until) {
  return now + HealthQueryCost(query, characterTime) <= until;
}

namespace {

// The queries whose replies decide whether the outputs are valid
// (ReceiverHealth::saysValid): asked alone between the first codes, before
// the first sample.
constexpr HealthQuery kValidityQueries[] = {HealthQuery::kOperation, HealthQuery::kFfom};

}  // namespace

// The two lists are told apart by their length alone, so the validity list must stay the shorter
// one.
bool HealthRounds::whole() const { return queries_.size() == HealthQueries().size(); }

void HealthRounds::mayBegin(bool validityKnown, bool wholeWanted,
                            std::optional<std::chrono::sys_seconds> second,
                            std::chrono::sys_seconds last) {
  if (!answers_ || round_) return;
  std::chrono::sys_seconds stamp;
  if (!validityKnown && !validityAsked_) {
    queries_ = kValidityQueries;
    stamp = last;
  } else {
    // At least 1, so that the remainder below never divides by zero. With 10 s, a second ending in
    // :20 leaves 0 and begins a round, :23 leaves 3 and does not.
    const long long every = std::max<long long>(every_.count(), 1);
    if (!wholeWanted || !second || second->time_since_epoch().count() % every != 0 ||
        *second == lastGridSecond_)
      return;
    queries_ = HealthQueries();
    // Remembered as the round begins, so that a round dropped in this second is not begun again in
    // it.
    stamp = lastGridSecond_ = *second;
  }
  round_.emplace();
  round_->time = stamp;
  next_ = 0;
}

std::optional<HealthQuery> HealthRounds::next(std::chrono::nanoseconds characterTime, MonoTime now,
                                              MonoTime until) {
  if (!round_ || next_ >= queries_.size()) return std::nullopt;
  const HealthQuery query = queries_[next_];
  // A query that does not fit keeps its place and is offered again in the next gap, unless the
  // round is dropped below.
  if (HealthQueryFits(query, characterTime, now, until)) return query;
  // Not read in its second: a gap in the record.
  if (whole() && next_ == 0) round_.reset();
  return std::nullopt;
}

void HealthRounds::answered(HealthAnswer answer) {
  const bool timeInterval = whole() && next_ == 0;
  if (timeInterval && answer == HealthAnswer::kNone && answeredOnce_) {
    round_.reset();
    return;
  }
  ++next_;
}

std::optional<HealthRounds::Done> HealthRounds::done() {
  if (!round_ || next_ < queries_.size()) return std::nullopt;
  Done done{*round_, whole()};
  round_.reset();
  // An unanswered validity round only counts as asked; it takes an unanswered whole round to end
  // the asking for good.
  if (!done.whole)
    validityAsked_ = true;
  else if (!done.health.answered())
    answers_ = false;
  else
    answeredOnce_ = true;
  return done;
}

}  // namespace quastro
