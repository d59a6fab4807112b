// SPDX-License-Identifier: BSD-2-Clause
// The objects of the watchers' stream, one JSON object a line, each named by
// its "class" member:
//
//   VERSION  sent to each watcher as it connects: the program's release and
//            the stream's protocol version (a new major breaks old clients)
//   TIME     one a time code: its instant, the verdict of the acceptance
//            rules, why a code was refused, the clock's offset, the line
//   HEALTH   the receiver's health, one a health sample
//   PAGE     the status page's rows, as an answer to {"class":"PAGE"}
//   KEEPER   the keeper's own state, whatever the receiver does: its port
//            (open, absent, held, not allowed, silent, lost; since when;
//            why), its samples, chrony's socket; sent to each watcher as it
//            connects and again at each change
//   ERROR    what was wrong with a watcher's request
//
// Members without a value are null, never left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/health_record.h"

namespace quastro {

constexpr int kWatchProtoMajor = 1;
constexpr int kWatchProtoMinor = 0;

std::string VersionObject(std::string_view release);
std::string ErrorObject(std::string_view message);

enum class TimeVerdict { kAccepted, kRefused, kSilent };

struct TimeReport {
  std::optional<std::chrono::sys_seconds> time;  // the code's instant (UTC)
  TimeVerdict verdict = TimeVerdict::kSilent;
  std::optional<std::string> why;  // a short text for a refused code
  std::optional<double> offset;    // seconds, true time less the system clock
  std::string code;                // the line as received
};
std::string TimeObject(const TimeReport& report);

// The health record's view for the stream: the record's members, without
// chrony's offset, the operation status and GPS-UTC; a time not known
// (the epoch) and a state "" are null, the holdover in whole seconds.
std::string HealthObject(const ReceiverHealth& health);

// The keeper's own state. `port` is one of "starting", "open", "absent",
// "held", "not_allowed", "unusable", "silent", "lost"; `chrony` one of
// "listening", "missing", "not_allowed", none while not known.
struct KeeperSnapshot {
  std::string device;                     // the receiver's device path
  std::string port;
  std::optional<double> sinceS;           // how long the port has been so, s
  std::optional<std::string> why;         // the port's state in words
  std::optional<std::int64_t> holderPid;  // who holds the port, when known
  std::optional<double> sampleAgeS;       // since the last sample chrony took, s
  std::int64_t samplesSent = 0;           // since start
  std::int64_t samplesRefused = 0;        // since start, not taken by chrony's socket
  std::int64_t codesRefused = 0;          // since start, refused by the acceptance rules
  std::optional<std::string> chrony;
  std::string chronySocket;
  std::optional<std::string> chronyWhy;   // why the socket takes nothing
};
std::string KeeperObject(const KeeperSnapshot& keeper);

// `ageS`: how old the page is, in seconds.
std::string PageObject(std::optional<std::chrono::sys_seconds> time, std::optional<double> ageS,
                       const std::vector<std::string>& rows);

// A watcher's request: {"class":"PAGE"} (other members are ignored). The
// answer to anything else is an ERROR with `error`.
struct WatchRequest {
  bool page = false;
  std::string error;  // "" for a request understood
};
WatchRequest ReadWatchRequest(std::string_view line);

}  // namespace quastro
