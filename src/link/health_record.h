// SPDX-License-Identifier: BSD-2-Clause
// The one record of the receiver's health: what its health queries answered
// (link/health.h), stamped with the receiver's second and with what the
// keeper knew at that second (the outputs' validity, the time code's leap
// indicator, the offset last sent to chrony). Each reader of it has its own
// view: the stream's HEALTH object (serve/watch_objects.h), the metrics file
// (serve/metrics.h) and a line of the history (history/health_sample.h),
// which reads back into the same record. A member without a value is
// absent; each view says how it shows that.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quastro {

struct ReceiverHealth {
  // UTC: the receiver's second when the sample was begun; the epoch while
  // it is not known.
  std::chrono::sys_seconds time{};
  // The receiver's SmartClock state: "power-up", "locked", "holdover",
  // "recovery", or "" when not known. The history writes only those words
  // (any other text as ""); the stream and the metrics write what is here.
  std::string state;
  std::optional<int> tfom;               // time figure of merit, 0 to 9
  std::optional<int> ffom;               // frequency figure of merit, 0 to 3
  std::optional<double> tiNs;            // 1PPS time interval to GPS, ns
  std::optional<double> efcPercent;      // the oscillator's tuning, % of its range
  std::optional<double> holdoverS;       // the current or last holdover's length, s
  std::optional<double> predictUs;       // predicted time error after a day of holdover, us
  std::optional<int> satellites;         // satellites tracked
  std::optional<double> chronyOffsetUs;  // the offset last sent to chrony, us
  std::optional<int> operation;          // the operation status condition, a bit sum
  std::optional<int> gpsUtc;             // GPS time less UTC, s
  std::optional<std::string> leap;       // the time code's leap-second indicator as shown
  std::optional<bool> valid;             // the keeper found the outputs valid

  // What the figures say of the outputs: the FFOM is known and not 3
  // (unlocked), and the receiver is past its power-up.
  bool saysValid() const;
  // Whether any query was answered at all (a receiver without them answers
  // none).
  bool answered() const;

  bool operator==(const ReceiverHealth&) const = default;
};

// The state words of an operation status condition.
std::string StateOfOperation(int operation);
// An offset in seconds as the record's microseconds: the decimal point
// moved, not multiplied, so that -0.000123 s is -123 us (not
// -123.00000000000001).
double OffsetMicroseconds(double seconds);

}  // namespace quastro
