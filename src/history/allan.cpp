// SPDX-License-Identifier: BSD-2-Clause
#include "history/allan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quastro {

namespace {

using std::chrono::seconds;

// The most slots a phase series is given: a year at one second. Readings
// further from the first are left out rather than asking for gigabytes.
constexpr std::size_t kMaxSlots = 366u * 86400u;

}  // namespace

std::vector<AdevPoint> OverlappingAdev(const PhaseSeries& phase) {
  std::vector<AdevPoint> points;
  const std::vector<double>& x = phase.seconds;
  if (phase.tau0 <= seconds{0} || x.size() < 3) return points;
  const std::size_t intervals = x.size() - 1;
  // 1, 2, 5 in each decade.
  for (std::size_t decade = 1;; decade *= 10) {
    for (std::size_t step : {1u, 2u, 5u}) {
      const std::size_t m = step * decade;
      const seconds tau = phase.tau0 * static_cast<long long>(m);
      if (tau > kLongestTau || intervals < kMinWindows * m) return points;
      double sum = 0;
      std::size_t terms = 0;
      for (std::size_t i = 0; i + 2 * m < x.size(); ++i) {
        const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
        // NaN where any of the three is a gap.
        if (std::isnan(d)) continue;
        sum += d * d;
        ++terms;
      }
      if (terms == 0) continue;
      const double t = static_cast<double>(tau.count());
      points.push_back({tau, std::sqrt(sum / (2 * t * t * static_cast<double>(terms))), terms});
    }
  }
}

PhaseSeries TimeIntervalPhase(const std::vector<HealthSample>& samples) {
  PhaseSeries phase;
  std::vector<const HealthSample*> readings;
  for (const HealthSample& s : samples)
    if (s.tiNs) readings.push_back(&s);
  if (readings.size() < 2) return phase;
  std::vector<seconds::rep> spacings;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    const seconds d = readings[i]->time - readings[i - 1]->time;
    if (d > seconds{0}) spacings.push_back(d.count());
  }
  if (spacings.empty()) return phase;
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  phase.tau0 = seconds{spacings[spacings.size() / 2]};
  const auto first = readings.front()->time;
  const auto tau0 = phase.tau0.count();
  for (const HealthSample* s : readings) {
    // The nearest slot; readings are in time order, so no slot is before 0.
    const auto offset = (s->time - first).count();
    const auto slot = static_cast<std::size_t>((offset + tau0 / 2) / tau0);
    if (slot >= kMaxSlots) break;
    if (slot >= phase.seconds.size())
      phase.seconds.resize(slot + 1, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(phase.seconds[slot])) phase.seconds[slot] = *s->tiNs * 1e-9;
  }
  return phase;
}

}  // namespace quastro
