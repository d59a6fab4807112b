// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/clocks.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <time.h>

#include <cerrno>

#include "platform/real/files.h"
#include "platform/real/unique_fd.h"

namespace quastro {

namespace {

// Reads the monotonic and real-time clocks, steps the real-time one and copies it to the hardware
// clock. An offset is first split into the form the kernel takes; a copy first asks the adjtime
// file whether the hardware clock keeps local time. Failures come back as errno values or as a
// PlatformError built from them.
constexpr long long kNanosPerSecond = 1'000'000'000;

std::chrono::nanoseconds Read(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

MonoTime MonotonicNow() { return Read(CLOCK_MONOTONIC); }

TimeSample SampleBothClocks() {
  MonoTime before = Read(CLOCK_MONOTONIC);
  RealTime real = Read(CLOCK_REALTIME);
  MonoTime after = Read(CLOCK_MONOTONIC);
  // Readings of 100 ns and 140 ns give a stamp of 120 ns, at most half the gap away from the
  // real-time reading.
  return {before + (after - before) / 2, real};
}

ClockStep SplitClockStep(std::chrono::nanoseconds offset) {
  long long ns = offset.count();
  long long seconds = ns / kNanosPerSecond;
  long long rest = ns % kNanosPerSecond;
  // Division truncates toward zero, so -0.25 s arrives here as 0 s and -250000000 ns, and leaves
  // as -1 s and 750000000 ns.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return {seconds, rest};
}

int StepSystemClock(std::chrono::nanoseconds offset) {
  ClockStep step = SplitClockStep(offset);
  timex tx = {};
  tx.modes = ADJ_SETOFFSET | ADJ_NANO;
  tx.time.tv_sec = static_cast<time_t>(step.seconds);
  tx.time.tv_usec = static_cast<suseconds_t>(step.nanoseconds);  // nanoseconds with ADJ_NANO
  // Success returns the clock's state, which may be above zero, so only a negative result is a
  // failure.
  if (clock_adjtime(CLOCK_REALTIME, &tx) < 0) return errno;
  return 0;
}

bool KernelClockSynchronised() {
  timex tx = {};
  tx.modes = 0;  // read only
  int state = adjtimex(&tx);
  return state >= 0 && state != TIME_ERROR && !(tx.status & STA_UNSYNC);
}

bool AdjtimeSaysLocal(std::string_view content) {
  // Line 1: drift, offset, time of the last adjustment; line 2: time of the
  // last calibration; line 3: UTC or LOCAL.
  for (int line = 1; line < 3; ++line) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) return false;
    content.remove_prefix(end + 1);
  }
  // A third line with no newline after it is taken whole, since find then gives npos.
  content = content.substr(0, content.find('\n'));
  const std::size_t first = content.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;
  const std::size_t last = content.find_last_not_of(" \t\r");
  return content.substr(first, last - first + 1) == "LOCAL";
}

HardwareClockResult CopyToHardwareClock(const std::string& adjtimePath, const std::string& rtcPath) {
  // The adjtime file holds three short lines.
  constexpr std::size_t kMaxAdjtime = 4096;
  std::string adjtime;
  // A file that can't be read counts as UTC, and the copy goes ahead.
  if (ReadRegularFile(adjtimePath, adjtime, kMaxAdjtime) && AdjtimeSaysLocal(adjtime))
    return {{}, true};
  // The type is checked only after opening, so O_NONBLOCK keeps a FIFO from blocking here and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd device(open(rtcPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!device) return {ErrnoError(errno), false};
  struct stat st;
  if (fstat(device.get(), &st) != 0) return {ErrnoError(errno), false};
  if (!S_ISCHR(st.st_mode)) return {ErrnoError(ENOTTY), false};
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The clock counts whole seconds: take the nearest one.
  time_t seconds = now.tv_sec + (now.tv_nsec >= kNanosPerSecond / 2 ? 1 : 0);
  // Rounding comes before the split into fields, so 10:59:59.6 carries through to 11:00:00.
  tm utc = {};
  gmtime_r(&seconds, &utc);
  rtc_time rtc = {};
  rtc.tm_sec = utc.tm_sec;
  rtc.tm_min = utc.tm_min;
  rtc.tm_hour = utc.tm_hour;
  rtc.tm_mday = utc.tm_mday;
  rtc.tm_mon = utc.tm_mon;
  rtc.tm_year = utc.tm_year;
  rtc.tm_wday = utc.tm_wday;
  rtc.tm_yday = utc.tm_yday;
  rtc.tm_isdst = 0;
  return {ioctl(device.get(), RTC_SET_TIME, &rtc) == 0 ? PlatformError{} : ErrnoError(errno), false};
}

}  // namespace quastro
