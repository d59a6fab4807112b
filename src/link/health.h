// SPDX-License-Identifier: BSD-2-Clause
// The receiver's health: the short queries a keeper reads between two time
// codes (TFOM, FFOM, the 1PPS time interval, EFC, holdover, the predicted
// holdover uncertainty, satellites tracked, the operation status, GPS-UTC),
// their replies, and what they say together.
//
// A value the receiver does not have yet is answered by the error prompt
// alone ("E-230> ", data corrupt or stale): the value is absent, no fault.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/session.h"

namespace quastro {

struct ReceiverHealth {
  std::optional<int> tfom;          // time figure of merit, 0 to 9
  std::optional<int> ffom;          // frequency figure of merit, 0 to 3
  std::optional<double> tiNs;       // 1PPS time interval to GPS, ns
  std::optional<double> efcPercent; // the oscillator's tuning, % of its range
  std::optional<double> holdoverS;  // the current or last holdover's length, s
  std::optional<double> predictUs;  // predicted time error after a day of holdover, us
  std::optional<int> satellites;    // satellites tracked
  std::optional<int> operation;     // the operation status condition, a bit sum
  std::optional<int> gpsUtc;        // GPS time less UTC, s

  // "power-up", "locked", "holdover", "recovery"; "" when the operation
  // status is not known.
  std::string state() const;
  // The outputs may be used: the FFOM is known and not 3 (unlocked), and
  // the receiver is past its power-up.
  bool valid() const;
  // Whether any query was answered at all (a receiver without them answers
  // none).
  bool answered() const;
};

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
