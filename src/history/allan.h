// SPDX-License-Identifier: BSD-2-Clause
// The Allan deviation of a phase series: how stable the receiver's 1PPS is
// against GPS over averaging times from one sample interval up to a day.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "history/health_sample.h"

namespace quastro {

// Phase readings on a regular grid: value i was taken at i * tau0. NaN
// marks a slot with no reading (a missing sample, or one without a value).
struct PhaseSeries {
  std::chrono::seconds tau0{0};
  std::vector<double> seconds;  // the phase, in seconds
};

struct AdevPoint {
  std::chrono::seconds tau{0};
  double adev = 0;        // the overlapping Allan deviation (dimensionless)
  std::size_t terms = 0;  // the second differences it was averaged over
};

// The longest averaging time computed: a day.
inline constexpr std::chrono::seconds kLongestTau{86400};
// An averaging time is computed only where this many windows of it fit in
// the series: fewer give an estimate too uncertain to show.
inline constexpr std::size_t kMinWindows = 3;

// The overlapping Allan deviation at tau = m * tau0 for m = 1, 2, 5, 10, 20,
// 50, ... up to kLongestTau, where kMinWindows windows of m intervals fit in
// the series and at least one term is whole:
//   adev^2(tau) = sum (x[i+2m] - 2 x[i+m] + x[i])^2 / (2 tau^2 terms).
// A gap is handled by leaving out every term that touches it (the series
// is not split into runs): each term has all three of its readings.
std::vector<AdevPoint> OverlappingAdev(const PhaseSeries& phase);

// The samples' time intervals (tiNs) as a phase series: tau0 is the median
// spacing of the samples that have one, and each is put in the slot
// nearest its time (a second reading in a slot is dropped). Empty (tau0 0)
// with fewer than two readings.
PhaseSeries TimeIntervalPhase(const std::vector<HealthSample>& samples);

}  // namespace quastro
