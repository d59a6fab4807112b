// SPDX-License-Identifier: BSD-2-Clause
// The keeper's port through its troubles: a port that cannot be opened is
// tried again after 1 s, 2 s, 4 s, then every kOpenBackOffMost; a receiver
// that falls silent is asked again after 1 s, 2 s, 4 s ... at most
// kSilenceBackOffMost. Each trouble is said once as it begins (a port that
// cannot be opened again when its reason changes) and its end once. Pure:
// the feed does the opening and the waiting, and says what this gives it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/told.h"
#include "link/session.h"

namespace quastro {

// A silent receiver is asked again after 1 s, 2 s, 4 s ... at most this.
constexpr std::chrono::seconds kSilenceBackOffMost{30};
// A port that cannot be opened (no such device, held by another program,
// not allowed) is tried again after 1 s, 2 s, 4 s, then this often.
constexpr std::chrono::seconds kOpenBackOffMost{4};

// The port's state as the keeper last found it.
enum class PortState {
  kStarting,    // not tried yet
  kOpen,        // open, and the receiver answers (or has not been asked yet)
  kAbsent,      // no such device (an adapter not plugged in)
  kHeld,        // another program holds it (FeedState::holder: its pid, when known)
  kNotAllowed,  // no right to open it
  kUnusable,    // no serial device, refused settings, a system console, ...
  kSilent,      // open, and the receiver says nothing
  kLost,        // the device went away while open: opened again when it comes back
};

// Why the port could not be opened, from the problems the open left for it.
struct PortTrouble {
  PortState state = PortState::kUnusable;
  std::string why = "cannot be opened";
  std::string holder;  // the pid that holds it, "" when not known
};
PortTrouble TroubleOf(const std::vector<PortOpenProblem>& problems, int port);

class PortRetry {
 public:
  explicit PortRetry(std::string device) : device_(std::move(device)) {}

  // What to say (if anything) and how long to wait before the next try.
  struct Next {
    std::optional<std::string> said;
    std::chrono::nanoseconds pause{0};
  };
  // The port could not be opened, for `why`.
  Next unopened(const std::string& why);
  // It opened: said when a trouble opening it was.
  std::optional<std::string> opened();
  // The receiver said nothing.
  Next silent();
  // It answered: said when its silence was.
  std::optional<std::string> answers();

 private:
  std::string device_;
  Told unopened_;  // why the port could not be opened, as last said
  Told silent_;
  std::chrono::nanoseconds openPause_ = std::chrono::seconds(1);
  std::chrono::nanoseconds silencePause_ = std::chrono::seconds(1);
};

}  // namespace quastro
