// SPDX-License-Identifier: BSD-2-Clause
// A trouble said once when it begins, again only when its words change, and
// its end said once: how the keeper speaks of its port, chrony's socket, the
// SHM segment, the history and the metrics, so that a log stays readable
// through a trouble that lasts for days.
#pragma once

#include <optional>
#include <string>

namespace quastro {

class Told {
 public:
  // True when `words` are to be said now: nothing is said yet, or other
  // words were.
  bool says(const std::string& words) {
    if (said_ && *said_ == words) return false;
    said_ = words;
    return true;
  }
  // True once when a trouble that was said is over.
  bool over() {
    if (!said_) return false;
    said_.reset();
    return true;
  }
  // A trouble is said and not over.
  bool standing() const { return said_.has_value(); }

 private:
  std::optional<std::string> said_;
};

}  // namespace quastro
