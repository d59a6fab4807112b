// SPDX-License-Identifier: BSD-2-Clause
// Setting the computer's clock from the receiver's time code (F10, autoset).
//
// The receiver's own zone is saved and set to zero while the time code runs,
// and given back on every way out (ZoneAtZero). The clock is stepped to the
// instant at which the first byte of the time code after the accepted one
// started on the line (TimeCodeRun holds the rules of acceptance).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/program.h"
#include "time/time_code.h"
#include "time/time_code_run.h"

namespace quastro {

// The whole reading of time codes, from the time code's start to the set.
constexpr std::chrono::seconds kSetLoopLimit{kSkipLines + 2};
// The next time code's first byte is due a second after the last one; a
// wait this long means the receiver stopped.
constexpr std::chrono::milliseconds kBoundaryWaitLimit{2000};

inline constexpr const char* kSetTimedOutMessage =
    "GPS Error (Timed Out):  Unable to set computer's clock";
inline constexpr const char* kSetFailedMessage = "GPS Error:  Unable to set computer's clock";
inline constexpr const char* kNoCommunicationMessage =
    "GPS Error:  Unable to communicate with GPS";
inline constexpr const char* kZoneKeptMessage = "The receiver kept its time zone";
inline constexpr const char* kClockSetMessage = "Computer's clock set to GPS time";
inline constexpr const char* kDryRunMessage = "Dry run: computer's clock not changed";
inline constexpr const char* kRtcLeftAloneMessage = "Hardware clock left alone (--no-rtc)";
inline constexpr const char* kRtcLocalTimeMessage =
    "Hardware clock left alone: it keeps local time (/etc/adjtime says LOCAL)";

// Interactive (F10): asks for the offset, then sets the clock and waits for a
// key. Unattended (autoset mode): the stored offset, no questions;
// program.exitStatus becomes 0 when the clock was set (or, in a dry run,
// measured) and 1 otherwise.
void SetComputerClock(Program& program);

// autoset and refclock open program.comPort at baudRate, as the command line
// gave them. When it gave a port or rate out of range, this shows why
// (program.portAndRateRefusal) and ends the program.
void EndOnRefusedPortAndRate(Program& program);

// "+0,+0", "0, 0" and the like: a zone of zero hours and zero minutes.
bool IsZeroZone(std::string_view zone);

// autoset <port> <rate>: opens the port, identifies the receiver, sets the
// clock and ends the program. Exit status 0 only when the clock was set.
[[noreturn]] void AutoSet(Program& program);

enum class GpsError {
  kTimedOut,         // the clock setting ran out of time
  kNoCommunication,  // the clock display's receiver does not answer
};
// Prints the message of `error` (and, unattended, why a port could not be
// opened), then waits for a key.
void ShowGpsError(Program& program, GpsError error);

// With the receiver's zone just set to zero: asks the zone back and, when the
// receiver took zero, switches its time code on. False after Esc, a
// time-out (ShowGpsError(error)) or a zone the receiver kept (shown): its
// time code would not be UTC.
bool StartUtcTimeCode(Program& program, GpsError error);

// autoset's receiver gave no answer at all: what to try next.
std::string NoAnswerLine(Program& program);

// Sends ":ptim:tzon?" and returns the receiver's zone reply, the line after
// the command's echo. None after Esc, or after a time-out, which shows
// ShowGpsError(error). Nothing is changed on the receiver.
std::optional<std::string> ReadZoneSetting(Program& program, GpsError error);

enum class BoundaryWait {
  kByte,      // the first byte of the next time code arrived
  kTimedOut,  // nothing within kBoundaryWaitLimit
  kOldLine,   // more output was waiting already: the line just read is old
};
struct BoundaryResult {
  BoundaryWait outcome = BoundaryWait::kTimedOut;
  SerialArrival arrival;              // for kByte: when that byte was seen
  std::optional<TimeSample> started;  // for kByte: when it started on the wire
};
// Waits for the first byte after the time code just read. The line feed that
// closes that line does not count when it comes alone. With `refuseOldLine`,
// output already waiting when the wait begins, or a byte whose arrival was
// not seen, gives kOldLine. Received bytes stay for ReadReply.
BoundaryResult WaitForSecondBoundary(Program& program, bool refuseOldLine);

// "Computer's clock was +0.123456 s off GPS time".
std::string OffsetLine(std::chrono::nanoseconds computerMinusGps);

// The day this build of the program was made. A receiver date before it is
// a receiver fault (a GPS week-number rollover puts some units 1024 weeks
// back), never the true date.
std::chrono::sys_days BuildDay();

}  // namespace quastro
