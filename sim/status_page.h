// SPDX-License-Identifier: BSD-2-Clause
// The reply to :SYST:STAT?: the receiver's fixed 23-line status screen with
// its live fields filled in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quastro::sim {

constexpr int kStatusPageLines = 23;
// The longest page quastro-sim prints for a firmware of another layout
// (--page-lines): far more lines than any layout has, enough for a page
// that never seems to end.
constexpr int kMostStatusPageLines = 1000;

// The synchronization row's state of a receiver locked to GPS while it
// still stabilizes its frequency, and once it has.
inline constexpr const char* kOutputsValidState = "Outputs Valid/Reduced Accuracy";
inline constexpr const char* kLockedState = "Outputs Valid";

// The page's fields that follow the receiver's synchronization state.
struct PageState {
  std::string synchronization = kLockedState;  // in the synchronization row's brackets
  int modeRow = 0;                        // the row marked ">>": 0 locked, 1 recovery,
                                          // 2 holdover, 3 power-up
  std::string mode = "Locked to GPS";     // what the marked row says
  int tfom = 3, ffom = 0;
  std::optional<double> tiNanoseconds;    // "--" without
  std::optional<double> predictMicroseconds;  // "--" without
  std::optional<double> presentMicroseconds;  // shown in holdover only
  int tracked = 6;                        // satellites tracked, at most 6 listed
  bool ppsValid = true;                   // the acquisition row's GPS 1PPS
};

// Line 12 (counted from 1) carries the receiver's time at columns 56 to 63.
constexpr int kStatusTimeLine = 12;
constexpr int kStatusTimeColumn = 56;

// The page for the receiver's clock at `utcSeconds` (seconds since 1970) with
// its zone `zoneMinutes` east of Greenwich: the time and date are shown in the
// receiver's zone, labelled UTC when the zone is zero and LOCAL otherwise. The
// signal strengths wander a little from second to second, as a tracking
// receiver's do. Lines carry no line ends. `state` fills the fields that
// follow the synchronization state.
std::vector<std::string> ReceiverStatusPage(long long utcSeconds, int zoneMinutes,
                                            const PageState& state);
// The page of a receiver locked to GPS, its time interval wandering as that
// of a receiver with the default seed (receiver_state.h).
std::vector<std::string> ReceiverStatusPage(long long utcSeconds, int zoneMinutes);

// The page as a firmware of another layout prints it, `lines` lines long (0
// to kMostStatusPageLines): the usual page cut after its first `lines` lines,
// or followed by an event log that fills it up to `lines` (its heading, then
// numbered entries).
std::vector<std::string> PageOfLength(std::vector<std::string> page, int lines);

}  // namespace quastro::sim
