// SPDX-License-Identifier: BSD-2-Clause
// The one door from `quastro web` to the health history: the samples of a
// span and their deviations, read by the same reader as `quastro history`
// (src/history). Everything the web pages need of the history goes through
// this adapter, so that a new reader (a streaming one, with its own
// deviations and events) replaces only its inside.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_store.h"

namespace quastro {

// One point of a chart: a time (s since 1970 UTC) and the values of the
// series, each NaN where the sample has none.
struct SpanPoint {
  double t = 0;
  double tiNs = 0, efcPercent = 0, tfom = 0, ffom = 0, satellites = 0, chronyOffsetUs = 0;
};

// A deviation at one averaging time, with the half-width of its error bar.
struct DeviationPoint {
  double tau = 0;
  double value = 0;
  double error = 0;
};

// A change worth marking: the receiver's state, a pause in the samples.
struct HistoryEvent {
  double t = 0;
  std::string kind;  // "state", "gap"
  std::string text;  // "locked -> holdover", "no samples for 2 h 5 min"
};

struct HistorySpan {
  std::size_t samples = 0;  // read in the span
  std::size_t files = 0;
  std::vector<std::string> unreadable;
  double from = 0, to = 0;  // the span's first and last sample
  // The samples averaged down to at most kMostSpanPoints points (a point
  // all NaN where a stretch has none, which breaks the lines).
  std::vector<SpanPoint> points;
  double tau0 = 0;  // the phase series' spacing, s
  std::vector<DeviationPoint> adev, mdev, tdev;
  std::vector<HistoryEvent> events;  // the newest kMostEvents, oldest first
};

inline constexpr std::size_t kMostSpanPoints = 720;
inline constexpr std::size_t kMostEvents = 200;

// The samples of `directory` at or after `from` (all with none), and what
// is made of them.
HistorySpan ReadHistorySpan(FileStore& files, const std::string& directory,
                            std::optional<std::chrono::sys_seconds> from);

}  // namespace quastro
