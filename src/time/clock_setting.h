// SPDX-License-Identifier: BSD-2-Clause
// Setting the computer's clock from the receiver's time code (F10, autoset).
//
// The receiver's own zone is saved and set to zero while the time code runs,
// and given back on every way out (ZoneAtZero). The clock is stepped to the
// instant at which the first byte of the time code after the accepted one
// started on the line (the time-code pump and TimeCodeRun hold the rules of
// acceptance).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/session.h"
#include "time/time_code.h"
#include "link/zone_guard.h"
#include "time/time_code_pump.h"
#include "time/time_code_run.h"
#include "time/utc_offset.h"

namespace quastro {

// The whole reading of time codes, from the time code's start to the set.
constexpr std::chrono::seconds kSetLoopLimit{kSkipLines + 2};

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

// What the clock setting takes from its mode.
struct ClockSettingOptions {
  SettingsFiles settings;           // where the offset is kept
  bool unattended = false;          // autoset: the stored offset, no questions
  bool leaveHardwareClock = false;  // --no-rtc
};

// Interactive (F10): asks for the offset, then sets the clock and waits for a
// key. Unattended (autoset mode): the stored offset, no questions. kDone when
// the clock was set (or, in a dry run, measured); kFailed after the failure
// shown; kEscPressed when the user left (Esc, or "?" at the offset);
// kTerminated.
Outcome SetComputerClock(Session& session, const ClockSettingOptions& options);

// autoset and refclock open the port at the rate the command line gave.
// True with session.comPort and baudRate set from it; false after the
// message of a port or rate out of range (portAndRate.refusal).
bool TakePortAndRate(Session& session, const PortAndRate& portAndRate);

enum class GpsError {
  kTimedOut,         // the clock setting ran out of time
  kNoCommunication,  // the clock display's receiver does not answer
};
// Prints the message of `error`, then waits for a key: kDone, or
// kTerminated.
Outcome ShowGpsError(Platform& platform, GpsError error);

// With the receiver's zone just set to zero: asks the zone back and, when the
// receiver took zero, switches its time code on (kDone). kEscPressed,
// kTerminated, or kFailed after a time-out (ShowGpsError(error)) or a zone
// the receiver kept (shown): its time code would not be UTC.
Outcome StartUtcTimeCode(Session& session, GpsError error);

// autoset's receiver gave no answer at all: what to try next, as commands
// that carry the device the command line named.
std::string NoAnswerLine(Session& session);

// The receiver's zone, read and set to zero (ZoneAtZero): kDone. Else, with
// the receiver left as it was, kEscPressed, kTerminated, or kFailed after a
// time-out (ShowGpsError(error)) or a reply that is no zone (shown).
Outcome ZoneTaken(Session& session, const ZoneAtZero& zone, GpsError error);

// "Computer's clock was +0.123456 s off GPS time".
std::string OffsetLine(std::chrono::nanoseconds computerMinusGps);


}  // namespace quastro
