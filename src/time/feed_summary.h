// SPDX-License-Identifier: BSD-2-Clause
// The feed's hourly summary: what it sent, what the sinks did not take, the
// codes it refused by their reason, the silences and the samples held back
// while the outputs were not valid. Each line counts from the one before.
#pragma once

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "time/time_code_pump.h"

namespace quastro {

// A summary line this often.
constexpr std::chrono::hours kSummaryInterval{1};

class FeedSummary {
 public:
  explicit FeedSummary(MonoTime start) : next_(start + kSummaryInterval) {}

  void sent() { ++sent_; }
  void refused(Refusal why);
  void silence() { ++silences_; }
  void heldBack() { ++heldBack_; }

  // Whether a line is due at `now`.
  bool due(MonoTime now) const { return now >= next_; }
  // The line, with the sinks' own words for what they did not take
  // (`untaken`); the counts start anew, the next line kSummaryInterval on.
  std::string line(MonoTime now, const std::string& untaken);

 private:
  MonoTime next_;
  long sent_ = 0, silences_ = 0, heldBack_ = 0;
  // Why the codes that came to their boundary gave no sample.
  long stalled_ = 0;      // the program was held up: the boundary was old
  long unconfirmed_ = 0;  // the boundary was not trusted, or the next code not the one due
  long badCodes_ = 0;     // out of range, naming no real instant, or broken (checksum)
  long outOfReach_ = 0;   // a date beyond one rollover period from the build date
  long notValid_ = 0;     // the receiver said its time was not valid, or gave no GPS-UTC offset
};

}  // namespace quastro
