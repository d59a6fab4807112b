// SPDX-License-Identifier: BSD-2-Clause
#include "time/refclock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/screens.h"
#include "base/text.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "link/health.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "link/status_page.h"
#include "link/zone_guard.h"
#include "time/clock_setting.h"
#include "time/time_code_pump.h"

namespace quastro {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;


// Why the codes that came to their boundary gave no sample.
struct Refusals {
  long stalled = 0;      // the program was held up: the boundary was old
  long unconfirmed = 0;  // the boundary was not trusted, or the next code not the one due
  long badCodes = 0;     // out of range, naming no real instant, or broken (checksum)
  long outOfReach = 0;   // a date beyond one rollover period from the build date
  long notValid = 0;     // the receiver said its time was not valid, or gave no GPS-UTC offset
  long total() const { return stalled + unconfirmed + badCodes + outOfReach + notValid; }
};

// chrony's leap field: 1 a second to be inserted, 2 one to be deleted.
int SockLeap(const std::optional<CodeFlags>& flags) {
  if (!flags) return 0;
  if (flags->leap == '+') return 1;
  if (flags->leap == '-') return 2;
  return 0;
}

// What a validity line says of the receiver's health: "locked, FFOM 0".
std::string HealthState(const ReceiverHealth& health) {
  std::string text = health.state().empty() ? std::string("state not known") : health.state();
  if (health.ffom) text += ", FFOM " + std::to_string(*health.ffom);
  return text;
}

class Feeder {
 public:
  Feeder(Session& session, KeeperReports* reports)
      : session_(session),
        platform_(session.platform),
        reports_(reports),
        device_(DevicePath(session, session.comPort)),
        nextSummary_(session.platform.now() + kSummaryInterval) {}

  // Runs until Esc (0) or a zone the receiver keeps (1); returns that status.
  int run() {
    for (;;) {
      if (!platform_.serialIsOpen()) {
        const Step opened = openPort();
        if (opened == Step::kLeave) return status_;
        if (opened == Step::kSilent) continue;
      }
      const Step set = setUp();
      if (set == Step::kLeave) return status_;
      if (set == Step::kSilent) {
        silence();
        continue;
      }
      if (!valid_ && !healthAnswers_) {
        WaitUntil(session_.program, nextCheck_, 0);
        continue;
      }
      if (feedCodes() == Step::kLeave) return status_;
    }
  }

 private:
  enum class Step { kGoOn, kSilent, kLeave };

  // Opens the receiver's port and asks for the receiver. A port that cannot
  // be opened is said once, with why (said again when the reason changes),
  // and tried again after a pause that doubles up to kOpenBackOffMost.
  Step openPort() {
    if (OpenReceiverChannel(session_, session_.comPort, session_.baudRate) != 0) {
      std::string why = "cannot be opened";
      for (const PortOpenProblem& p : session_.openProblems)
        if (p.port == session_.comPort) why = PortProblemReason(p);
      if (why != unopened_)
        RefClockSay(session_, "receiver's port " + device_ + ": " + why +
                                  ": trying again, at most every " +
                                  std::to_string(kOpenBackOffMost.count()) + " s");
      unopened_ = why;
      WaitUntil(session_.program, platform_.now() + openBackOff_, 0);
      openBackOff_ = std::min<nanoseconds>(2 * openBackOff_, kOpenBackOffMost);
      summaryIfDue();
      return Step::kSilent;
    }
    if (!unopened_.empty()) RefClockSay(session_, "receiver's port " + device_ + " is open");
    unopened_.clear();
    openBackOff_ = std::chrono::seconds(1);
    if (!session_.portNote.empty()) RefClockSay(session_, session_.portNote);
    return IdentifyReceiver(session_) == Outcome::kEscPressed ? Step::kLeave : Step::kGoOn;
  }

  // Brings the receiver to its prompt, its zone to zero, reads its status
  // page when that is due and, while its outputs are valid, switches its
  // time code on.
  Step setUp() {
    const Outcome prompt = SynchroniseWithPrompt(session_);
    if (prompt == Outcome::kEscPressed) return Step::kLeave;
    if (prompt != Outcome::kDone) return Step::kSilent;
    if (lost_) {
      RefClockSay(session_, "receiver at " + device_ + " answers again");
      lost_ = false;
    }
    backOff_ = std::chrono::seconds(1);

    if (!zone_) {
      // The receiver's own zone, given back on every way out.
      zone_.emplace(session_);
      const ZoneAtZero::Taken taken = zone_->taken();
      if (taken != ZoneAtZero::Taken::kAtZero) {
        if (taken == ZoneAtZero::Taken::kMalformed) RefClockSay(session_, MalformedZoneLine(zone_->saved()));
        zone_.reset();
        return taken == ZoneAtZero::Taken::kEscPressed ? Step::kLeave : Step::kSilent;
      }
    } else {
      zone_->zeroAgain();
    }

    if (platform_.now() >= nextCheck_ || pageDue_) {
      const Step checked = checkOutputs();
      if (checked != Step::kGoOn) return checked;
    }
    // A receiver that answers its health queries says when its outputs are
    // valid with them: the time code runs meanwhile, its samples held back.
    if (!valid_ && !healthAnswers_) return Step::kGoOn;

    std::string zone;
    switch (ReadZoneBack(session_, zone)) {
      case ZoneReadBack::kZero:
        StartTimeCode(session_);
        return Step::kGoOn;
      case ZoneReadBack::kEscPressed:
        return Step::kLeave;
      case ZoneReadBack::kKept:
        RefClockSay(session_,
                    std::string(kZoneKeptMessage) + " (" + zone + "): its time code is not UTC");
        status_ = 1;
        return Step::kLeave;
      case ZoneReadBack::kMalformed:  // a spoiled reply: asked again
      case ZoneReadBack::kSilent:
        break;
    }
    return Step::kSilent;
  }

  // Reads the status page (the time code is off): its synchronization row
  // says whether the outputs are valid until the health does.
  Step checkOutputs() {
    pageDue_ = false;
    StatusPage page{};
    const Outcome read = ReadStatusPage(session_, page);
    if (read == Outcome::kEscPressed) return Step::kLeave;
    if (read != Outcome::kDone) return Step::kSilent;
    if (reports_) reports_->page(page, lastSecond_);
    nextCheck_ = MonoTime::max();
    if (checked_ && healthAnswers_) return Step::kGoOn;
    const bool valid = OutputsValid(page).value_or(false);
    const std::string state = SynchronizationState(page);
    sayValidity(valid, state.empty() ? std::string("no synchronization row") : state);
    checked_ = true;
    if (!healthAnswers_)
      nextCheck_ = platform_.now() + (valid ? nanoseconds(kValidityInterval)
                                            : nanoseconds(kInvalidInterval));
    return Step::kGoOn;
  }

  // The outputs' validity as the page or the health says it: a change is said.
  void sayValidity(bool valid, const std::string& state) {
    if (!valid && (valid_ || !checked_))
      RefClockSay(session_, "receiver's outputs are not valid (" + state +
                                "): no samples until they are");
    if (valid && !valid_ && checked_)
      RefClockSay(session_, "receiver's outputs are valid again (" + state + "): samples go on");
    valid_ = valid;
  }

  // The time code runs: one sample for every second the pump accepts, until
  // the receiver falls silent or the status page is due. Between two codes
  // the health queries that fit, and the watchers.
  Step feedCodes() {
    TimeCodePump pump(session_, 0, TimeCodePump::Rule::kFeed);
    for (;;) {
      summaryIfDue();
      if (platform_.now() >= nextCheck_ || pageDue_) return Step::kGoOn;
      const PumpedLine line = pump.next();
      std::optional<double> offset;
      switch (line.verdict) {
        case Verdict::kEscPressed:
          return Step::kLeave;
        case Verdict::kSilent:
          if (reports_) reports_->timeCode(line, std::nullopt);
          silence();
          return Step::kGoOn;
        case Verdict::kAccepted: {
          lastSecond_ = std::chrono::floor<std::chrono::seconds>(line.instant);
          timeValid(line);
          if (line.reportedDay && !rolloverSaid_ && line.decoded.utcInstant) {
            RefClockSay(session_, RolloverNote(*line.reportedDay,
                                               std::chrono::floor<std::chrono::days>(
                                                   *line.decoded.utcInstant)));
            rolloverSaid_ = true;
          }
          if (!valid_) {
            ++heldBackSamples_;
            break;
          }
          SockSample sample = SampleOf(line.onLine.real, line.instant);
          sample.leap = SockLeap(line.flags);
          send(sample);
          offset = sample.offset;
          lastOffset_ = sample.offset;
          break;
        }
        case Verdict::kRefused:
          count(line.why);
          if (line.why == Refusal::kNotValid || line.why == Refusal::kNoGpsUtc) timeNotValid(line);
          if (line.why == Refusal::kOutOfRange) pump.restart();
          break;
        case Verdict::kCounted:
          break;
      }
      // The receiver's second, for what is reported between the codes.
      if (line.verdict != Verdict::kAccepted && line.timeCode && line.decoded.utcInstant)
        lastSecond_ = *line.decoded.utcInstant;
      if (reports_ && line.timeCode) reports_->timeCode(line, offset);
      if (line.timeCode && line.codeStarted) betweenCodes(line.codeStarted->mono + std::chrono::seconds(1));
      if (reports_ && reports_->pageWanted()) pageDue_ = true;
    }
  }

  // Until the next code is due at `due`: the health queries of the sample
  // in progress that fit, then the watchers.
  void betweenCodes(MonoTime due) {
    const MonoTime until = due - kHealthGuard;
    if (healthAnswers_ && !round_ && platform_.now() >= nextHealth_) {
      round_.emplace();
      roundSecond_ = lastSecond_;
      nextQuery_ = 0;
      nextHealth_ = platform_.now() + session_.program.healthEvery;
    }
    const std::span<const HealthQuery> queries = HealthQueries();
    while (round_ && nextQuery_ < queries.size()) {
      const HealthQuery query = queries[nextQuery_];
      const nanoseconds cost =
          CharacterTime(session_) *
              static_cast<long long>(QueryText(query).size() + 2 + kHealthReplyMost) +
          std::chrono::milliseconds(10);
      if (platform_.now() + cost > until) break;
      AskHealth(session_, query, until, *round_);
      ++nextQuery_;
    }
    if (round_ && nextQuery_ == queries.size()) healthDone();
    if (reports_ && platform_.now() < until) reports_->spare(until);
  }

  // A health sample is complete: its validity, and the keeper's reports.
  void healthDone() {
    const ReceiverHealth health = *round_;
    round_.reset();
    if (!health.answered()) {
      // A receiver without the queries: its page says what its outputs are
      // worth, every kValidityInterval as before.
      healthAnswers_ = false;
      RefClockSay(session_, "receiver answers no health query: its status page is read every " +
                                std::to_string(kValidityInterval.count()) + " minutes instead");
      nextCheck_ = platform_.now() + (valid_ ? nanoseconds(kValidityInterval)
                                             : nanoseconds(kInvalidInterval));
      return;
    }
    if (health.gpsUtc) session_.gpsUtcSeconds = health.gpsUtc;
    if (health.ffom) sayValidity(health.valid(), HealthState(health));
    if (reports_) reports_->health(health, roundSecond_, valid_, lastOffset_);
  }

  void count(Refusal why) {
    switch (why) {
      case Refusal::kHeldUp:
        ++refusals_.stalled;
        break;
      case Refusal::kUnconfirmed:
        ++refusals_.unconfirmed;
        break;
      case Refusal::kOutOfRange:
      case Refusal::kNotReal:
      case Refusal::kChecksum:
        ++refusals_.badCodes;
        break;
      case Refusal::kDateOutOfReach:
        ++refusals_.outOfReach;
        break;
      case Refusal::kNotValid:
      case Refusal::kNoGpsUtc:
        ++refusals_.notValid;
        break;
      case Refusal::kNone:
        break;
    }
  }

  // Samples are held back while the receiver's time code says its time is
  // not valid: said once, and again when it is.
  void timeNotValid(const PumpedLine& line) {
    if (heldBack_) return;
    heldBack_ = true;
    const std::string why =
        line.why == Refusal::kNotValid && line.flags
            ? NotValidReason(*line.flags)
            : std::string("the receiver gives no GPS-UTC offset yet for its GPS time code");
    RefClockSay(session_, why + ": no samples until it is");
  }
  void timeValid(const PumpedLine& line) {
    if (!heldBack_) return;
    heldBack_ = false;
    std::string flags = line.flags ? " (" + FlagsLine(*line.flags) + ")" : "";
    RefClockSay(session_, "the receiver's time is valid again" + flags + ": samples go on");
  }

  // chrony's socket. A sample it does not take is counted; that nobody
  // listens there is said once, at once, with why, and that the socket is
  // back once, at the first sample it takes again. chronyd makes the socket
  // anew at each start, root's and 0755, and its group is given again a
  // moment later (the package's drop-in for chrony.service): a socket that
  // refuses this user is said only once it has refused kDeniedPatience
  // samples in a row. Every sample is tried: a socket back takes the next.
  void send(const SockSample& sample) {
    const std::string& path = session_.program.chronySocket;
    const PlatformError error = platform_.sendDatagram(path, EncodeSockSample(sample));
    if (!error.failed()) {
      ++sent_;
      if (chronyLossSaid_) RefClockSay(session_, "chrony listens at " + path + ": samples go on");
      chronyLossSaid_ = deniedSaid_ = false;
      deniedInARow_ = 0;
      return;
    }
    ++unsent_;
    if (error.kind == ErrorKind::kPermissionDenied) {
      if (++deniedInARow_ < kDeniedPatience || deniedSaid_) return;
      RefClockSay(session_, "may not send to " + path + " (" + error.text +
                        "): give this user write access to the socket (see the README, "
                        "Keeping time with chrony); trying again each second");
      chronyLossSaid_ = deniedSaid_ = true;
      return;
    }
    deniedInARow_ = 0;
    if (chronyLossSaid_) return;
    RefClockSay(session_, "chrony does not listen at " + path + " (" + error.text +
                      "): trying again each second");
    chronyLossSaid_ = true;
  }

  // The receiver said nothing: asked again after a pause that doubles, up
  // to kSilenceBackOffMost. A lost device is opened again by the platform
  // at its path meanwhile.
  void silence() {
    ++silences_;
    if (!lost_)
      RefClockSay(session_, "receiver at " + device_ + " is silent: asking again, at most every " +
                        std::to_string(kSilenceBackOffMost.count()) + " s");
    lost_ = true;
    WaitUntil(session_.program, platform_.now() + backOff_, 0);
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
            std::to_string(refusals_.outOfReach) + " dated out of reach, " +
            std::to_string(refusals_.notValid) + " not valid), " +
            std::to_string(silences_) + " silences";
    if (heldBackSamples_ > 0)
      line += ", " + std::to_string(heldBackSamples_) + " held back (outputs not valid)";
    RefClockSay(session_, line);
    sent_ = unsent_ = silences_ = heldBackSamples_ = 0;
    refusals_ = {};
  }

  Session& session_;
  Platform& platform_;
  KeeperReports* reports_;
  std::string device_;
  std::optional<ZoneAtZero> zone_;
  bool valid_ = false;
  bool checked_ = false;
  MonoTime nextCheck_{MonoTime::min()};
  bool lost_ = false;
  bool chronyLossSaid_ = false;  // samples stopped reaching chrony: said
  bool deniedSaid_ = false;      // its socket refuses this user: said
  int deniedInARow_ = 0;        // samples the socket refused in a row
  bool heldBack_ = false;      // the receiver's time is not valid
  bool rolloverSaid_ = false;  // a corrected date was said
  nanoseconds backOff_ = std::chrono::seconds(1);
  // Why the port could not be opened, as last said; "" while it is open.
  std::string unopened_;
  nanoseconds openBackOff_ = std::chrono::seconds(1);
  MonoTime nextSummary_;
  // The health: whether the receiver answers its queries (until a sample
  // finds it does not), the sample in progress and its next query.
  bool healthAnswers_ = true;
  std::optional<ReceiverHealth> round_;
  std::size_t nextQuery_ = 0;
  MonoTime nextHealth_{MonoTime::min()};
  std::chrono::sys_seconds lastSecond_{};   // the last accepted second
  std::chrono::sys_seconds roundSecond_{};  // the second the sample began
  std::optional<double> lastOffset_;        // the last offset sent to chrony
  bool pageDue_ = false;                    // a watcher asked for a fresh page
  long sent_ = 0, unsent_ = 0, silences_ = 0, heldBackSamples_ = 0;
  Refusals refusals_;
  int status_ = 0;
};

}  // namespace

SockSample SampleOf(RealTime systemTime, std::chrono::sys_time<nanoseconds> utc) {
  SockSample sample;
  sample.systemTime = std::chrono::floor<microseconds>(systemTime);
  sample.offset =
      std::chrono::duration<double>(utc.time_since_epoch() - sample.systemTime).count();
  return sample;
}

void RefClockSay(Session& session, const std::string& text) {
  ShowFailure(session.screen(), {"quastro refclock: " + text});
}

int FeedChrony(Session& session, KeeperReports* reports) { return Feeder(session, reports).run(); }

}  // namespace quastro
