// SPDX-License-Identifier: BSD-2-Clause
#include "history/health_sample.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace quastro {

namespace {

using namespace std::chrono;

// The empty string is a known state as well: it stands for a sample without one, and such a line
// must parse.
constexpr std::string_view kStates[] = {"", "power-up", "locked", "holdover", "recovery"};
// The time and nine values. FormatSampleLine and SampleLineParser::parse must agree on this count
// and on the order of the fields.
constexpr int kFields = 10;

// The unsigned number that is the whole of `text`, of at most `digits`
// digits; none otherwise.
std::optional<int> Digits(std::string_view text, std::size_t digits) {
  // The limit on length also keeps the sum below from overflowing: the callers here ask for at
  // most four digits, so 9999 is the largest value.
  if (text.empty() || text.size() > digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An absent value writes nothing, and the empty field between the commas is read back by TakeInt
// as absent.
void PutInt(std::string& line, const std::optional<int>& value) {
  if (value) line += std::to_string(*value);
}

void PutDouble(std::string& line, const std::optional<double>& value) {
  // An infinity or NaN comes out of ShortestNumber as "", so it is stored as an absent value.
  if (value) line += ShortestNumber(*value);
}

// A field into `value`: an empty field is absent; false when the field is
// no number.
bool TakeInt(std::string_view field, std::optional<int>& value) {
  if (field.empty()) return true;
  int n = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), n);
  // The number must fill the whole field: "12x" is refused, and so is a negative one.
  if (result.ec != std::errc{} || result.ptr != field.data() + field.size() || n < 0) return false;
  value = n;
  return true;
}

bool TakeDouble(std::string_view field, std::optional<double>& value) {
  if (field.empty()) return true;
  double x = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), x);
  // from_chars accepts "inf" and "nan", so the finite test is needed to keep them out.
  if (result.ec != std::errc{} || result.ptr != field.data() + field.size() || !std::isfinite(x))
    return false;
  value = x;
  return true;
}

}  // namespace

bool KnownHealthState(std::string_view state) {
  for (std::string_view s : kStates)
    if (state == s) return true;
  return false;
}

std::string FormatDate(sys_days day) {
  const year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::optional<sys_days> ParseDate(std::string_view text) {
  // The length is checked first, which makes the fixed positions valid to index.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = Digits(text.substr(0, 4), 4);
  const auto m = Digits(text.substr(5, 2), 2);
  const auto d = Digits(text.substr(8, 2), 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)},
                           day{static_cast<unsigned>(*d)}};
  // The digits alone let 2023-02-30 through; the calendar check refuses it.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

std::string FormatUtc(sys_seconds time) {
  // floor goes towards the past, so a time before 1970 keeps a remainder of zero or more: one
  // second before the epoch is 23:59:59 on 1969-12-31.
  const sys_days day = floor<days>(time);
  const hh_mm_ss hms{time - day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02dZ", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return FormatDate(day) + buffer;
}

std::optional<sys_seconds> ParseUtc(std::string_view text) {
  if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const auto day = ParseDate(text.substr(0, 10));
  const auto h = Digits(text.substr(11, 2), 2);
  const auto m = Digits(text.substr(14, 2), 2);
  const auto s = Digits(text.substr(17, 2), 2);
  // 60 is a leap second's own number; the system's UTC has none, so it
  // counts as the second after 59.
  if (!day || !h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  // A second of 60 carries over by plain addition: 23:59:60 gives 00:00:00 of the next day.
  return sys_seconds{*day} + hours{*h} + minutes{*m} + seconds{*s};
}

std::string FormatSampleLine(const ReceiverHealth& sample) {
  std::string line = FormatUtc(sample.time);
  line += ',';
  // A state that KnownHealthState refuses is written as empty, since parse would otherwise reject
  // the whole line.
  if (KnownHealthState(sample.state)) line += sample.state;
  line += ',';
  PutInt(line, sample.tfom);
  line += ',';
  PutInt(line, sample.ffom);
  line += ',';
  PutDouble(line, sample.tiNs);
  line += ',';
  PutDouble(line, sample.efcPercent);
  line += ',';
  PutDouble(line, sample.holdoverS);
  line += ',';
  PutDouble(line, sample.predictUs);
  line += ',';
  PutInt(line, sample.satellites);
  line += ',';
  PutDouble(line, sample.chronyOffsetUs);
  // parse does not strip this line feed; it must be removed before the line is read back, or the
  // last field is refused.
  line += '\n';
  return line;
}

std::optional<ReceiverHealth> ParseSampleLine(std::string_view line) {
  // A new parser has no date to reuse, so for many lines one SampleLineParser kept across them
  // saves work.
  return SampleLineParser().parse(line);
}

std::optional<ReceiverHealth> SampleLineParser::parse(std::string_view line) {
  std::string_view fields[kFields];
  int count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (const char* start = p;; ++p) {
    // The end of the line closes a field just as a comma does, so a trailing comma yields one
    // more, empty field.
    if (p == end || *p == ',') {
      // An eleventh field is refused here, before it could be written past the array.
      if (count == kFields) return std::nullopt;
      fields[count++] = std::string_view(start, static_cast<std::size_t>(p - start));
      if (p == end) break;
      start = p + 1;
    }
  }
  if (count != kFields) return std::nullopt;
  ReceiverHealth s;
  // The time: the date as the line before had it, or read anew.
  const std::string_view time = fields[0];
  if (time.size() != 20) return std::nullopt;
  // Lines of the same day skip ParseDate. The text and day_ change together, and only after the
  // date has parsed, so a bad date leaves the earlier pair usable.
  if (!haveDate_ || std::string_view(date_, sizeof date_) != time.substr(0, 10)) {
    const auto day = ParseDate(time.substr(0, 10));
    if (!day) return std::nullopt;
    day_ = *day;
    time.copy(date_, sizeof date_);
    haveDate_ = true;
  }
  if (time[10] != 'T' || time[13] != ':' || time[16] != ':' || time[19] != 'Z') return std::nullopt;
  const auto h = Digits(time.substr(11, 2), 2);
  const auto m = Digits(time.substr(14, 2), 2);
  const auto sec = Digits(time.substr(17, 2), 2);
  // 60 is a leap second's own number; the system's UTC has none, so it
  // counts as the second after 59.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  s.time = sys_seconds{day_} + hours{*h} + minutes{*m} + seconds{*sec};
  if (!KnownHealthState(fields[1])) return std::nullopt;
  s.state = fields[1];
  // The first bad field refuses the whole line; no partly filled sample is returned.
  if (!TakeInt(fields[2], s.tfom) || !TakeInt(fields[3], s.ffom) ||
      !TakeDouble(fields[4], s.tiNs) || !TakeDouble(fields[5], s.efcPercent) ||
      !TakeDouble(fields[6], s.holdoverS) || !TakeDouble(fields[7], s.predictUs) ||
      !TakeInt(fields[8], s.satellites) || !TakeDouble(fields[9], s.chronyOffsetUs))
    return std::nullopt;
  return s;
}

}  // namespace quastro
