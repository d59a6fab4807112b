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

#include "link/health.h"
#include "link/session.h"
#include "link/status_page.h"
#include "platform/sock_sample.h"
#include "time/time_code_pump.h"

namespace quastro {

// Where chrony's SOCK driver listens unless --chrony-sock names another.
inline constexpr const char* kDefaultChronySocket = "/run/chrony.quastro.sock";
// The receiver's status page is read once at start. A receiver that answers
// no health query has its outputs' validity read from the page this often,
// and while they are not valid this often; one that answers has it from its
// health, and its page is read again only when a watcher asks and the one
// kept is older than kPageCacheMost.
constexpr std::chrono::minutes kValidityInterval{10};
constexpr std::chrono::seconds kInvalidInterval{60};
constexpr std::chrono::minutes kPageCacheMost{10};
// A health query is sent after a time code only when its reply can be read
// this long before the next code is due.
constexpr std::chrono::milliseconds kHealthGuard{150};
// A silent receiver is asked again after 1 s, 2 s, 4 s ... at most this.
constexpr std::chrono::seconds kSilenceBackOffMost{30};
// A port that cannot be opened (no such device, held by another program,
// not allowed) is tried again after 1 s, 2 s, 4 s, then this often.
constexpr std::chrono::seconds kOpenBackOffMost{4};
// chrony's socket, back after chrony's restart, that refuses this many
// samples in a row is said: its group was not given again.
constexpr int kDeniedPatience = 3;
// A summary line this often.
constexpr std::chrono::hours kSummaryInterval{1};

// The sample for a code whose instant `utc` was on the line as the system
// clock read `systemTime`: the time sent is that reading cut to whole
// microseconds, and the offset is counted from the time sent.
SockSample SampleOf(RealTime systemTime, std::chrono::sys_time<std::chrono::nanoseconds> utc);

// A line on standard error (on the screen when there is a terminal).
void RefClockSay(Session& session, const std::string& text);

// What the keeper tells besides chrony: its watchers, its history, its
// metrics (app/keeper.h joins them).
class KeeperReports {
 public:
  // Each line of the time code as the pump read it, or a silence; `offset`
  // is what went to chrony for it (true time less the system clock, s).
  virtual void timeCode(const PumpedLine& line, std::optional<double> offset) = 0;
  // Each health sample, once its queries are done; `at` is the receiver's
  // second (UTC) when it was begun; `chronyOffset` the last offset sent.
  virtual void health(const ReceiverHealth& health, std::chrono::sys_seconds at, bool valid,
                      std::optional<double> chronyOffset) = 0;
  // The status page, each time it is read; `at` as above.
  virtual void page(const StatusPage& page, std::chrono::sys_seconds at) = 0;
  // A watcher waits for a page newer than kPageCacheMost.
  virtual bool pageWanted() = 0;
  // Time to spare until `deadline` (before the next time code is due).
  virtual void spare(MonoTime deadline) = 0;

 protected:
  ~KeeperReports() = default;
};

// Feeds chrony from the receiver at session.comPort and baudRate until Esc or
// a zone the receiver keeps, and returns the exit status; a termination
// request ends it as every wait does. It opens the port itself, and opens it
// again until it can. Between time codes it reads the receiver's health
// every session.program.healthEvery and tells `reports` (when given).
int FeedChrony(Session& session, KeeperReports* reports = nullptr);

}  // namespace quastro
