// SPDX-License-Identifier: BSD-2-Clause
// Where the feed's samples go: each sample is handed to every sink alike,
// chrony's SOCK driver (a datagram to its socket) and the shared-memory
// reference clock of ntpd, ntpsec and chrony (the record of an SHM unit).
// A sink says for itself, once, when it cannot take samples and when it can
// again, and counts what it did not take for the hourly summary.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace quastro {

// chrony's socket, back after chrony's restart, that refuses this many
// samples in a row is said: its group was not given again.
constexpr int kDeniedPatience = 3;

// One sample, as every sink takes it.
struct FeedSample {
  RealTime systemTime{0};  // the system clock at the code's on-time instant, cut to microseconds
  RealTime trueTime{0};    // true time (UTC) at that instant
  double offset = 0;       // trueTime less systemTime, in seconds
  int leap = 0;            // NTP's leap indicator: 0 none, 1 a second inserted, 2 deleted
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // What it feeds, for the start line: the socket's path, "SHM unit 0".
  virtual std::string name() const = 0;
  // Hands `sample` over; true when it was taken.
  virtual bool take(const FeedSample& sample) = 0;
  // The summary's words for the samples not taken since it last asked
  // (", 3 not taken (chrony missing)"), "" for none; the count starts anew.
  virtual std::string untakenSummary() = 0;
  // How the latest hand-over went: no failure before the first.
  virtual PlatformError lastResult() const = 0;
};

// A line on standard error, as the feed says it.
using SinkSay = std::function<void(const std::string&)>;

// chrony's SOCK driver at `path`.
std::unique_ptr<SampleSink> MakeSockSink(LocalSockets& sockets, std::string path, SinkSay say);
// The SHM unit `unit`: its segment attached at once, made when there is
// none (SharedMemorySegments::shmAttach), and tried again at each sample
// until it is.
std::unique_ptr<SampleSink> MakeShmSink(SharedMemorySegments& segments, int unit, SinkSay say);

// "SHM unit 0 (key 0x4e545030)".
std::string ShmUnitName(int unit);
// Why the segment of `unit` could not be attached for writing, and what
// fixes it: the line the SHM sink says.
std::string ShmProblem(int unit, const ShmOpened& opened);
// What is said of a segment attached: made by the keeper, or one that every
// user may write; "" for one that is neither.
std::string ShmAttachedNote(int unit, const ShmOpened& opened);

}  // namespace quastro
