// SPDX-License-Identifier: BSD-2-Clause
// What the history's report needs of the samples, gathered as they are
// read, so that nothing but the time intervals grows with the record: the
// count and span, each state's share, what each column of a chart needs of
// each series (its first, lowest, highest and last value, and where its line
// breaks), what happened when (the events), the stretches without samples
// (the gaps) and the time intervals as a compact record for the deviations.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/allan.h"
#include "history/history_files.h"
#include "history/plot.h"

namespace quastro {

// The series drawn against time.
enum class Track { kTi, kEfc, kTfom, kFfom, kSatellites, kChronyOffset };
inline constexpr std::size_t kTracks = 6;

// A pause longer than this many of the usual spacings is a gap: the lines
// break there (a straight line across would show values never seen).
inline constexpr double kGapSpacings = 3;
// Changes of TFOM (or FFOM) this close to the one before are one event,
// with their count: a figure that flaps is one line of the report.
inline constexpr std::chrono::seconds kFlapWindow{60};
// The most columns the samples are gathered into: twice the widest chart
// at least (an SVG chart is under 900 pixels), so that each pixel column
// takes whole columns but for its edges.
inline constexpr std::size_t kMaxColumns = 4096;

struct HistoryEvent {
  enum class What { kState, kValidity, kSatellites, kTfom, kFfom, kKeeperStarted, kKeeperStopped, kGap };
  std::chrono::sys_seconds time{};
  What what = What::kState;
  // kState: the state words ("unknown" for none); kValidity: "valid" or
  // "not valid", as the keeper judges a sample; kSatellites, kTfom,
  // kFfom: the numbers before and after (of the first and last change).
  std::string fromState, toState;
  int from = 0, to = 0;
  std::size_t count = 1;  // kTfom, kFfom: the changes merged
  // kGap: the first sample after it, and whether the keeper was stopped
  // ("stopped": it recorded a start in the gap; "running": it has recorded
  // its starts before and none in the gap; "unknown": a record older than
  // those marks).
  std::chrono::sys_seconds until{};
  std::string keeper;
};

// The samples' summary: a HistorySink the reader streams into, in time
// order.
class HistorySummary : public HistorySink {
 public:
  void sample(const ReceiverHealth& sample) override;
  void keeperStarted(std::chrono::sys_seconds time) override;
  // False when a sample came earlier than the one before (inputs named out
  // of order, a clock set back): the summary is then not to be used, and
  // the samples are to be given again in time order.
  bool inOrder() const { return inOrder_; }
  // After the last sample: settles the gaps (against the usual spacing)
  // and puts the events in time order.
  void finish();

  std::size_t samples() const { return samples_; }
  std::chrono::sys_seconds first() const { return first_; }
  std::chrono::sys_seconds last() const { return last_; }
  // The samples of each state ("unknown" for none).
  const std::map<std::string, std::size_t>& states() const { return states_; }
  // The median spacing of the samples, s (1 with fewer than two).
  double usualSpacing() const;
  const std::vector<HistoryEvent>& events() const { return events_; }
  // The gaps alone (what = kGap), in time order.
  std::vector<HistoryEvent> gaps() const;
  const TimeIntervalRecord& timeIntervals() const { return ti_; }
  // A series as a chart draws it: per column its first, lowest, highest
  // and last value at their times, a NaN where its line breaks (a sample
  // without the value, a gap).
  PlotSeries series(Track track, const std::string& name) const;

 private:
  struct Extremes {
    double first = 0, low = 0, high = 0, last = 0;
    std::int64_t firstAt = 0, lowAt = 0, highAt = 0, lastAt = 0;
    std::int64_t breakFirst = 0, breakLast = 0;  // a sample without the value
    bool any = false, broken = false;
    void take(std::int64_t t, double v);
    void breakAt(std::int64_t t);
    void merge(const Extremes& other);
  };
  using Column = std::array<Extremes, kTracks>;
  Column& columnOf(std::int64_t t);
  void coarsen();
  void change(HistoryEvent::What what, std::optional<int>& last, std::optional<std::size_t>& open,
              std::chrono::sys_seconds& lastChange, const std::optional<int>& value,
              std::chrono::sys_seconds t);

  bool inOrder_ = true;
  std::size_t samples_ = 0;
  std::chrono::sys_seconds first_{}, last_{};
  std::map<std::string, std::size_t> states_;
  // Spacings of the samples (s) and how often each was seen.
  std::map<std::int64_t, std::size_t> spacings_;
  std::optional<std::int64_t> shortest_;
  // Pauses longer than kGapSpacings shortest spacings: the gaps to be.
  std::vector<std::pair<std::chrono::sys_seconds, std::chrono::sys_seconds>> pauses_;
  std::vector<std::chrono::sys_seconds> keeperStarts_;
  std::vector<HistoryEvent> events_;
  std::optional<std::string> lastState_;
  std::optional<bool> lastValid_;
  std::optional<int> lastSatellites_, lastTfom_, lastFfom_;
  std::optional<std::size_t> openTfom_, openFfom_;
  std::chrono::sys_seconds lastTfomChange_{}, lastFfomChange_{};
  TimeIntervalRecord ti_;
  // Columns of 2^shift_ seconds, the first at index base_ (time >> shift_).
  std::vector<Column> columns_;
  std::int64_t base_ = 0;
  int shift_ = 0;
};

}  // namespace quastro
