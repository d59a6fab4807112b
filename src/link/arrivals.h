// SPDX-License-Identifier: BSD-2-Clause
// When the bytes of a received text were seen arriving, run by run, so that
// the start of any of them on the wire can be told afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/platform.h"

namespace quastro {

class ArrivalRuns {
 public:
  // `count` more bytes, which came together and were seen as `seen` says.
  void add(std::size_t count, const SerialArrival& seen);
  // The first `count` bytes are gone.
  void dropFront(std::size_t count);
  std::size_t size() const { return size_; }

  // When byte `offset` started on the wire. The bytes came one after
  // another, each a character time long, so every run seen from the one
  // that holds it through the one that holds byte `through` puts a bound on
  // that start: the run's last byte was complete when the run was seen. The
  // least of those bounds is the one that was seen soonest after its bytes
  // came, and so the closest. None when the run that holds the byte was not
  // seen arriving (its bytes were waiting already), or for a byte beyond the
  // runs.
  std::optional<TimeSample> startOf(std::size_t offset, std::size_t through,
                                    std::chrono::nanoseconds characterTime) const;

 private:
  struct Run {
    std::size_t count;
    SerialArrival seen;
  };
  std::deque<Run> runs_;
  std::size_t size_ = 0;
};

}  // namespace quastro
