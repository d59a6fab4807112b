// SPDX-License-Identifier: BSD-2-Clause
// The reference clock for chrony (refclock mode): the receiver's time code
// runs for as long as the program does, and every code that passes the
// clock setting's rules (TimeCodeRun) becomes one sample for chrony's SOCK
// driver: the system time at the code's on-time instant and how far true
// time stood from it. Nothing is set: chrony does that.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/session.h"
#include "platform/sock_sample.h"

namespace quastro {

// Where chrony's SOCK driver listens unless --chrony-sock names another.
inline constexpr const char* kDefaultChronySocket = "/run/chrony.quastro.sock";
// The receiver's status page is read this often for the outputs' validity.
constexpr std::chrono::minutes kValidityInterval{10};
// While the outputs are not valid, the page is read again this often.
constexpr std::chrono::seconds kInvalidInterval{60};
// A silent receiver is asked again after 1 s, 2 s, 4 s ... at most this.
constexpr std::chrono::seconds kSilenceBackOffMost{30};
// A port that cannot be opened (no such device, held by another program,
// not allowed) is tried again after 1 s, 2 s, 4 s, then this often.
constexpr std::chrono::seconds kOpenBackOffMost{4};
// A summary line this often.
constexpr std::chrono::hours kSummaryInterval{1};

// The sample for a code whose instant `utc` was on the line as the system
// clock read `systemTime`: the time sent is that reading cut to whole
// microseconds, and the offset is counted from the time sent.
SockSample SampleOf(RealTime systemTime, std::chrono::sys_time<std::chrono::nanoseconds> utc);

// A line on standard error (on the screen when there is a terminal).
void RefClockSay(Session& session, const std::string& text);

// Feeds chrony from the receiver at session.comPort and baudRate until Esc or
// a zone the receiver keeps, and returns the exit status; a termination
// request ends it as every wait does. It opens the port itself, and opens it
// again until it can.
int FeedChrony(Session& session);

}  // namespace quastro
