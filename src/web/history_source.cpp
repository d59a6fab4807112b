// SPDX-License-Identifier: BSD-2-Clause
#include "web/history_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "history/allan.h"
#include "history/history_command.h"
#include "history/history_files.h"
#include "history/history_summary.h"

namespace quastro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kSeries = 6;

// The charts' points while the files stream: the samples summed in
// stretches of 2^shift seconds, the stretches doubled whenever more than
// twice kMostSpanPoints are held, so that memory stays bounded however long
// the span.
class SpanPoints : public HistorySink {
 public:
  void sample(const ReceiverHealth& s) override {
    const std::int64_t t = s.time.time_since_epoch().count();
    Sum& sum = sums_[t >> shift_];
    sum.t += static_cast<double>(t);
    sum.n += 1;
    const std::array<std::optional<double>, kSeries> values = {
        s.tiNs,
        s.efcPercent,
        s.tfom ? std::optional<double>(*s.tfom) : std::nullopt,
        s.ffom ? std::optional<double>(*s.ffom) : std::nullopt,
        s.satellites ? std::optional<double>(*s.satellites) : std::nullopt,
        s.chronyOffsetUs};
    for (std::size_t k = 0; k < kSeries; ++k)
      if (values[k]) {
        sum.v[k] += *values[k];
        sum.c[k] += 1;
      }
    while (sums_.size() > 2 * kMostSpanPoints) coarsen();
  }
  void keeperStarted(std::chrono::sys_seconds) override {}
  void restart() override {
    sums_.clear();
    shift_ = 0;
  }

  // The points, to at most kMostSpanPoints, with a point all NaN where the
  // samples pause for more than `pause` seconds (a line breaks there).
  std::vector<SpanPoint> points(double pause) {
    while (sums_.size() > kMostSpanPoints) coarsen();
    std::vector<SpanPoint> out;
    double last = kNaN;
    for (const auto& entry : sums_) {
      const Sum& sum = entry.second;  // named apart: clang 14 captures no structured binding
      const auto mean = [&sum](std::size_t k) { return sum.c[k] > 0 ? sum.v[k] / sum.c[k] : kNaN; };
      const double t = sum.t / sum.n;
      const double gap = std::max(pause, 2.0 * static_cast<double>(std::int64_t{1} << shift_));
      if (!std::isnan(last) && t - last > gap)
        out.push_back({(t + last) / 2, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
      out.push_back({t, mean(0), mean(1), mean(2), mean(3), mean(4), mean(5)});
      last = t;
    }
    return out;
  }

 private:
  struct Sum {
    double t = 0, n = 0;
    std::array<double, kSeries> v{}, c{};
  };
  void coarsen() {
    std::map<std::int64_t, Sum> merged;
    for (const auto& [index, sum] : sums_) {
      Sum& m = merged[index >> 1];
      m.t += sum.t;
      m.n += sum.n;
      for (std::size_t k = 0; k < kSeries; ++k) {
        m.v[k] += sum.v[k];
        m.c[k] += sum.c[k];
      }
    }
    sums_ = std::move(merged);
    ++shift_;
  }
  std::map<std::int64_t, Sum> sums_;
  int shift_ = 0;
};

const char* KindOf(HistoryEvent::What what) {
  using What = HistoryEvent::What;
  switch (what) {
    case What::kState: return "state";
    case What::kValidity: return "validity";
    case What::kSatellites: return "satellites";
    case What::kTfom: return "tfom";
    case What::kFfom: return "ffom";
    case What::kKeeperStarted:
    case What::kKeeperStopped: return "keeper";
    case What::kGap: return "gap";
  }
  return "event";
}

double Seconds(std::chrono::sys_seconds t) { return static_cast<double>(t.time_since_epoch().count()); }

}  // namespace

HistorySpan ReadHistorySpan(FileStore& files, const std::string& directory,
                            std::optional<std::chrono::sys_seconds> from) {
  HistorySpan span;
  HistoryCounts counts;
  SpanPoints points;
  const std::unique_ptr<HistorySummary> summary =
      SummariseHistory(files, {directory}, from, counts, &points);
  summary->finish();
  span.samples = summary->samples();
  span.files = counts.files;
  span.unreadable = counts.unreadable;
  if (span.samples == 0) return span;
  span.from = Seconds(summary->first());
  span.to = Seconds(summary->last());
  // A line breaks where the samples pause for more than three usual spacings.
  span.points = points.points(3 * summary->usualSpacing());

  // The deviations, as `quastro history` gives them; the error bar's
  // half-width from its one-sigma interval.
  span.tau0 = static_cast<double>(summary->timeIntervals().tau0().count());
  for (const DeviationPoint& p : SummaryDeviations(*summary)) {
    const double tau = static_cast<double>(p.tau.count());
    span.adev.push_back({tau, p.adev, (p.adevHigh - p.adevLow) / 2});
    if (p.mdevTerms > 0 && std::isfinite(p.mdev)) {
      span.mdev.push_back({tau, p.mdev, (p.mdevHigh - p.mdevLow) / 2});
      span.tdev.push_back({tau, p.tdevS, (p.tdevHighS - p.tdevLowS) / 2});
    }
  }

  // The events, as the report lists them; the newest kMostEvents.
  const std::vector<HistoryEvent>& events = summary->events();
  const std::size_t skip = events.size() > kMostEvents ? events.size() - kMostEvents : 0;
  for (std::size_t i = skip; i < events.size(); ++i)
    span.events.push_back({Seconds(events[i].time), KindOf(events[i].what), HistoryEventText(events[i])});
  return span;
}

}  // namespace quastro
