// SPDX-License-Identifier: BSD-2-Clause
// The stability of the receiver's 1PPS against GPS, from its time interval
// (TI) taken as phase: the overlapping Allan deviation (ADEV), the modified
// Allan deviation (MDEV) and the time deviation (TDEV), over averaging
// times from one sample interval up to a day, each with its number of terms
// and a one-sigma interval. The formulas are the standard ones (NIST SP 1065,
// "Handbook of Frequency Stability Analysis", sections 5.2.4, 5.2.5, 5.2.6).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// One averaging time, the three deviations at it. Each deviation's interval
// is sigma (1 -+ 1/sqrt(n)), n = terms / m (at least 1) for tau = m tau0:
// the simple one-sigma interval of a deviation estimated from n independent
// terms, n counted as the terms of the estimate that do not overlap (those
// m apart). It holds whatever the noise type, and errs wide: the
// overlapping estimate is at least as good as the non-overlapping one.
struct DeviationPoint {
  std::chrono::seconds tau{0};
  double adev = 0, adevLow = 0, adevHigh = 0;
  std::size_t adevTerms = 0;  // second differences x[i+2m] - 2 x[i+m] + x[i]
  // NaN where no term is whole (mdevTerms 0).
  double mdev = 0, mdevLow = 0, mdevHigh = 0;
  std::size_t mdevTerms = 0;  // sums of m consecutive second differences
  double tdevS = 0, tdevLowS = 0, tdevHighS = 0;  // TDEV, s: its terms are MDEV's
};

// The longest averaging time computed: a day.
inline constexpr std::chrono::seconds kLongestTau{86400};
// An averaging time is computed only where this many windows of it fit in
// the series: fewer give an estimate too uncertain to show.
inline constexpr std::size_t kMinWindows = 3;

// The averaging factors m (tau = m * tau0) for a series of `slots` slots:
// 1, 2, 5, 10, 20, 50, ... up to kLongestTau, where kMinWindows windows of
// m intervals fit in the series (a third of the record).
std::vector<std::size_t> AveragingFactors(std::size_t slots, std::chrono::seconds tau0);

// The three deviations of a series given slot by slot, in one pass, with
// memory for three times the longest averaging window (not the series):
//   adev^2(tau) = sum (x[i+2m] - 2 x[i+m] + x[i])^2 / (2 tau^2 terms)
//   mdev^2(tau) = sum (sum_{i=j}^{j+m-1} (x[i+2m] - 2 x[i+m] + x[i]))^2
//                 / (2 m^2 tau^2 terms)
//   tdev(tau)   = tau / sqrt(3) * mdev(tau)
// A gap is handled by leaving out every term that touches it (the series
// is not split into runs): an ADEV term needs its three readings, an MDEV
// (and TDEV) term all its 3m.
class DeviationAccumulator {
 public:
  // `slots`: how many slots add() will be given.
  DeviationAccumulator(std::chrono::seconds tau0, std::size_t slots);
  // The next slot's phase in seconds, NaN for none.
  void add(double x);
  // The deviations at each factor that has an ADEV term.
  std::vector<DeviationPoint> finish();

 private:
  void process();

  std::chrono::seconds tau0_;
  std::vector<std::size_t> factors_;
  std::size_t history_ = 0;  // slots kept from one block to the next
  std::vector<double> x_;    // the slots kept and the new block
  std::size_t fresh_ = 0;    // the index in x_ of the first slot not yet processed
  std::vector<double> prefix_;        // sums of the second differences (a gap as 0)
  std::vector<std::uint32_t> gaps_;   // counts of the differences that touch a gap
  bool haveReference_ = false;
  double reference_ = 0;  // subtracted from every reading: the deviations ignore it
  std::vector<double> adevSum_, mdevSum_;
  std::vector<std::size_t> adevTerms_, mdevTerms_;
};

// The deviations of a whole series.
std::vector<DeviationPoint> Deviations(const PhaseSeries& phase);

// The overlapping Allan deviation alone (the ADEV of Deviations()).
std::vector<AdevPoint> OverlappingAdev(const PhaseSeries& phase);

// The time intervals of samples in time order, kept compactly (12 bytes a
// reading, in blocks, so that no copy is made as it grows), and given back
// as a phase series slot by slot: tau0 is the median spacing of the
// readings, and each is put in the slot nearest its time (a second reading
// in a slot is dropped).
class TimeIntervalRecord {
 public:
  TimeIntervalRecord();
  ~TimeIntervalRecord();
  // A reading, in ns; false (and not kept) when it is earlier than the last.
  bool add(std::chrono::sys_seconds time, double tiNs);
  std::size_t readings() const { return count_; }
  // The median spacing; 0 with fewer than two readings.
  std::chrono::seconds tau0() const;
  std::chrono::sys_seconds first() const { return first_; }
  // The number of slots from the first reading to the last at tau0.
  std::size_t slots() const;
  // Gives each slot's reading as it was read, in ns (NaN for none), in
  // order.
  void forEachSlot(const std::function<void(double)>& slot) const;

 private:
  struct Block;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t count_ = 0;
  std::chrono::sys_seconds first_{}, last_{};
  // How many times each spacing (s) was seen: a few values in practice.
  std::vector<std::pair<std::int64_t, std::size_t>> spacings_;
};

// The samples' time intervals (tiNs) as a phase series, as
// TimeIntervalRecord gives it. Empty (tau0 0) with fewer than two readings.
PhaseSeries TimeIntervalPhase(const std::vector<ReceiverHealth>& samples);

}  // namespace quastro
