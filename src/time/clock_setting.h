// Setting the computer's clock from the receiver's time code (F10, autoset).
//
// The receiver's own zone is saved and set to zero while the time code runs,
// and given back on every way out (program.zoneToRestore covers a signal).
// Three good time codes in a row, each a second after the one before, then
// the clock is stepped to the instant at which the first byte of the next
// time code started on the line: that byte marks the second the accepted
// code named, plus one, and the step is taken once that code has come in
// whole and named that second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/program.h"
#include "time/time_code.h"

namespace quastro {

// A time code counts only after this many good ones before it.
constexpr std::int16_t kSkipLines = 3;
// The whole reading of time codes, from the time code's start to the set.
constexpr std::chrono::seconds kSetLoopLimit{kSkipLines + 2};
// A time code read sooner than this after the loop began is not used: the
// receiver may still be sending codes of its old zone.
constexpr std::chrono::milliseconds kSettleTime{1000};
// The next time code's first byte is due a second after the last one; a
// wait this long means the receiver stopped.
constexpr std::chrono::milliseconds kBoundaryWaitLimit{2000};
// The next time code begins a second after the accepted one, which took a
// fraction of that second to arrive (0.16 s at 1200 baud): a byte sooner
// than this after the accepted line is not its start.
constexpr std::chrono::milliseconds kBoundaryGapLeast{500};

inline constexpr const char* kSetTimedOutMessage =
    "GPS Error (Timed Out):  Unable to set computer's clock";
inline constexpr const char* kSetFailedMessage = "GPS Error:  Unable to set computer's clock";
inline constexpr const char* kNoCommunicationMessage =
    "GPS Error:  Unable to communicate with GPS";
inline constexpr const char* kClockSetMessage = "Computer's clock set to GPS time";
inline constexpr const char* kDryRunMessage = "Dry run: computer's clock not changed";
inline constexpr const char* kStepPermissionReason =
    "permission denied: run as root or grant CAP_SYS_TIME";

// Interactive (F10): asks for the offset, then sets the clock and waits for a
// key. Unattended (the command line holds AUTOSET): the stored offset, no
// questions; program.exitStatus becomes 0 when the clock was set (or, in a
// dry run, measured) and 1 otherwise.
void SetComputerClock(Program& program);

// autoset <port> <rate>: opens the port, identifies the receiver, sets the
// clock and ends the program. Exit status 0 only when the clock was set.
[[noreturn]] void AutoSet(Program& program);

// Kind 1: the clock-setting time-out; any other kind: the receiver does not
// communicate. Prints the message (and, unattended, why a port could not be
// opened), then waits for a key.
void ShowGpsError(Program& program, std::int16_t kind);

// Sends ":ptim:tzon?" and returns the receiver's zone reply, the line after
// the command's echo. None after Esc, or after a time-out, which shows
// ShowGpsError(errorKind). Nothing is changed on the receiver.
std::optional<std::string> ReadZoneSetting(Program& program, std::int16_t errorKind);
// Zone to zero, then the time code on; remembers `savedZone` for every way out.
void StartTimeCode(Program& program, const std::string& savedZone);
// Gives the receiver its zone back and stops the time code.
void StopTimeCode(Program& program, const std::string& savedZone);

enum class BoundaryWait {
  kByte,      // the first byte of the next time code arrived
  kTimedOut,  // nothing within kBoundaryWaitLimit
  kOldLine,   // more output was waiting already: the line just read is old
};
struct BoundaryResult {
  BoundaryWait outcome = BoundaryWait::kTimedOut;
  Platform::ArrivalSample arrival;  // for kByte: when that byte was seen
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
