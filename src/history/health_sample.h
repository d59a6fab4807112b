// SPDX-License-Identifier: BSD-2-Clause
// One sample of the receiver's health, as the history keeps it: one line of
// CSV per sample, a header row first, times in UTC (ISO 8601), an empty
// field where a value is not known. The columns carry their units, so that
// the files load as they are into the tools people already use (a
// spreadsheet, gnuplot, a frequency-stability program).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quastro {

struct HealthSample {
  std::chrono::sys_seconds time{};  // UTC
  // The receiver's SmartClock state: "power-up", "locked", "holdover",
  // "recovery", or "" when not known. Any other text is written as "".
  std::string state;
  std::optional<int> tfom;               // time figure of merit
  std::optional<int> ffom;               // frequency figure of merit
  std::optional<double> tiNs;            // 1PPS time interval to GPS, ns
  std::optional<double> efcPercent;      // the oscillator's tuning voltage, % of its range
  std::optional<double> holdoverS;       // time in holdover, s
  std::optional<double> predictUs;       // predicted holdover uncertainty, us
  std::optional<int> satellites;         // satellites tracked
  std::optional<double> chronyOffsetUs;  // chrony's offset of this source, us

  bool operator==(const HealthSample&) const = default;
};

// The header row (without its line end).
inline constexpr std::string_view kHistoryHeader =
    "time,state,tfom,ffom,ti_ns,efc_percent,holdover_s,predict_us,satellites,chrony_offset_us";

// True for the state words a sample may carry ("" included).
bool KnownHealthState(std::string_view state);

// The sample as one line of the history, with its line end. A value that is
// not finite is written as absent. Numbers are written in the shortest form
// that reads back to the same value.
std::string FormatSampleLine(const HealthSample& sample);
// The sample a line (without its line end) holds; none when the line is not
// one: a wrong number of fields, a time that is not YYYY-MM-DDTHH:MM:SSZ, an
// unknown state, a field that is not wholly a number (or, for the counts,
// a whole number from 0 up).
std::optional<HealthSample> ParseSampleLine(std::string_view line);

// The same, for many lines in a row: it keeps the date of the line before,
// which the next line most likely shares, so that a year of lines reads in
// a fraction of a second.
class SampleLineParser {
 public:
  std::optional<HealthSample> parse(std::string_view line);

 private:
  char date_[10] = {};
  std::chrono::sys_days day_{};
  bool haveDate_ = false;
};

// UTC as 2026-12-31T16:35:40Z, and back (that form only).
std::string FormatUtc(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseUtc(std::string_view text);
// The date of a day as 2026-12-31, and back.
std::string FormatDate(std::chrono::sys_days day);
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);

}  // namespace quastro
