// SPDX-License-Identifier: BSD-2-Clause
// The monotonic timer and the system clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quastro {

MonoTime MonotonicNow();
// Both clocks as close to one instant as two readings allow: the real-time
// reading between two monotonic ones, stamped with their middle.
TimeSample SampleBothClocks();

// A clock step as the kernel takes it: whole seconds (rounded down) and the
// nanoseconds in [0, 1e9) to add to them. -1.5 s is -2 s + 500000000 ns.
struct ClockStep {
  long long seconds = 0;
  long long nanoseconds = 0;
  friend bool operator==(const ClockStep&, const ClockStep&) = default;
};
ClockStep SplitClockStep(std::chrono::nanoseconds offset);

// Steps CLOCK_REALTIME by `offset` in one relative step (clock_adjtime with
// ADJ_SETOFFSET). Returns 0 or an errno value.
int StepSystemClock(std::chrono::nanoseconds offset);
// True when the kernel reports the clock as synchronised (read only).
bool KernelClockSynchronised();
// Where the system keeps its hardware clock's zone, and the clock itself.
inline constexpr const char* kAdjtimePath = "/etc/adjtime";
inline constexpr const char* kRtcPath = "/dev/rtc0";

// True when the adjtime file's content says the hardware clock keeps local
// time: its third line is LOCAL. UTC there, another word, no third line or
// no file at all: the clock keeps UTC.
bool AdjtimeSaysLocal(std::string_view content);
// Copies the system time (UTC) to the hardware clock at `rtcPath`, unless
// the adjtime file at `adjtimePath` says that the clock keeps local time:
// then the clock is left alone and the result says so. A path that is not a
// character device is not taken for a clock (ENOTTY).
HardwareClockResult CopyToHardwareClock(const std::string& adjtimePath, const std::string& rtcPath);

}  // namespace quastro
