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

std::optional<TimeSample> ArrivalRuns::startOf(std::size_t offset,
                                               std::chrono::nanoseconds characterTime) const {
  for (const Run& run : runs_) {
    if (offset >= run.count) {
      offset -= run.count;
      continue;
    }
    if (run.seen.alreadyWaiting) return std::nullopt;
    const auto back = characterTime * static_cast<long long>(run.count - offset);
    return TimeSample{run.seen.at.mono - back, run.seen.at.real - back};
  }
  return std::nullopt;
}

}  // namespace quastro
