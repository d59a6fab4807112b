// SPDX-License-Identifier: BSD-2-Clause
#include "time/port_retry.h"

#include <algorithm>

#include "link/discovery.h"

namespace quastro {

namespace {

// Turns the failure to open a port into a state with its words, and paces the tries after a
// trouble. unopened() and silent() hand out the present pause and double it for the next time;
// opened() and answers() set it back to 1 s. The two troubles keep separate pauses, so a port that
// opens does not shorten the wait for a silent receiver.
PortState StateOf(OpenFailure reason) {
  switch (reason) {
    case OpenFailure::kNoSuchDevice: return PortState::kAbsent;
    case OpenFailure::kBusy:
    case OpenFailure::kLocked:
    case OpenFailure::kExclusiveLeft: return PortState::kHeld;
    case OpenFailure::kPermissionDenied: return PortState::kNotAllowed;
    default: return PortState::kUnusable;
  }
}

}  // namespace

PortTrouble TroubleOf(const std::vector<PortOpenProblem>& problems, int port) {
  PortTrouble trouble;
  // The last problem listed for the port decides the state and the words; with none, the defaults
  // of PortTrouble stand.
  for (const PortOpenProblem& p : problems)
    if (p.port == port) {
      trouble.why = PortProblemReason(p);
      trouble.state = StateOf(p.reason);
      // Only a detail made wholly of digits is taken as a pid.
      if (trouble.state == PortState::kHeld && !p.detail.empty() &&
          p.detail.find_first_not_of("0123456789") == std::string::npos)
        trouble.holder = p.detail;
    }
  return trouble;
}

PortRetry::Next PortRetry::unopened(const std::string& why) {
  Next next;
  if (unopened_.says(why))
    next.said = "receiver's port " + device_ + ": " + why + ": trying again, at most every " +
                std::to_string(kOpenBackOffMost.count()) + " s";
  next.pause = openPause_;
  // Pauses run 1, 2, 4, 4 s: twice 4 is 8, cut to the limit.
  openPause_ = std::min<std::chrono::nanoseconds>(2 * openPause_, kOpenBackOffMost);
  return next;
}

std::optional<std::string> PortRetry::opened() {
  openPause_ = std::chrono::seconds(1);
  if (!unopened_.over()) return std::nullopt;
  return "receiver's port " + device_ + " is open";
}

PortRetry::Next PortRetry::silent() {
  Next next;
  if (silent_.says("silent"))
    next.said = "receiver at " + device_ + " is silent: asking again, at most every " +
                std::to_string(kSilenceBackOffMost.count()) + " s";
  next.pause = silencePause_;
  // Pauses run 1, 2, 4, 8, 16, 30 s: the limit cuts 32 to 30.
  silencePause_ = std::min<std::chrono::nanoseconds>(2 * silencePause_, kSilenceBackOffMost);
  return next;
}

std::optional<std::string> PortRetry::answers() {
  silencePause_ = std::chrono::seconds(1);
  if (!silent_.over()) return std::nullopt;
  return "receiver at " + device_ + " answers again";
}

}  // namespace quastro
