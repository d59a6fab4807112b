// SPDX-License-Identifier: BSD-2-Clause
#include "time/refclock.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/channel.h"
#include "base/screens.h"
#include "base/text.h"
#include "base/zone_guard.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "link/status_page.h"
#include "time/clock_setting.h"
#include "time/time_code_run.h"

namespace quastro {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// The layout chrony reads.
struct WireSample {
  struct timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

// A line on standard error (on the screen when there is a terminal).
void Say(Program& program, const std::string& text) {
  ShowFailure(program.screen(), {"quastro refclock: " + text});
}

// Why the codes that came to their boundary gave no sample.
struct Refusals {
  long stalled = 0;      // the program was held up: the boundary was old
  long unconfirmed = 0;  // the boundary was not trusted, or the next code not the one due
  long badCodes = 0;     // a code out of range after a good row
  long beforeBuild = 0;  // a date before this program was built
  long total() const { return stalled + unconfirmed + badCodes + beforeBuild; }
};

class Feeder {
 public:
  explicit Feeder(Program& program)
      : program_(program),
        platform_(program.platform),
        device_(DevicePath(program, program.comPort)),
        nextSummary_(program.platform.now() + kSummaryInterval) {}

  [[noreturn]] void run() {
    for (;;) {
      if (!setUp()) {
        silence();
        continue;
      }
      if (!valid_) {
        WaitUntil(program_, nextCheck_, 0);
        continue;
      }
      feedCodes();
    }
  }

 private:
  // Brings the receiver to its prompt, its zone to zero, reads its status
  // page when that is due and, while its outputs are valid, switches its
  // time code on. False when the receiver did not answer.
  bool setUp() {
    SendLine(program_, ":ptim:tcod:cont 0");
    if (leaving(ReadReply(program_))) ExitProgram(program_);
    SendLine(program_, "*cls");
    const Outcome prompt = ReadUntil(
        program_, [](const std::string& r) { return Trim(r) == "scpi > *cls"; },
        PacedResend(program_, "*cls"));
    if (prompt == Outcome::kEscPressed) ExitProgram(program_);
    if (prompt != Outcome::kDone) return false;
    if (lost_) {
      Say(program_, "receiver at " + device_ + " answers again");
      lost_ = false;
    }
    backOff_ = std::chrono::seconds(1);

    if (!zone_) {
      // Read twice: a zone spoiled on the line could never be given back.
      const std::optional<std::string> saved = askZone();
      if (!saved || saved != askZone()) return false;
      // The receiver's own zone, given back on every way out.
      zone_.emplace(program_, *saved);
    } else {
      SendLine(program_, ":ptim:tzon 0, 0");
    }

    if (platform_.now() >= nextCheck_ && !checkOutputs()) return false;
    if (!valid_) return true;

    const std::optional<std::string> zone = askZone();
    if (!zone) return false;
    if (!IsZeroZone(*zone)) {
      Say(program_, std::string(kZoneKeptMessage) + " (" + *zone + "): its time code is not UTC");
      program_.exitStatus = 1;
      ExitProgram(program_);
    }
    SendLine(program_, ":ptim:tcod:cont 1");
    return true;
  }

  std::optional<std::string> askZone() {
    SendLine(program_, ":ptim:tzon?");
    const Outcome echoed = ReadUntil(
        program_, [](const std::string& r) { return r == "scpi > :ptim:tzon?"; }, [] {});
    if (echoed == Outcome::kEscPressed) ExitProgram(program_);
    if (echoed != Outcome::kDone) return std::nullopt;
    const Reply zone = ReadReply(program_);
    if (leaving(zone) || zone.timedOut()) return std::nullopt;
    return zone.line;
  }

  // Reads the synchronization row of the status page (the time code is off).
  // False when the page did not come whole.
  bool checkOutputs() {
    StatusPage page{};
    const Outcome read = ReadStatusPage(program_, page);
    if (read == Outcome::kEscPressed) ExitProgram(program_);
    if (read != Outcome::kDone) return false;
    const bool valid = OutputsValid(page).value_or(false);
    const std::string state = SynchronizationState(page);
    if (!valid && (valid_ || !checked_))
      Say(program_, "receiver's outputs are not valid (" +
                        (state.empty() ? std::string("no synchronization row") : state) +
                        "): no samples until they are");
    if (valid && !valid_ && checked_)
      Say(program_, "receiver's outputs are valid again (" + state + "): samples go on");
    valid_ = valid;
    checked_ = true;
    nextCheck_ = platform_.now() + (valid ? nanoseconds(kValidityInterval)
                                          : nanoseconds(kInvalidInterval));
    return true;
  }

  // The time code runs: one sample for every code the rules take, until the
  // receiver falls silent or the status page is due.
  void feedCodes() {
    using Next = TimeCodeRun::Next;
    TimeCodeRun run(0, platform_.now(), CharacterTime(program_));
    Next next = Next::kReadLine;
    for (;;) {
      summaryIfDue();
      if (platform_.now() >= nextCheck_) return;
      if (next != Next::kAwaitBoundary) {
        const Reply reply = ReadReply(program_);
        if (leaving(reply)) ExitProgram(program_);
        if (reply.timedOut()) return silence();
        next = run.line(reply.line, platform_.now(), reply.started);
        if (next == Next::kBadCode) {
          ++refusals_.badCodes;
          run = TimeCodeRun(0, platform_.now(), CharacterTime(program_));
          next = Next::kReadLine;
        }
        continue;
      }
      const MonoTime waitStart = platform_.now();
      const BoundaryResult wait = WaitForSecondBoundary(program_, true);
      if (wait.outcome == BoundaryWait::kTimedOut) return silence();
      if (wait.outcome == BoundaryWait::kOldLine) {
        ++refusals_.stalled;
        next = run.stalled(platform_.now());
        continue;
      }
      run.boundary(waitStart, wait.arrival, wait.started);
      const Reply confirming = ReadReply(program_);
      if (leaving(confirming)) ExitProgram(program_);
      if (confirming.timedOut()) return silence();
      next = run.line(confirming.line, platform_.now(), confirming.started);
      if (next != Next::kSetClock) {
        ++refusals_.unconfirmed;
        continue;
      }
      if (std::chrono::floor<std::chrono::days>(run.setInstant()) < BuildDay())
        ++refusals_.beforeBuild;
      else
        send(SampleOf(run.setStart().real, run.setInstant()));
      next = run.carryOn();
    }
  }

  void send(const SockSample& sample) {
    const std::string& path = program_.chronySocket;
    const int error = platform_.sendDatagram(path, EncodeSockSample(sample));
    if (error == 0) {
      ++sent_;
      if (chronyMissing_) Say(program_, "chrony listens at " + path + ": samples go on");
      chronyMissing_ = false;
      return;
    }
    ++unsent_;
    if (!chronyMissing_ && (error == EACCES || error == EPERM))
      Say(program_, "may not send to " + path + " (" + std::strerror(error) +
                        "): give this user write access to the socket (see the README, "
                        "Keeping time with chrony); trying again each second");
    else if (!chronyMissing_)
      Say(program_, "chrony does not listen at " + path + " (" + std::strerror(error) +
                        "): trying again each second");
    chronyMissing_ = true;
  }

  // The receiver said nothing: asked again after a pause that doubles, up
  // to kSilenceBackOffMost. A lost device is opened again by the platform
  // at its path meanwhile.
  void silence() {
    ++silences_;
    if (!lost_)
      Say(program_, "receiver at " + device_ + " is silent: asking again, at most every " +
                        std::to_string(kSilenceBackOffMost.count()) + " s");
    lost_ = true;
    WaitUntil(program_, platform_.now() + backOff_, 0);
    backOff_ = std::min<nanoseconds>(2 * backOff_, kSilenceBackOffMost);
    summaryIfDue();
  }

  void summaryIfDue() {
    if (platform_.now() < nextSummary_) return;
    nextSummary_ = platform_.now() + kSummaryInterval;
    std::string line = "last hour: " + std::to_string(sent_) + " samples sent";
    if (unsent_ > 0) line += ", " + std::to_string(unsent_) + " not taken (chrony missing)";
    line += ", " + std::to_string(refusals_.total()) + " codes refused (" +
            std::to_string(refusals_.stalled) + " held up, " +
            std::to_string(refusals_.unconfirmed) + " not confirmed, " +
            std::to_string(refusals_.badCodes) + " out of range, " +
            std::to_string(refusals_.beforeBuild) + " before the build date), " +
            std::to_string(silences_) + " silences";
    Say(program_, line);
    sent_ = unsent_ = silences_ = 0;
    refusals_ = {};
  }

  static bool leaving(const Reply& reply) { return reply.esc(); }

  Program& program_;
  Platform& platform_;
  std::string device_;
  std::optional<ZoneAtZero> zone_;
  bool valid_ = false;
  bool checked_ = false;
  MonoTime nextCheck_{MonoTime::min()};
  bool lost_ = false;
  bool chronyMissing_ = false;
  nanoseconds backOff_ = std::chrono::seconds(1);
  MonoTime nextSummary_;
  long sent_ = 0, unsent_ = 0, silences_ = 0;
  Refusals refusals_;
};

}  // namespace

SockSample SampleOf(RealTime systemTime, std::chrono::sys_seconds utc) {
  SockSample sample;
  sample.systemTime = std::chrono::floor<microseconds>(systemTime);
  sample.offset =
      std::chrono::duration<double>(nanoseconds(utc.time_since_epoch()) - sample.systemTime)
          .count();
  return sample;
}

std::string EncodeSockSample(const SockSample& sample) {
  WireSample wire{};
  const microseconds us = std::chrono::floor<microseconds>(sample.systemTime);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(us);
  wire.tv.tv_sec = static_cast<decltype(wire.tv.tv_sec)>(seconds.count());
  wire.tv.tv_usec = static_cast<decltype(wire.tv.tv_usec)>((us - seconds).count());
  wire.offset = sample.offset;
  wire.pulse = sample.pulse;
  wire.leap = sample.leap;
  wire.magic = sample.magic;
  return std::string(reinterpret_cast<const char*>(&wire), sizeof wire);
}

std::optional<SockSample> DecodeSockSample(std::string_view bytes) {
  WireSample wire{};
  if (bytes.size() != sizeof wire) return std::nullopt;
  std::memcpy(&wire, bytes.data(), sizeof wire);
  SockSample sample;
  sample.systemTime = std::chrono::seconds(wire.tv.tv_sec) + microseconds(wire.tv.tv_usec);
  sample.offset = wire.offset;
  sample.pulse = wire.pulse;
  sample.leap = wire.leap;
  sample.magic = wire.magic;
  return sample;
}

void RefClock(Program& program) {
  program.exitStatus = 1;
  EndOnRefusedPortAndRate(program);
  Say(program, "receiver at " + DevicePath(program, program.comPort) + ", " +
                   std::to_string(program.baudRate) + " BPS; samples to " +
                   program.chronySocket);
  if (OpenReceiverPort(program, program.comPort, program.baudRate) == Outcome::kEscPressed)
    ExitProgram(program);
  if (!program.portNote.empty()) Say(program, program.portNote);
  program.exitStatus = 0;
  Feeder(program).run();
}

}  // namespace quastro
