// SPDX-License-Identifier: BSD-2-Clause
// The clocks of Windows: QueryPerformanceCounter for the monotonic clock,
// the precise system time (100 ns) for the real one, and the step of the
// system clock.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace quastro {

MonoTime PerformanceNow();
RealTime PreciseSystemTime();
TimeSample SampleBothClocks();
// Steps the system clock by `offset`: takes the right to set it
// (SE_SYSTEMTIME_NAME), then sets the time that is now plus `offset` at the
// instant it falls on a whole millisecond (SetSystemTime takes no finer
// time), so the step is exact to the few microseconds the call takes.
// Returns 0, EPERM without the right (not run as administrator) or EINVAL.
int StepWindowsClock(std::chrono::nanoseconds offset);

}  // namespace quastro
