// SPDX-License-Identifier: BSD-2-Clause
// The reference clock for chrony (refclock mode): the receiver's time code
// runs for as long as the program does, and every code that passes the
// clock setting's rules (TimeCodeRun) becomes one sample: the system time at
// the code's on-time instant and how far true time stood from it, handed to
// each sink (time/sample_sinks.h): chrony's SOCK driver, the SHM unit of
// --shm, or both. Nothing is set: the time daemon does that.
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
#include "time/page_schedule.h"
#include "time/port_retry.h"
#include "time/time_code_pump.h"

namespace quastro {

// Where chrony's SOCK driver listens unless --chrony-sock names another.
inline constexpr const char* kDefaultChronySocket = "/run/chrony.quastro.sock";
// A health query is sent after a time code only when its reply can be read
// this long before the next code is due.
constexpr std::chrono::milliseconds kHealthGuard{150};

// The sample for a code whose instant `utc` was on the line as the system
// clock read `systemTime`: the time sent is that reading cut to whole
// microseconds, and the offset is counted from the time sent.
SockSample SampleOf(RealTime systemTime, std::chrono::sys_time<std::chrono::nanoseconds> utc);

// A line on standard error (on the screen when there is a terminal).
void RefClockSay(Session& session, const std::string& text);

// Whether chrony's socket takes the samples.
enum class ChronyState { kNotKnown, kListening, kMissing, kNotAllowed };

// The keeper's own state, whatever the receiver does: told to the reports
// at each change and with each time code.
struct FeedState {
  PortState port = PortState::kStarting;
  MonoTime portSince{0};        // since when the port is so
  std::string why;              // the port's state in words ("no such device")
  std::string holder;           // the pid that holds the port, "" when not known
  std::optional<MonoTime> lastSample;  // the last sample chrony took
  long samplesSent = 0;         // since start, taken by chrony's socket
  long samplesRefused = 0;      // since start, not taken (chrony missing, not allowed)
  long codesRefused = 0;        // since start, codes the acceptance rules refused
  ChronyState chrony = ChronyState::kNotKnown;
  std::string chronyWhy;        // why chrony's socket takes nothing, in its own words
  // What a watcher is told again when it changes (the port, its cause,
  // chrony's socket), in one text; counts and ages change with every code
  // and are told on connection.
  std::string told() const {
    const char sep = '\0';
    return std::to_string(static_cast<int>(port)) + sep + why + sep + holder + sep +
           std::to_string(static_cast<int>(chrony)) + sep + chronyWhy;
  }
};

// What the keeper tells besides chrony: its watchers, its history, its
// metrics (app/keeper.h joins them).
class KeeperReports {
 public:
  // Each line of the time code as the pump read it, or a silence; `offset`
  // is what went to chrony for it (true time less the system clock, s).
  virtual void timeCode(const PumpedLine& line, std::optional<double> offset) = 0;
  // Each health sample, once its queries are done: stamped with the
  // receiver's second (UTC) when it was begun, the outputs' validity then and
  // the last offset sent.
  virtual void health(const ReceiverHealth& health) = 0;
  // The status page's rows as the receiver sent them, each time it is read;
  // `at` as above.
  virtual void page(const StatusRows& rows, std::chrono::sys_seconds at) = 0;
  // A watcher waits for a page newer than kPageCacheMost.
  virtual bool pageWanted() = 0;
  // The keeper's own state, at each change and with each time code.
  virtual void feed(const FeedState& state) = 0;

 protected:
  ~KeeperReports() = default;
};

// Where the feed sends its samples, and how often it reads the health.
struct FeedOptions {
  // chrony's SOCK socket; "" for none (--shm without --chrony-sock).
  std::string chronySocket;
  // The SHM unit written (--shm), when one is.
  std::optional<int> shmUnit;
  std::chrono::seconds healthEvery{10};
};

// Feeds chrony from the receiver at session.comPort and baudRate until Esc
// (kEscPressed), a zone the receiver keeps (kFailed) or a termination request
// (kTerminated). It opens the port itself, and opens it
// again until it can. Between time codes it reads the receiver's health
// every options.healthEvery and tells `reports` (when given). Its
// watchers are served by the platform's waits, whatever the feed waits for.
Outcome FeedChrony(Session& session, const FeedOptions& options,
                   KeeperReports* reports = nullptr);

}  // namespace quastro
