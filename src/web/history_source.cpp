// SPDX-License-Identifier: BSD-2-Clause
#include "web/history_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "history/allan.h"
#include "history/history_files.h"

namespace quastro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Value(const std::optional<double>& v) { return v ? *v : kNaN; }
double Value(const std::optional<int>& v) { return v ? static_cast<double>(*v) : kNaN; }

// The averaging factors of OverlappingAdev: 1, 2, 5, 10, 20, 50, ...
std::vector<std::size_t> Factors(std::size_t slots, std::chrono::seconds tau0) {
  std::vector<std::size_t> factors;
  for (std::size_t decade = 1;; decade *= 10)
    for (std::size_t f : {1, 2, 5}) {
      const std::size_t m = f * decade;
      if (m * static_cast<std::size_t>(tau0.count()) > static_cast<std::size_t>(kLongestTau.count()) ||
          (kMinWindows * m >= slots))
        return factors;
      factors.push_back(m);
    }
}

// The modified Allan deviation at m * tau0, from the overlapping sums of m
// second differences; a sum that touches a gap is left out. The error bar
// is the deviation over the square root of the independent windows.
std::optional<DeviationPoint> Mdev(const std::vector<double>& x, std::size_t m, double tau0) {
  const std::size_t n = x.size();
  if (n < 3 * m + 1) return std::nullopt;
  std::vector<double> d(n - 2 * m);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = x[i + 2 * m] - 2 * x[i + m] + x[i];
  double sum = 0, total = 0;
  std::size_t nans = 0, terms = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (std::isnan(d[i])) ++nans; else sum += d[i];
    if (i >= m) {
      if (std::isnan(d[i - m])) --nans; else sum -= d[i - m];
    }
    if (i + 1 >= m && nans == 0) {
      total += sum * sum;
      ++terms;
    }
  }
  if (terms == 0) return std::nullopt;
  const double tau = static_cast<double>(m) * tau0;
  const double md = static_cast<double>(m);
  const double value = std::sqrt(total / (2.0 * md * md * tau * tau * static_cast<double>(terms)));
  const double windows = std::max(1.0, static_cast<double>(terms) / md);
  return DeviationPoint{tau, value, value / std::sqrt(windows)};
}

}  // namespace

HistorySpan ReadHistorySpan(FileStore& files, const std::string& directory,
                            std::optional<std::chrono::sys_seconds> from) {
  HistorySpan span;
  const HistoryRead read = ReadHistory(files, {directory}, from);
  span.samples = read.samples.size();
  span.files = read.files;
  span.unreadable = read.unreadable;
  const std::vector<HealthSample>& samples = read.samples;
  if (samples.empty()) return span;
  const auto seconds = [](std::chrono::sys_seconds t) {
    return static_cast<double>(t.time_since_epoch().count());
  };
  span.from = seconds(samples.front().time);
  span.to = seconds(samples.back().time);

  // The points: the span cut into equal stretches, each the mean of its
  // samples' values.
  const std::size_t buckets = std::min(kMostSpanPoints, samples.size());
  const double width = std::max(1.0, (span.to - span.from) / static_cast<double>(buckets));
  struct Sum {
    double t = 0, n = 0;
    double v[6] = {0, 0, 0, 0, 0, 0};
    double c[6] = {0, 0, 0, 0, 0, 0};
  };
  std::vector<Sum> sums(buckets + 1);
  for (const HealthSample& s : samples) {
    const double t = seconds(s.time);
    const auto b = std::min(buckets, static_cast<std::size_t>((t - span.from) / width));
    Sum& sum = sums[b];
    sum.t += t;
    sum.n += 1;
    const double values[6] = {Value(s.tiNs), Value(s.efcPercent), Value(s.tfom),
                              Value(s.ffom), Value(s.satellites), Value(s.chronyOffsetUs)};
    for (int k = 0; k < 6; ++k)
      if (!std::isnan(values[k])) {
        sum.v[k] += values[k];
        sum.c[k] += 1;
      }
  }
  // A line breaks where the samples pause for more than three of their
  // usual spacings (and at least two stretches): a point of NaN there.
  std::vector<double> spacings;
  for (std::size_t i = 1; i < samples.size(); ++i)
    spacings.push_back(seconds(samples[i].time) - seconds(samples[i - 1].time));
  std::nth_element(spacings.begin(), spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2),
                   spacings.end());
  const double spacing = spacings.empty() ? 0 : spacings[spacings.size() / 2];
  const double pause = std::max(3 * spacing, 2 * width);
  double last = kNaN;
  for (const Sum& sum : sums) {
    if (sum.n == 0) continue;
    const auto mean = [&sum](int k) { return sum.c[k] > 0 ? sum.v[k] / sum.c[k] : kNaN; };
    const double t = sum.t / sum.n;
    if (!std::isnan(last) && t - last > pause)
      span.points.push_back({(t + last) / 2, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
    span.points.push_back({t, mean(0), mean(1), mean(2), mean(3), mean(4), mean(5)});
    last = t;
  }

  // The deviations of the time interval.
  const PhaseSeries phase = TimeIntervalPhase(samples);
  span.tau0 = static_cast<double>(phase.tau0.count());
  if (phase.tau0.count() > 0) {
    for (const AdevPoint& p : OverlappingAdev(phase)) {
      const double windows = std::max(1.0, static_cast<double>(p.terms) /
                                               (static_cast<double>(p.tau.count()) / span.tau0));
      span.adev.push_back({static_cast<double>(p.tau.count()), p.adev, p.adev / std::sqrt(windows)});
    }
    for (std::size_t m : Factors(phase.seconds.size(), phase.tau0))
      if (const auto p = Mdev(phase.seconds, m, span.tau0)) {
        span.mdev.push_back(*p);
        // TDEV = tau / sqrt(3) * MDEV, in seconds.
        const double k = p->tau / std::sqrt(3.0);
        span.tdev.push_back({p->tau, k * p->value, k * p->error});
      }
  }

  // The events: each change of state, each pause of more than ten usual
  // spacings (the keeper stopped, the receiver silent).
  const double usual = std::max(1.0, span.tau0);
  std::vector<HistoryEvent> events;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const HealthSample& a = samples[i - 1];
    const HealthSample& b = samples[i];
    const double gap = seconds(b.time) - seconds(a.time);
    if (gap > 10 * usual) {
      const auto minutes = static_cast<long long>(gap / 60);
      events.push_back({seconds(a.time), "gap",
                        "no samples for " + (minutes >= 60 ? std::to_string(minutes / 60) + " h " : "") +
                            std::to_string(minutes % 60) + " min"});
    }
    if (a.state != b.state && !b.state.empty())
      events.push_back({seconds(b.time), "state", (a.state.empty() ? "unknown" : a.state) + " -> " + b.state});
  }
  if (events.size() > kMostEvents) events.erase(events.begin(), events.end() - kMostEvents);
  span.events = std::move(events);
  return span;
}

}  // namespace quastro
