// SPDX-License-Identifier: BSD-2-Clause
#include "link/arrivals.h"

namespace quastro {

void ArrivalRuns::add(std::size_t count, const SerialArrival& seen) {
  if (count == 0) return;
  runs_.push_back({count, seen});
  size_ += count;
}

void ArrivalRuns::dropFront(std::size_t count) {
  while (count > 0 && !runs_.empty()) {
    Run& front = runs_.front();
    const std::size_t n = std::min(count, front.count);
    front.count -= n;
    size_ -= n;
    count -= n;
    if (front.count == 0) runs_.pop_front();
  }
}

std::optional<TimeSample> ArrivalRuns::startOf(std::size_t offset, std::size_t through,
                                               std::chrono::nanoseconds characterTime) const {
  std::optional<TimeSample> least;
  std::size_t runStart = 0;
  for (const Run& run : runs_) {
    const std::size_t runEnd = runStart + run.count;
    if (runStart > through) break;
    if (runEnd > offset) {
      if (run.seen.alreadyWaiting) {
        // The byte's own run says nothing; later runs bound it, but a byte
        // that was waiting already is not known to be new.
        if (!least) return std::nullopt;
      } else {
        const auto back = characterTime * static_cast<long long>(runEnd - offset);
        const TimeSample bound{run.seen.at.mono - back, run.seen.at.real - back};
        if (!least || bound.mono < least->mono) least = bound;
      }
    }
    runStart = runEnd;
  }
  return least;
}

}  // namespace quastro
