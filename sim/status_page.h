// SPDX-License-Identifier: BSD-2-Clause
// The reply to :SYST:STAT?: the receiver's fixed 23-line status screen with
// its live fields filled in.
#pragma once

#include <string>
#include <vector>

namespace quastro::sim {

constexpr int kStatusPageLines = 23;

// The synchronization row's state of a receiver locked to GPS.
inline constexpr const char* kOutputsValidState = "Outputs Valid/Reduced Accuracy";

// Line 12 (counted from 1) carries the receiver's time at columns 56 to 63.
constexpr int kStatusTimeLine = 12;
constexpr int kStatusTimeColumn = 56;

// The page for the receiver's clock at `utcSeconds` (seconds since 1970) with
// its zone `zoneMinutes` east of Greenwich: the time and date are shown in the
// receiver's zone, labelled UTC when the zone is zero and LOCAL otherwise. The
// signal strengths and the time-interval reading wander a little from second
// to second, as a tracking receiver's do. Lines carry no line ends.
// `synchronization` is what the synchronization row shows in its brackets.
std::vector<std::string> ReceiverStatusPage(
    long long utcSeconds, int zoneMinutes,
    const std::string& synchronization = kOutputsValidState);

}  // namespace quastro::sim
