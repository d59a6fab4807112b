// SPDX-License-Identifier: BSD-2-Clause
// The history's view of the health record (link/health_record.h): one line of
// CSV per sample, a header row first, times in UTC (ISO 8601), an empty
// field where a value is not known. The columns carry their units, so that
// the files load as they are into the tools people already use (a
// spreadsheet, gnuplot, a frequency-stability program).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "link/health_record.h"

namespace quastro {

// The header row (without its line end).
inline constexpr std::string_view kHistoryHeader =
    "time,state,tfom,ffom,ti_ns,efc_percent,holdover_s,predict_us,satellites,chrony_offset_us";

// True for the state words a sample may carry ("" included).
bool KnownHealthState(std::string_view state);

// The sample as one line of the history, with its line end. A value that is
// not finite is written as absent. Numbers are written in the shortest form
// that reads back to the same value.
std::string FormatSampleLine(const ReceiverHealth& sample);
// The sample a line (without its line end) holds (its time, state and
// figures, and chrony's offset; nothing else is kept); none when the line is not
// one: a wrong number of fields, a time that is not YYYY-MM-DDTHH:MM:SSZ, an
// unknown state, a field that is not wholly a number (or, for the counts,
// a whole number from 0 up).
std::optional<ReceiverHealth> ParseSampleLine(std::string_view line);

// The same, for many lines in a row: it keeps the date of the line before,
// which the next line most likely shares, so that a year of lines reads in
// a fraction of a second.
class SampleLineParser {
 public:
  std::optional<ReceiverHealth> parse(std::string_view line);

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
