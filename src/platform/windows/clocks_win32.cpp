// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/clocks_win32.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows/win32_text.h"

namespace quastro {

namespace {

// From 1601-01-01 (FILETIME's epoch) to 1970-01-01, in 100 ns ticks.
constexpr long long kUnixEpochTicks = 116444736000000000LL;

long long Ticks(const FILETIME& t) {
  return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                t.dwLowDateTime);
}

FILETIME FileTime(long long ticks) {
  const auto value = static_cast<unsigned long long>(ticks);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// Takes the right to set the system time for this process. False when the
// account has no such right to take.
bool TakeTimeRight() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  UniqueHandle owned(token);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &privileges.Privileges[0].Luid))
    return false;
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
  return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

}  // namespace

MonoTime PerformanceNow() {
  static const long long frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const long long seconds = count.QuadPart / frequency;
  const long long rest = count.QuadPart % frequency;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000LL / frequency);
}

RealTime PreciseSystemTime() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return std::chrono::nanoseconds((Ticks(now) - kUnixEpochTicks) * 100);
}

TimeSample SampleBothClocks() {
  const MonoTime before = PerformanceNow();
  const RealTime real = PreciseSystemTime();
  const MonoTime after = PerformanceNow();
  return {before + (after - before) / 2, real};
}

int StepWindowsClock(std::chrono::nanoseconds offset) {
  if (!TakeTimeRight()) return EPERM;
  constexpr long long kTicksPerMillisecond = 10'000;
  const long long offsetTicks = offset.count() / 100;
  // The new time is set when it falls on a whole millisecond: at most one
  // millisecond of waiting, with the thread at its highest priority so the
  // moment is not lost to another thread.
  const HANDLE thread = GetCurrentThread();
  const int priority = GetThreadPriority(thread);
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const long long start = Ticks(now) + offsetTicks;
  const long long target = (start / kTicksPerMillisecond + 1) * kTicksPerMillisecond;
  long long next = start;
  while (next < target) {
    GetSystemTimePreciseAsFileTime(&now);
    next = Ticks(now) + offsetTicks;
  }
  SYSTEMTIME utc;
  const FILETIME set = FileTime(target);
  BOOL done = FileTimeToSystemTime(&set, &utc) && SetSystemTime(&utc);
  const DWORD error = done ? 0 : GetLastError();
  SetThreadPriority(thread, priority);
  if (done) return 0;
  return error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_ACCESS_DENIED ? EPERM : EINVAL;
}

}  // namespace quastro
