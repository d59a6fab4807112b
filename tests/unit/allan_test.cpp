// SPDX-License-Identifier: BSD-2-Clause
// The overlapping Allan deviation against series whose value is known by
// hand, its averaging times, and the gaps it leaves out.
#include "history/allan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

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

// A record of seven readings, tau0 1 s, x = 0, 1, 3, 2, 5, 4, 4 ns, worked
// by hand.
//   m = 1: d = 1, -3, 4, -4, 1: sum d^2 = 43 over 5 terms, adev^2 = 43 / 10;
//          each MDEV term is one d, so mdev = adev, tdev = adev / sqrt(3).
//   m = 2: d = x[i+4] - 2 x[i+2] + x[i] = -1, 1, -3: adev^2 = 11 / (2 4 3);
//          MDEV terms d0 + d1 = 0, d1 + d2 = -2: mdev^2 = 4 / (2 4 4 2),
//          tdev = 2 / sqrt(3) mdev.
// With slot 3 a gap, only the terms clear of it are left:
//   m = 1: d = 1 (i = 0), 1 (i = 4): adev^2 = 2 / 4;
//   m = 2: d = -1 (i = 0), -3 (i = 2): adev^2 = 10 / (2 4 2); no MDEV term.
TEST(Deviations, ASmallRecordWorkedByHand) {
  constexpr double ns = 1e-9;
  PhaseSeries phase{seconds{1}, {0, 1 * ns, 3 * ns, 2 * ns, 5 * ns, 4 * ns, 4 * ns}};
  std::vector<DeviationPoint> points = Deviations(phase);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].tau, seconds{1});
  EXPECT_EQ(points[0].adevTerms, 5u);
  EXPECT_NEAR(points[0].adev, std::sqrt(4.3) * ns, 1e-9 * ns);
  EXPECT_EQ(points[0].mdevTerms, 5u);
  EXPECT_NEAR(points[0].mdev, std::sqrt(4.3) * ns, 1e-9 * ns);
  EXPECT_NEAR(points[0].tdevS, std::sqrt(4.3) * ns / std::sqrt(3.0), 1e-9 * ns);
  // One sigma: sigma / sqrt(5) each way.
  EXPECT_NEAR(points[0].adevLow, std::sqrt(4.3) * ns * (1 - 1 / std::sqrt(5.0)), 1e-9 * ns);
  EXPECT_NEAR(points[0].adevHigh, std::sqrt(4.3) * ns * (1 + 1 / std::sqrt(5.0)), 1e-9 * ns);
  EXPECT_EQ(points[1].tau, seconds{2});
  EXPECT_EQ(points[1].adevTerms, 3u);
  EXPECT_NEAR(points[1].adev, std::sqrt(11.0 / 24) * ns / 1, 1e-9 * ns);
  EXPECT_EQ(points[1].mdevTerms, 2u);
  EXPECT_NEAR(points[1].mdev, 0.25 * ns, 1e-9 * ns);
  EXPECT_NEAR(points[1].tdevS, 2 / std::sqrt(3.0) * 0.25 * ns, 1e-9 * ns);
  // 3 terms at m = 2 are one that does not overlap: the interval is 0 to 2 sigma.
  EXPECT_DOUBLE_EQ(points[1].adevLow, 0);
  EXPECT_NEAR(points[1].adevHigh, 2 * points[1].adev, 1e-12 * ns);
  EXPECT_NEAR(points[1].tdevHighS, 2 * points[1].tdevS, 1e-12 * ns);

  phase.seconds[3] = kGap;
  points = Deviations(phase);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].adevTerms, 2u);
  EXPECT_NEAR(points[0].adev, std::sqrt(0.5) * ns, 1e-9 * ns);
  EXPECT_EQ(points[0].mdevTerms, 2u);
  EXPECT_NEAR(points[0].mdev, std::sqrt(0.5) * ns, 1e-9 * ns);
  EXPECT_EQ(points[1].adevTerms, 2u);
  EXPECT_NEAR(points[1].adev, std::sqrt(10.0 / 16) * ns, 1e-9 * ns);
  EXPECT_EQ(points[1].mdevTerms, 0u);
  EXPECT_TRUE(std::isnan(points[1].mdev));
  EXPECT_TRUE(std::isnan(points[1].tdevS));
}

// A frequency drift, x = c i^2: every second difference is 2 c m^2, so
// adev = mdev = sqrt(2) c m / tau0 and tdev = tau / sqrt(3) mdev.
TEST(Deviations, ADriftHasItsKnownSlope) {
  constexpr double c = 1e-12;
  const std::vector<DeviationPoint> points =
      Deviations(Series(1000, 1, [](std::size_t i) { return c * static_cast<double>(i * i); }));
  ASSERT_FALSE(points.empty());
  for (const DeviationPoint& p : points) {
    const double m = static_cast<double>(p.tau.count());
    SCOPED_TRACE(m);
    EXPECT_NEAR(p.adev, std::sqrt(2.0) * c * m, 1e-6 * c * m);
    EXPECT_NEAR(p.mdev, std::sqrt(2.0) * c * m, 1e-6 * c * m);
    EXPECT_NEAR(p.tdevS, m / std::sqrt(3.0) * std::sqrt(2.0) * c * m, 1e-6 * c * m * m);
    EXPECT_EQ(p.mdevTerms, 1000 - 3 * static_cast<std::size_t>(m) + 1);
  }
}

// White phase noise of sigma s: adev = sqrt(3) s / tau, mdev =
// sqrt(3) s / (sqrt(m) tau), tdev = s / sqrt(m), so slopes of -1, -3/2
// and -1/2 on the log-log chart. The estimates lie within three of their
// one-sigma intervals of those values.
TEST(Deviations, WhitePhaseNoiseHasTheSlopesOfWhitePhaseNoise) {
  const unsigned seed = 20261231;
  std::printf("white phase noise: seed %u\n", seed);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1e-9);
  PhaseSeries phase{seconds{10}, {}};
  for (int i = 0; i < 200000; ++i) phase.seconds.push_back(noise(random));
  const std::vector<DeviationPoint> points = Deviations(phase);
  ASSERT_GE(points.size(), 12u);
  for (const DeviationPoint& p : points) {
    const double tau = static_cast<double>(p.tau.count());
    const double m = tau / 10;
    SCOPED_TRACE(tau);
    const double adev = std::sqrt(3.0) * 1e-9 / tau;
    const double mdev = adev / std::sqrt(m);
    EXPECT_NEAR(p.adev, adev, 3 * (p.adevHigh - p.adev));
    EXPECT_NEAR(p.mdev, mdev, 3 * (p.mdevHigh - p.mdev));
    EXPECT_NEAR(p.tdevS, 1e-9 / std::sqrt(m), 3 * (p.tdevHighS - p.tdevS));
  }
}

// The deviations are taken a block at a time over a record longer than a
// block, with gaps: the same as the definitions summed over the whole.
TEST(Deviations, InBlocksAsOverTheWholeRecord) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1e-9);
  PhaseSeries phase{seconds{10}, {}};
  double walk = 0;
  for (int i = 0; i < 150000; ++i) {
    walk += noise(random) * 0.1;
    phase.seconds.push_back(i % 20011 == 5 || (i > 70000 && i < 70100) ? kGap
                                                                       : noise(random) + walk);
  }
  const std::vector<double>& x = phase.seconds;
  for (const DeviationPoint& p : Deviations(phase)) {
    const std::size_t m = static_cast<std::size_t>(p.tau.count() / 10);
    SCOPED_TRACE(m);
    double adev = 0, mdev = 0;
    std::size_t adevTerms = 0, mdevTerms = 0;
    for (std::size_t i = 0; i + 2 * m < x.size(); ++i) {
      const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
      if (!std::isnan(d)) adev += d * d, ++adevTerms;
    }
    for (std::size_t j = 0; j + 3 * m <= x.size(); ++j) {
      double s = 0;
      for (std::size_t i = j; i < j + m; ++i) s += x[i + 2 * m] - 2 * x[i + m] + x[i];
      if (!std::isnan(s)) mdev += s * s, ++mdevTerms;
    }
    const double tau = static_cast<double>(p.tau.count()), md = static_cast<double>(m);
    ASSERT_EQ(p.adevTerms, adevTerms);
    ASSERT_EQ(p.mdevTerms, mdevTerms);
    const double wantAdev = std::sqrt(adev / (2 * tau * tau * static_cast<double>(adevTerms)));
    const double wantMdev =
        std::sqrt(mdev / (2 * md * md * tau * tau * static_cast<double>(mdevTerms)));
    EXPECT_NEAR(p.adev, wantAdev, 1e-9 * wantAdev);
    if (mdevTerms == 0) {
      EXPECT_TRUE(std::isnan(p.mdev));
    } else {
      EXPECT_NEAR(p.mdev, wantMdev, 1e-7 * wantMdev);
    }
  }
}

TEST(TimeIntervalPhase, PutsEachReadingInTheSlotOfItsTime) {
  const auto t0 = std::chrono::sys_seconds{seconds{1'800'000'000}};
  const std::pair<long long, std::optional<double>> readings[] = {
      {0, 1.0}, {10, 2.0}, {20, std::nullopt}, {33, 4.0}, {50, 5.0}, {51, 6.0}, {60, 7.0},
  };
  std::vector<ReceiverHealth> samples;
  for (const auto& [at, ti] : readings) {
    ReceiverHealth s;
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
