// SPDX-License-Identifier: BSD-2-Clause
#include "history/history_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quastro {

namespace {

using namespace std::chrono;

// Folds a stream of samples into a summary whose charts stay small however long the record runs. A
// sample taken in order updates the counts, the events, the time-interval record and the columns,
// which double their span in time when too many would be needed. Gaps depend on the usual spacing,
// known only at the end, so a pause is held as a candidate until finish() settles it and sorts the
// events. series() reads both columns and events and expects finish() to have run. A sample
// earlier than the one before it stops the gathering for good.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double At(std::int64_t t) { return static_cast<double>(t); }

}  // namespace

// ---- the columns ------------------------------------------------------------------

void HistorySummary::Extremes::take(std::int64_t t, double v) {
  // The strict comparisons below keep the earliest time of a lowest or highest value, while >=
  // lets the later given of two values at the same time be the last. Values 5, 3, 3 at 10, 11, 12
  // s give low 3 at 11 and last 3 at 12.
  if (!any) {
    any = true;
    first = low = high = last = v;
    firstAt = lowAt = highAt = lastAt = t;
    return;
  }
  if (t < firstAt) first = v, firstAt = t;
  if (t >= lastAt) last = v, lastAt = t;
  if (v < low) low = v, lowAt = t;
  if (v > high) high = v, highAt = t;
}

void HistorySummary::Extremes::breakAt(std::int64_t t) {
  if (!broken) {
    broken = true;
    breakFirst = breakLast = t;
    return;
  }
  breakFirst = std::min(breakFirst, t);
  breakLast = std::max(breakLast, t);
}

void HistorySummary::Extremes::merge(const Extremes& other) {
  if (other.any) {
    if (!any) {
      // Copying the other whole would lose the breaks recorded here, so they are put aside, put
      // back, and then widened by the other's.
      const bool wasBroken = broken;
      const std::int64_t bf = breakFirst, bl = breakLast;
      *this = other;
      broken = wasBroken;
      breakFirst = bf;
      breakLast = bl;
      if (other.broken) breakAt(other.breakFirst), breakAt(other.breakLast);
      return;
    }
    if (other.firstAt < firstAt) first = other.first, firstAt = other.firstAt;
    if (other.lastAt >= lastAt) last = other.last, lastAt = other.lastAt;
    if (other.low < low) low = other.low, lowAt = other.lowAt;
    if (other.high > high) high = other.high, highAt = other.highAt;
  }
  if (other.broken) {
    breakAt(other.breakFirst);
    breakAt(other.breakLast);
  }
}

void HistorySummary::coarsen() {
  std::vector<Column> coarser;
  const std::int64_t base = base_ >> 1;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Neighbours whose indices halve to the same number share a coarser column: with base_ 5,
    // columns 5, 6 and 7 go to 2, 3 and 3, at places 0, 1 and 1. Since (t >> s) >> 1 equals t >>
    // (s + 1), columnOf() finds the same places once shift_ has grown.
    const auto at = static_cast<std::size_t>(((base_ + static_cast<std::int64_t>(i)) >> 1) - base);
    if (at >= coarser.size()) coarser.resize(at + 1);
    for (std::size_t k = 0; k < kTracks; ++k) coarser[at][k].merge(columns_[i][k]);
  }
  columns_ = std::move(coarser);
  base_ = base;
  ++shift_;
}

HistorySummary::Column& HistorySummary::columnOf(std::int64_t t) {
  if (columns_.empty()) {
    base_ = t >> shift_;
    columns_.resize(1);
  }
  for (;;) {
    const std::int64_t index = t >> shift_;
    const std::int64_t low = std::min(base_, index);
    const std::int64_t high = std::max(base_ + static_cast<std::int64_t>(columns_.size()) - 1, index);
    // Tested before the vector grows, so a long pause costs resolution and not memory. With 4096
    // columns of 1 s from 0, a sample at 4096 would need 4097; after one coarsen() it falls in
    // column 2048 of 2 s each, and 2049 are enough.
    if (high - low + 1 > static_cast<std::int64_t>(kMaxColumns)) {
      coarsen();
      continue;
    }
    if (index < base_) {
      columns_.insert(columns_.begin(), static_cast<std::size_t>(base_ - index), Column{});
      base_ = index;
    } else if (index >= base_ + static_cast<std::int64_t>(columns_.size())) {
      columns_.resize(static_cast<std::size_t>(index - base_) + 1);
    }
    return columns_[static_cast<std::size_t>(index - base_)];
  }
}

// ---- the samples ------------------------------------------------------------------

void HistorySummary::change(HistoryEvent::What what, std::optional<int>& last,
                            std::optional<std::size_t>& open, sys_seconds& lastChange,
                            const std::optional<int>& value, sys_seconds t) {
  // A missing value leaves `last` and the open event alone, so 3, none, 4 is one change from 3 to
  // 4.
  if (!value) return;
  if (last && *value != *last) {
    // The window runs from the latest change, not from the event's start: changes at 0, 50 and 100
    // s are one event with count 3, which keeps its first time and `from`. `open` is an index
    // because events_ may move as it grows; finish() reorders events_, so no sample may follow it.
    if (open && t - lastChange <= kFlapWindow) {
      events_[*open].to = *value;
      ++events_[*open].count;
    } else {
      HistoryEvent e;
      e.time = t;
      e.what = what;
      e.from = *last;
      e.to = *value;
      open = events_.size();
      events_.push_back(e);
    }
    lastChange = t;
  }
  last = value;
}

void HistorySummary::sample(const ReceiverHealth& s) {
  if (samples_ > 0 && s.time < last_) inOrder_ = false;
  if (!inOrder_) return;
  if (samples_ == 0) first_ = s.time;
  // Samples with the same time count as in order but add no spacing, so the median and the
  // shortest spacing are at least 1 s.
  if (samples_ > 0 && s.time > last_) {
    const std::int64_t spacing = (s.time - last_).count();
    ++spacings_[spacing];
    // The first spacing is kept as a candidate, there being nothing to measure it against. After a
    // shortest spacing of 10 s, one of 25 s is passed over and one of 40 s is kept for finish() to
    // judge. shortest_ is updated after this test, or the first spacing would be measured against
    // itself.
    if (!shortest_ || static_cast<double>(spacing) > kGapSpacings * static_cast<double>(*shortest_))
      pauses_.emplace_back(last_, s.time);
    if (!shortest_ || spacing < *shortest_) shortest_ = spacing;
  }
  ++samples_;
  last_ = s.time;
  const std::string state = s.state.empty() ? "unknown" : s.state;
  ++states_[state];

  if (lastState_ && *lastState_ != state) {
    HistoryEvent e;
    e.time = s.time;
    e.what = HistoryEvent::What::kState;
    e.fromState = *lastState_;
    e.toState = state;
    events_.push_back(e);
  }
  lastState_ = state;
  // The outputs' validity as the keeper judges it: the FFOM known and not 3
  // (unlocked), the receiver past its power-up. A sample without its FFOM
  // says nothing of it.
  if (s.ffom) {
    const bool valid = *s.ffom != 3 && s.state != "power-up";
    if (lastValid_ && *lastValid_ != valid) {
      HistoryEvent e;
      e.time = s.time;
      e.what = HistoryEvent::What::kValidity;
      e.fromState = *lastValid_ ? "valid" : "not valid";
      e.toState = valid ? "valid" : "not valid";
      events_.push_back(e);
    }
    lastValid_ = valid;
  }
  if (s.satellites) {
    // Only a change between none and some is an event: 5 to 3 is not, 3 to 0 and 0 to 4 are.
    if (lastSatellites_ && (*lastSatellites_ == 0) != (*s.satellites == 0)) {
      HistoryEvent e;
      e.time = s.time;
      e.what = HistoryEvent::What::kSatellites;
      e.from = *lastSatellites_;
      e.to = *s.satellites;
      events_.push_back(e);
    }
    lastSatellites_ = s.satellites;
  }
  change(HistoryEvent::What::kTfom, lastTfom_, openTfom_, lastTfomChange_, s.tfom, s.time);
  change(HistoryEvent::What::kFfom, lastFfom_, openFfom_, lastFfomChange_, s.ffom, s.time);

  if (s.tiNs) ti_.add(s.time, *s.tiNs);

  const std::int64_t t = s.time.time_since_epoch().count();
  // Fetched once for all tracks of this sample; the reference holds only until the next
  // columnOf(), which may move the columns.
  Column& column = columnOf(t);
  const auto put = [&](Track track, auto value) {
    Extremes& e = column[static_cast<std::size_t>(track)];
    if (value) {
      e.take(t, static_cast<double>(*value));
    } else {
      e.breakAt(t);
    }
  };
  put(Track::kTi, s.tiNs);
  put(Track::kEfc, s.efcPercent);
  put(Track::kTfom, s.tfom);
  put(Track::kFfom, s.ffom);
  put(Track::kSatellites, s.satellites);
  put(Track::kChronyOffset, s.chronyOffsetUs);
}

void HistorySummary::keeperStarted(sys_seconds time) {
  // Stored before the test, so the start before this one is at size() - 2. A stop is recorded only
  // if a sample came after that earlier start: with a sample at 100 and starts at 200 and 300, the
  // first start gives a stop at 100 and the second gives none.
  keeperStarts_.push_back(time);
  // Its stop is told by its last sample before it started again.
  if (samples_ > 0 && last_ <= time &&
      (keeperStarts_.size() < 2 || keeperStarts_[keeperStarts_.size() - 2] < last_)) {
    HistoryEvent stopped;
    stopped.time = last_;
    stopped.what = HistoryEvent::What::kKeeperStopped;
    events_.push_back(stopped);
  }
  HistoryEvent started;
  started.time = time;
  started.what = HistoryEvent::What::kKeeperStarted;
  events_.push_back(started);
}

double HistorySummary::usualSpacing() const {
  std::size_t total = 0;
  for (const auto& [spacing, count] : spacings_) total += count;
  if (total == 0) return 1;
  // Walks the spacings in ascending order to the middle one, the upper of two. Spacings of 10 s
  // three times and 60 s once give rank 2, which lies within the three: 10 s.
  std::size_t rank = total / 2;
  for (const auto& [spacing, count] : spacings_) {
    if (rank < count) return static_cast<double>(spacing);
    rank -= count;
  }
  return static_cast<double>(spacings_.rbegin()->first);
}

void HistorySummary::finish() {
  std::sort(keeperStarts_.begin(), keeperStarts_.end());
  const double gap = kGapSpacings * usualSpacing();
  for (const auto& [from, to] : pauses_) {
    if (static_cast<double>((to - from).count()) <= gap) continue;
    HistoryEvent e;
    e.time = from;
    e.what = HistoryEvent::What::kGap;
    e.until = to;
    // Needs the sorted starts. With starts at 100 and 500, a gap from 400 to 600 reads "stopped",
    // one from 200 to 300 "running" and one from 50 to 80 "unknown". A start at the very time of
    // the sample that ends the gap still counts as in it.
    const auto after = std::upper_bound(keeperStarts_.begin(), keeperStarts_.end(), from);
    if (after != keeperStarts_.end() && *after <= to) {
      e.keeper = "stopped";
    } else if (after != keeperStarts_.begin()) {
      e.keeper = "running";
    } else {
      e.keeper = "unknown";
    }
    events_.push_back(e);
  }
  pauses_.clear();
  // Stable, so that events of one time keep the order they were added in: a keeper's stop stays
  // ahead of the gap that begins at the same sample.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const HistoryEvent& a, const HistoryEvent& b) { return a.time < b.time; });
}

std::vector<HistoryEvent> HistorySummary::gaps() const {
  std::vector<HistoryEvent> gaps;
  for (const HistoryEvent& e : events_)
    if (e.what == HistoryEvent::What::kGap) gaps.push_back(e);
  return gaps;
}

PlotSeries HistorySummary::series(Track track, const std::string& name) const {
  PlotSeries s{name, {}, {}};
  const auto k = static_cast<std::size_t>(track);
  std::vector<PlotPoint> column;
  for (const Column& c : columns_) {
    const Extremes& e = c[k];
    column.clear();
    if (e.any) {
      column.push_back({At(e.firstAt), e.first});
      column.push_back({At(e.lowAt), e.low});
      column.push_back({At(e.highAt), e.high});
      column.push_back({At(e.lastAt), e.last});
    }
    if (e.broken) {
      column.push_back({At(e.breakFirst), kNaN});
      column.push_back({At(e.breakLast), kNaN});
    }
    // The four values were pushed in a fixed order, not by time. Equal times then collapse below:
    // a column with a single value yields four equal points and keeps one, while a value and a NaN
    // at the same time both stay.
    std::stable_sort(column.begin(), column.end(),
                     [](const PlotPoint& a, const PlotPoint& b) { return a.x < b.x; });
    for (const PlotPoint& p : column)
      if (s.points.empty() || s.points.back().x != p.x || std::isnan(p.y) != std::isnan(s.points.back().y))
        s.points.push_back(p);
  }
  // A gap breaks every line: a NaN in its middle.
  std::vector<PlotPoint> merged;
  merged.reserve(s.points.size() + 16);
  std::size_t i = 0;
  for (const HistoryEvent& e : events_) {
    if (e.what != HistoryEvent::What::kGap) continue;
    const double middle = (At(e.time.time_since_epoch().count()) + At(e.until.time_since_epoch().count())) / 2;
    // One pass over the points is enough because finish() put the gaps in time order. A gap from
    // 100 to 200 puts its NaN at 150, after the sample at 100 and before the one at 200.
    for (; i < s.points.size() && s.points[i].x <= middle; ++i) merged.push_back(s.points[i]);
    merged.push_back({middle, kNaN});
  }
  for (; i < s.points.size(); ++i) merged.push_back(s.points[i]);
  s.points = std::move(merged);
  return s;
}

}  // namespace quastro
