// SPDX-License-Identifier: BSD-2-Clause
// The receiver's health: the short queries a keeper reads between two time
// codes (TFOM, FFOM, the 1PPS time interval, EFC, holdover, the predicted
// holdover uncertainty, satellites tracked, the operation status, GPS-UTC),
// and their replies, into the one health record (link/health_record.h).
//
// A value the receiver does not have yet is answered by the error prompt
// alone ("E-230> ", data corrupt or stale): the value is absent, no fault.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/health_record.h"
#include "link/session.h"

namespace quastro {

enum class HealthQuery {
  kTfom,
  kFfom,
  kTimeInterval,
  kEfc,
  kHoldoverDuration,
  kPredictedUncertainty,
  kSatellites,
  kOperation,
  kGpsUtc,
};

// The queries of one health sample, in the order they are asked: the 1PPS
// time interval first.
std::span<const HealthQuery> HealthQueries();
// What is sent.
std::string_view QueryText(HealthQuery query);
// Characters that a reply to `query` and the prompt after it take at most,
// for the time they need on the line.
constexpr std::size_t kHealthReplyMost = 32;

// Puts the value of a reply to `query` into `health`; false for a reply of
// another form (the value stays absent). A reply may begin with a blank.
bool TakeHealthReply(HealthQuery query, std::string_view reply, ReceiverHealth& health);

enum class HealthAnswer {
  kValue,   // the value is in `health`
  kAbsent,  // the receiver has none yet (its error prompt alone, cleared)
  kNone,    // no reply by the deadline, or one of another form
  kTerminated,  // a termination request: nothing more was sent
};
// Sends `query` and reads its reply by `deadline`; the keyboard is not
// looked at. An error prompt is cleared with *cls and its echo read, so the
// next time code begins after a plain prompt.
HealthAnswer AskHealth(Session& session, HealthQuery query, MonoTime deadline,
                       ReceiverHealth& health);

}  // namespace quastro
