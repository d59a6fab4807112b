// SPDX-License-Identifier: BSD-2-Clause
// The overlapping Allan deviation against series whose value is known by
// hand, its averaging times, and the gaps it leaves out.
#include "history/allan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quastro {
namespace {

using std::chrono::seconds;
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

PhaseSeries Series(std::size_t n, long long tau0, double (*x)(std::size_t)) {
  PhaseSeries p{seconds{tau0}, {}};
  for (std::size_t i = 0; i < n; ++i) p.seconds.push_back(x(i));
  return p;
}

TEST(OverlappingAdev, KnownSeriesGiveTheirValueAtEachTau) {
  constexpr double a = 1e-9;  // 1 ns
  struct Case {
    const char* name;
    PhaseSeries phase;
    // The deviation expected at m = tau / tau0.
    double (*expected)(double m, double tau0);
  };
  const Case cases[] = {
      // A constant frequency offset is no instability.
      {"ramp", Series(1000, 10, [](std::size_t i) { return 5e-9 * static_cast<double>(i); }),
       [](double, double) { return 0.0; }},
      // +a, -a, ...: each second difference is 4a for odd m, 0 for even m,
      // so adev = sqrt(16 a^2 / (2 tau^2)) = 2 sqrt(2) a / (m tau0).
      {"alternating", Series(1000, 10, [](std::size_t i) { return i % 2 ? -a : a; }),
       [](double m, double tau0) {
         return static_cast<long long>(m) % 2 ? 2 * std::sqrt(2.0) * a / (m * tau0) : 0.0;
       }},
      // c i^2: each second difference is 2 c m^2, so adev = sqrt(2) c m / tau0.
      {"quadratic",
       Series(1000, 1, [](std::size_t i) { return 1e-12 * static_cast<double>(i * i); }),
       [](double m, double tau0) { return std::sqrt(2.0) * 1e-12 * m / tau0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<AdevPoint> points = OverlappingAdev(c.phase);
    ASSERT_FALSE(points.empty());
    for (const AdevPoint& p : points) {
      const double m = static_cast<double>(p.tau / c.phase.tau0);
      const double tau0 = static_cast<double>(c.phase.tau0.count());
      const double want = c.expected(m, tau0);
      EXPECT_NEAR(p.adev, want, 1e-9 * want + 1e-22) << "tau " << p.tau.count();
      EXPECT_EQ(p.terms, c.phase.seconds.size() - 2 * static_cast<std::size_t>(m));
    }
  }
}

TEST(OverlappingAdev, TausGoOneTwoFiveWhereThreeWindowsFitUpToADay) {
  struct Case {
    std::size_t n;
    long long tau0;
    std::vector<long long> taus;
  };
  const Case cases[] = {
      {101, 10, {10, 20, 50, 100, 200}},  // m = 50 would need 150 intervals
      {3, 10, {}},                        // 2 intervals: not three windows of one
      {4, 10, {10}},
      {1000, 1000, {1000, 2000, 5000, 10000, 20000, 50000}},  // 100000 s is over a day
      {2, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<AdevPoint> points =
        OverlappingAdev(Series(c.n, c.tau0, [](std::size_t i) { return i % 3 ? 1e-9 : 0.0; }));
    std::vector<long long> taus;
    for (const AdevPoint& p : points) taus.push_back(p.tau.count());
    EXPECT_EQ(taus, c.taus);
  }
}

TEST(OverlappingAdev, TermsThatTouchAGapAreLeftOut) {
  PhaseSeries alternating = Series(21, 10, [](std::size_t i) { return i % 2 ? -1e-9 : 1e-9; });
  alternating.seconds[10] = kGap;
  const std::vector<AdevPoint> points = OverlappingAdev(alternating);
  ASSERT_GE(points.size(), 2u);
  // m = 1: 19 terms, of which i = 8, 9, 10 touch slot 10.
  EXPECT_EQ(points[0].terms, 16u);
  EXPECT_NEAR(points[0].adev, 2 * std::sqrt(2.0) * 1e-9 / 10, 1e-20);
  // m = 2: 17 terms, of which i = 6, 8, 10 touch it.
  EXPECT_EQ(points[1].terms, 14u);
  // All gaps: no tau.
  EXPECT_TRUE(OverlappingAdev({seconds{10}, std::vector<double>(50, kGap)}).empty());
}

TEST(TimeIntervalPhase, PutsEachReadingInTheSlotOfItsTime) {
  const auto t0 = std::chrono::sys_seconds{seconds{1'800'000'000}};
  const std::pair<long long, std::optional<double>> readings[] = {
      {0, 1.0}, {10, 2.0}, {20, std::nullopt}, {33, 4.0}, {50, 5.0}, {51, 6.0}, {60, 7.0},
  };
  std::vector<HealthSample> samples;
  for (const auto& [at, ti] : readings) {
    HealthSample s;
    s.time = t0 + seconds{at};
    s.tiNs = ti;
    samples.push_back(s);
  }
  const PhaseSeries phase = TimeIntervalPhase(samples);
  EXPECT_EQ(phase.tau0, seconds{10});
  // Slot 2 has no reading, 33 s is slot 3, the reading at 51 s finds slot 5
  // taken.
  const double want[] = {1e-9, 2e-9, kGap, 4e-9, kGap, 5e-9, 7e-9};
  ASSERT_EQ(phase.seconds.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(phase.seconds[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(phase.seconds[i], want[i]) << i;
    }
  }
  EXPECT_EQ(TimeIntervalPhase({samples[0]}).tau0, seconds{0});
}

}  // namespace
}  // namespace quastro
