// SPDX-License-Identifier: BSD-2-Clause
// The one door from `quastro web` to the health history: the samples of a
// span and their deviations, read by the same reader as `quastro history`
// (src/history: it streams the files, and its summary gives the deviations
// and the events). Everything the web pages need of the history goes
// through this adapter.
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
struct SpanDeviation {
  double tau = 0;
  double value = 0;
  double error = 0;
};

// A change worth marking, as `quastro history` lists it.
struct SpanEvent {
  double t = 0;
  std::string kind;  // "state", "validity", "satellites", "tfom", "ffom", "keeper", "gap"
  std::string text;  // "state locked -> holdover", as the report says it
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
  std::vector<SpanDeviation> adev, mdev, tdev;
  std::vector<SpanEvent> events;  // the newest kMostEvents, oldest first
};

inline constexpr std::size_t kMostSpanPoints = 720;
inline constexpr std::size_t kMostEvents = 200;

// The samples of `directory` at or after `from` (all with none), and what
// is made of them.
HistorySpan ReadHistorySpan(FileStore& files, const std::string& directory,
                            std::optional<std::chrono::sys_seconds> from);

}  // namespace quastro
