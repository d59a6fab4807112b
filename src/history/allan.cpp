// SPDX-License-Identifier: BSD-2-Clause
#include "history/allan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quastro {

namespace {

using std::chrono::seconds;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The most slots a phase series is given: two years at one second. Readings
// further from the first are left out rather than asking for an hour of
// arithmetic.
constexpr std::size_t kMaxSlots = 2u * 366u * 86400u;
// The slots the deviations take in at a time, besides those they keep.
constexpr std::size_t kBlockSlots = 1u << 16;
// The readings a block of the time-interval record holds.
constexpr std::size_t kRecordBlock = 1u << 16;

// The one-sigma interval of `sigma` estimated from `terms` terms at factor m.
void Interval(double sigma, std::size_t terms, std::size_t m, double& low, double& high) {
  const double n = std::max<double>(1.0, std::floor(static_cast<double>(terms) / static_cast<double>(m)));
  const double half = sigma / std::sqrt(n);
  low = std::max(0.0, sigma - half);
  high = sigma + half;
}

}  // namespace

std::vector<std::size_t> AveragingFactors(std::size_t slots, seconds tau0) {
  std::vector<std::size_t> factors;
  if (tau0 <= seconds{0} || slots < 3) return factors;
  const std::size_t intervals = slots - 1;
  // 1, 2, 5 in each decade.
  for (std::size_t decade = 1;; decade *= 10) {
    for (std::size_t step : {1u, 2u, 5u}) {
      const std::size_t m = step * decade;
      if (tau0 * static_cast<long long>(m) > kLongestTau || intervals < kMinWindows * m)
        return factors;
      factors.push_back(m);
    }
  }
}

DeviationAccumulator::DeviationAccumulator(seconds tau0, std::size_t slots)
    : tau0_(tau0), factors_(AveragingFactors(slots, tau0)) {
  if (factors_.empty()) return;
  history_ = 3 * factors_.back();
  x_.reserve(history_ + kBlockSlots);
  prefix_.resize(history_ + kBlockSlots + 1);
  gaps_.resize(history_ + kBlockSlots + 1);
  adevSum_.assign(factors_.size(), 0);
  mdevSum_.assign(factors_.size(), 0);
  adevTerms_.assign(factors_.size(), 0);
  mdevTerms_.assign(factors_.size(), 0);
}

void DeviationAccumulator::add(double x) {
  if (factors_.empty()) return;
  if (!std::isnan(x) && !haveReference_) {
    haveReference_ = true;
    reference_ = x;
  }
  x_.push_back(x - reference_);
  if (x_.size() == history_ + kBlockSlots) process();
}

void DeviationAccumulator::process() {
  const std::size_t n = x_.size();
  const double* x = x_.data();
  double* q = prefix_.data();
  std::uint32_t* g = gaps_.data();
  for (std::size_t f = 0; f < factors_.size(); ++f) {
    const std::size_t m = factors_[f];
    // The second differences d[k] = x[k] - 2 x[k-m] + x[k-2m] (k the last
    // slot of each), and their sums q (a gap as 0) and the gaps' count g
    // from k = 2m on: an MDEV term is the sum of m of them. The sums are
    // taken afresh over the slots in hand and over the differences, not the
    // readings, so that they stay small and no error builds up along the
    // record. Each term once: those whose last slot is new. (Before the
    // first block is processed x_ starts at slot 0, so a term that would
    // reach back before it is none.)
    double adev = 0, mdev = 0;
    std::size_t adevTerms = 0, mdevTerms = 0;
    if (n <= 2 * m) continue;
    q[2 * m] = 0;
    g[2 * m] = 0;
    for (std::size_t k = 2 * m; k < n; ++k) {
      const double d = x[k] - 2 * x[k - m] + x[k - 2 * m];
      const bool gap = std::isnan(d);
      q[k + 1] = q[k] + (gap ? 0.0 : d);
      g[k + 1] = g[k] + (gap ? 1u : 0u);
      if (k < fresh_) continue;
      if (!gap) {
        adev += d * d;
        ++adevTerms;
      }
      if (k + 1 < 3 * m) continue;
      const std::size_t j = k + 1 - m;  // the window's first difference
      if (g[k + 1] != g[j]) continue;
      const double sum = q[k + 1] - q[j];
      mdev += sum * sum;
      ++mdevTerms;
    }
    adevSum_[f] += adev;
    adevTerms_[f] += adevTerms;
    mdevSum_[f] += mdev;
    mdevTerms_[f] += mdevTerms;
  }
  // Keep what the next block's terms reach back to.
  if (n > history_) {
    x_.erase(x_.begin(), x_.end() - static_cast<std::ptrdiff_t>(history_));
  }
  fresh_ = x_.size();
}

std::vector<DeviationPoint> DeviationAccumulator::finish() {
  std::vector<DeviationPoint> points;
  if (factors_.empty()) return points;
  if (x_.size() > fresh_) process();
  for (std::size_t f = 0; f < factors_.size(); ++f) {
    if (adevTerms_[f] == 0) continue;
    const std::size_t m = factors_[f];
    DeviationPoint point;
    point.tau = tau0_ * static_cast<long long>(m);
    const double tau = static_cast<double>(point.tau.count());
    const double md = static_cast<double>(m);
    point.adevTerms = adevTerms_[f];
    point.adev = std::sqrt(adevSum_[f] / (2 * tau * tau * static_cast<double>(adevTerms_[f])));
    Interval(point.adev, point.adevTerms, m, point.adevLow, point.adevHigh);
    point.mdevTerms = mdevTerms_[f];
    if (point.mdevTerms == 0) {
      point.mdev = point.mdevLow = point.mdevHigh = kNaN;
      point.tdevS = point.tdevLowS = point.tdevHighS = kNaN;
    } else {
      point.mdev = std::sqrt(mdevSum_[f] /
                             (2 * md * md * tau * tau * static_cast<double>(mdevTerms_[f])));
      Interval(point.mdev, point.mdevTerms, m, point.mdevLow, point.mdevHigh);
      const double toTdev = tau / std::sqrt(3.0);
      point.tdevS = point.mdev * toTdev;
      point.tdevLowS = point.mdevLow * toTdev;
      point.tdevHighS = point.mdevHigh * toTdev;
    }
    points.push_back(point);
  }
  return points;
}

std::vector<DeviationPoint> Deviations(const PhaseSeries& phase) {
  DeviationAccumulator deviations(phase.tau0, phase.seconds.size());
  for (double x : phase.seconds) deviations.add(x);
  return deviations.finish();
}

std::vector<AdevPoint> OverlappingAdev(const PhaseSeries& phase) {
  std::vector<AdevPoint> points;
  for (const DeviationPoint& p : Deviations(phase)) points.push_back({p.tau, p.adev, p.adevTerms});
  return points;
}

// ---- the record of readings -------------------------------------------------------

struct TimeIntervalRecord::Block {
  std::uint32_t offset[kRecordBlock];  // seconds after the first reading
  double tiNs[kRecordBlock];
};

TimeIntervalRecord::TimeIntervalRecord() = default;
TimeIntervalRecord::~TimeIntervalRecord() = default;

bool TimeIntervalRecord::add(std::chrono::sys_seconds time, double tiNs) {
  if (count_ > 0 && time < last_) return false;
  if (count_ == 0) first_ = time;
  const std::int64_t offset = (time - first_).count();
  // Beyond 136 years of the first: no slot of a series could hold it.
  if (offset > std::numeric_limits<std::uint32_t>::max()) return true;
  if (count_ > 0 && time > last_) {
    const std::int64_t spacing = (time - last_).count();
    auto at = std::find_if(spacings_.begin(), spacings_.end(),
                           [spacing](const auto& s) { return s.first == spacing; });
    if (at == spacings_.end()) {
      spacings_.emplace_back(spacing, 1);
    } else {
      ++at->second;
      // The common spacings first, so that the search is short.
      if (at != spacings_.begin() && (at - 1)->second < at->second) std::iter_swap(at, at - 1);
    }
  }
  last_ = time;
  if (count_ % kRecordBlock == 0) blocks_.push_back(std::make_unique<Block>());
  Block& block = *blocks_.back();
  block.offset[count_ % kRecordBlock] = static_cast<std::uint32_t>(offset);
  block.tiNs[count_ % kRecordBlock] = tiNs;
  ++count_;
  return true;
}

seconds TimeIntervalRecord::tau0() const {
  std::vector<std::pair<std::int64_t, std::size_t>> sorted = spacings_;
  std::sort(sorted.begin(), sorted.end());
  std::size_t total = 0;
  for (const auto& s : sorted) total += s.second;
  if (total == 0) return seconds{0};
  // The median: the spacing at rank total / 2 of them in order.
  std::size_t rank = total / 2;
  for (const auto& [spacing, count] : sorted) {
    if (rank < count) return seconds{spacing};
    rank -= count;
  }
  return seconds{sorted.back().first};
}

std::size_t TimeIntervalRecord::slots() const {
  const seconds tau0 = this->tau0();
  if (tau0 <= seconds{0}) return 0;
  const std::int64_t span = (last_ - first_).count();
  return std::min<std::size_t>(kMaxSlots,
                               static_cast<std::size_t>((span + tau0.count() / 2) / tau0.count()) + 1);
}

void TimeIntervalRecord::forEachSlot(const std::function<void(double)>& slot) const {
  const std::int64_t tau0 = this->tau0().count();
  if (tau0 <= 0) return;
  const std::size_t slots = this->slots();
  std::size_t next = 0;  // the next slot to give
  for (std::size_t i = 0; i < count_; ++i) {
    const Block& block = *blocks_[i / kRecordBlock];
    const std::int64_t offset = block.offset[i % kRecordBlock];
    const auto at = static_cast<std::size_t>((offset + tau0 / 2) / tau0);
    if (at >= slots) break;
    if (at < next) continue;  // the slot has its reading
    for (; next < at; ++next) slot(kNaN);
    slot(block.tiNs[i % kRecordBlock]);
    ++next;
  }
}

PhaseSeries TimeIntervalPhase(const std::vector<ReceiverHealth>& samples) {
  PhaseSeries phase;
  TimeIntervalRecord record;
  for (const ReceiverHealth& s : samples)
    if (s.tiNs) record.add(s.time, *s.tiNs);
  if (record.readings() < 2 || record.tau0() <= seconds{0}) return phase;
  phase.tau0 = record.tau0();
  phase.seconds.reserve(record.slots());
  record.forEachSlot([&phase](double ns) { phase.seconds.push_back(ns * 1e-9); });
  return phase;
}

}  // namespace quastro
