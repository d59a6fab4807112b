// SPDX-License-Identifier: BSD-2-Clause
#include "time/refclock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "base/screens.h"
#include "base/text.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "base/told.h"
#include "link/health.h"
#include "time/health_schedule.h"
#include "time/output_validity.h"
#include "link/port_open.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"
#include "link/status_page.h"
#include "link/zone_guard.h"
#include "time/clock_setting.h"
#include "time/sample_sinks.h"
#include "time/time_code_forms.h"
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

// NTP's leap indicator, as chrony's SOCK sample and the SHM record carry
// it: 1 a second to be inserted, 2 one to be deleted.
int NtpLeap(const std::optional<CodeFlags>& flags) {
  if (!flags) return 0;
  if (flags->leap == '+') return 1;
  if (flags->leap == '-') return 2;
  return 0;
}

// The queries whose replies decide whether the outputs are valid
// (ReceiverHealth::saysValid): asked alone between the first codes, before the
// first sample.
constexpr HealthQuery kValidityQueries[] = {HealthQuery::kOperation, HealthQuery::kFfom};


// A status page that did not come whole between codes is asked again this much later.
constexpr std::chrono::seconds kPageRetry{20};

// A page read while the time code runs, without the codes that came among
// its rows and the prompt a code leaves at the head of the row after it.
StatusRows WithoutCodes(const StatusRows& rows) {
  StatusRows kept;
  for (const std::string& row : rows) {
    const RecognisedCode code = RecogniseTimeCode(row);
    if (code.form != CodeForm::kNone && code.wellFormed) continue;
    kept.emplace_back(words::WithoutPrompts(row));
  }
  return kept;
}

class Feeder {
 public:
  Feeder(Session& session, KeeperReports* reports)
      : session_(session),
        platform_(session.platform),
        reports_(reports),
        device_(DevicePath(session, session.comPort)),
        nextSummary_(session.platform.now() + kSummaryInterval) {
    const SinkSay say = [this](const std::string& text) { RefClockSay(session_, text); };
    if (!session.program.chronySocket.empty()) {
      sinks_.push_back(MakeSockSink(platform_, session.program.chronySocket, say));
      sockSink_ = sinks_.back().get();
    }
    if (session.program.shmUnit) sinks_.push_back(MakeShmSink(platform_, *session.program.shmUnit, say));
  }

  // Runs until Esc (0) or a zone the receiver keeps (1); returns that status.
  int run() {
    state_.portSince = platform_.now();
    firstPageAt_ = platform_.now() + kFirstPageLatest;
    lookForChrony();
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
      if (!validity_.valid() && !healthAnswers_) {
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
      PortState state = PortState::kUnusable;
      std::string holder;
      for (const PortOpenProblem& p : session_.openProblems)
        if (p.port == session_.comPort) {
          why = PortProblemReason(p);
          state = StateOf(p.reason);
          if (state == PortState::kHeld && !p.detail.empty() &&
              p.detail.find_first_not_of("0123456789") == std::string::npos)
            holder = p.detail;
        }
      lookForChrony();
      setPort(state, why, holder);
      if (unopened_.says(why))
        RefClockSay(session_, "receiver's port " + device_ + ": " + why +
                                  ": trying again, at most every " +
                                  std::to_string(kOpenBackOffMost.count()) + " s");
      WaitUntil(session_.program, platform_.now() + openBackOff_, 0);
      openBackOff_ = std::min<nanoseconds>(2 * openBackOff_, kOpenBackOffMost);
      summaryIfDue();
      return Step::kSilent;
    }
    if (unopened_.over()) RefClockSay(session_, "receiver's port " + device_ + " is open");
    setPort(PortState::kOpen, "");
    openBackOff_ = std::chrono::seconds(1);
    if (!session_.portNote.empty()) RefClockSay(session_, session_.portNote);
    return IdentifyReceiver(session_) == Outcome::kEscPressed ? Step::kLeave : Step::kGoOn;
  }

  // Brings the receiver to its prompt, its zone to zero, reads its status
  // page when a receiver without health queries is due to have its
  // validity read from it and, unless that says the outputs are not valid,
  // switches its time code on. A receiver that answers its health queries
  // has its page read between codes (readPageBetweenCodes).
  Step setUp() {
    const Outcome prompt = SynchroniseWithPrompt(session_);
    if (prompt == Outcome::kEscPressed) return Step::kLeave;
    if (prompt != Outcome::kDone) return Step::kSilent;
    if (lost_) {
      RefClockSay(session_, "receiver at " + device_ + " answers again");
      lost_ = false;
    }
    setPort(PortState::kOpen, "");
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

    if (platform_.now() >= nextCheck_) {
      const Step checked = checkOutputs();
      if (checked != Step::kGoOn) return checked;
    }
    // A receiver that answers its health queries says when its outputs are
    // valid with them: the time code runs meanwhile, its samples held back.
    if (!validity_.valid() && !healthAnswers_) return Step::kGoOn;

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

  // Reads the status page of a receiver that answers no health query (the
  // time code is off): its synchronization row says whether the outputs
  // are valid.
  Step checkOutputs() {
    StatusRows page;
    const Outcome read = ReadStatusPage(session_, page);
    if (read == Outcome::kEscPressed) return Step::kLeave;
    if (read != Outcome::kDone) return Step::kSilent;
    nextCheck_ = MonoTime::max();
    tookPage(page);
    if (!healthAnswers_)
      nextCheck_ = platform_.now() + (validity_.valid() ? nanoseconds(kValidityInterval)
                                             : nanoseconds(kInvalidInterval));
    return Step::kGoOn;
  }

  // Whether the status page is to be read in this pause between two codes:
  // it is wanted (never read yet, or a watcher asks for it), and the first
  // sample is not kept waiting for it: the first code was fed (sent, or held
  // back), the outputs are not valid (no sample to lose), the health says
  // nothing of their validity, or kFirstPageLatest passed.
  bool pageNow() const {
    const MonoTime now = platform_.now();
    if (round_ || now < nextPageTry_ || (pageRead_ && !pageDue_)) return false;
    return fedOnce_ || (validity_.known() && !validity_.valid()) || validity_.wantsPage() ||
           now >= firstPageAt_;
  }

  // Reads the status page between two codes, the time code running: the
  // codes that come among its rows are no rows, and the row of codes a
  // second apart starts again after it, as after any second missed. A page
  // that does not come is asked again kPageRetry later.
  void readPageBetweenCodes() {
    StatusRows page;
    const Outcome read = ReadStatusPage(session_, page);
    if (read == Outcome::kEscPressed) {
      escPressed_ = true;
      return;
    }
    if (read != Outcome::kDone) {
      nextPageTry_ = platform_.now() + kPageRetry;
      say(validity_.pageFailed());
      return;
    }
    tookPage(WithoutCodes(page));
  }

  // A page read: to the reports, and to the outputs' validity.
  void tookPage(const StatusRows& page) {
    pageDue_ = false;
    pageRead_ = true;
    if (reports_) reports_->page(page, lastSecond_);
    say(validity_.page(page));
  }

  void say(const OutputValidity::Said& said) {
    if (said) RefClockSay(session_, *said);
  }

  // The time code runs: one sample for every second the pump accepts, until
  // the receiver falls silent or the status page is due. Between two codes
  // the health queries that fit, and the watchers.
  Step feedCodes() {
    TimeCodePump pump(session_, 0, TimeCodePump::Rule::kFeed);
    for (;;) {
      summaryIfDue();
      if (platform_.now() >= nextCheck_) return Step::kGoOn;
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
          say(validity_.codeAccepted(line.flags));
          if (line.reportedDay && !rolloverSaid_ && line.decoded.utcInstant) {
            RefClockSay(session_, RolloverNote(*line.reportedDay,
                                               std::chrono::floor<std::chrono::days>(
                                                   *line.decoded.utcInstant)));
            rolloverSaid_ = true;
          }
          fedOnce_ = true;
          if (!validity_.valid()) {
            ++heldBackSamples_;
            break;
          }
          const SockSample cut = SampleOf(line.onLine.real, line.instant);
          FeedSample sample;
          sample.systemTime = cut.systemTime;
          sample.trueTime = line.instant.time_since_epoch();
          sample.offset = cut.offset;
          sample.leap = NtpLeap(line.flags);
          send(sample);
          offset = sample.offset;
          lastOffset_ = sample.offset;
          break;
        }
        case Verdict::kRefused:
          count(line.why);
          if (line.why == Refusal::kNotValid || line.why == Refusal::kNoGpsUtc)
            say(validity_.codeNotValid(line.flags, line.why == Refusal::kNoGpsUtc));
          if (line.why == Refusal::kOutOfRange) pump.restart();
          break;
        case Verdict::kCounted:
          break;
      }
      // The receiver's second, for what is reported between the codes.
      if (line.verdict != Verdict::kAccepted && line.timeCode && line.decoded.utcInstant)
        lastSecond_ = *line.decoded.utcInstant;
      if (reports_ && line.timeCode) reports_->timeCode(line, offset);
      tell();
      if (reports_ && reports_->pageWanted()) pageDue_ = true;
      if (line.timeCode && line.codeStarted)
        betweenCodes(line.codeStarted->mono + std::chrono::seconds(1), SecondSentIn(line));
      if (escPressed_) return Step::kLeave;
    }
  }

  // Until the next code is due at `due`: the status page when it is to be
  // read, else the health queries of the sample in progress that fit; the
  // watchers meanwhile. Before the outputs' validity is known the queries
  // that decide it come alone; the first whole sample waits for the first
  // code fed (at most kFirstPageLatest), unless the outputs are not valid.
  //
  // A whole sample starts in a gap that lies in a receiver second on the
  // grid of --health-every (a multiple of it in UTC: 10 s samples on :00,
  // :10, ...) and is stamped with that second. Its 1PPS time interval is
  // asked first, in that gap; a round whose time interval is not read there
  // is dropped, a gap in the record, never moved to another second. The rest
  // of the round may spill over the following gaps; a grid second that comes
  // while a round is still asked (at 1200 Bd a round takes several) is left
  // out as well.
  void betweenCodes(MonoTime due, std::optional<std::chrono::sys_seconds> second) {
    const MonoTime until = due - kHealthGuard;
    if (pageNow()) {
      readPageBetweenCodes();
      return;
    }
    if (healthAnswers_ && !round_) {
      if (!validity_.known() && !validityAsked_) {
        startRound(kValidityQueries, lastSecond_);
      } else if ((!validity_.known() || !validity_.valid() || fedOnce_ ||
                  platform_.now() >= firstPageAt_) &&
                 second && OnGrid(*second)) {
        startRound(HealthQueries(), *second);
      }
    }
    const bool wholeRound = round_ && roundQueries_.size() == HealthQueries().size();
    const std::span<const HealthQuery> queries = roundQueries_;
    while (round_ && nextQuery_ < queries.size()) {
      const HealthQuery query = queries[nextQuery_];
      const bool fits = HealthQueryFits(query, CharacterTime(session_), platform_.now(), until);
      const bool timeInterval = wholeRound && nextQuery_ == 0;
      if (!fits && !timeInterval) break;
      // Not read in its second: a gap in the record. Until a whole round has
      // been answered a time interval without a reply does not drop it: that
      // round tells whether the receiver answers its queries at all.
      const bool read = fits && (AskHealth(session_, query, until, *round_) != HealthAnswer::kNone ||
                                 !timeInterval || !roundAnswered_);
      if (timeInterval && !read) {
        round_.reset();
        break;
      }
      ++nextQuery_;
    }
    if (round_ && nextQuery_ == queries.size()) healthDone();
  }

  // A second of the health grid: a multiple of --health-every in UTC.
  bool OnGrid(std::chrono::sys_seconds second) const {
    const long long every = std::max<long long>(session_.program.healthEvery.count(), 1);
    const long long count = second.time_since_epoch().count();
    return count % every == 0 && second != lastGridSecond_;
  }

  void startRound(std::span<const HealthQuery> queries, std::chrono::sys_seconds second) {
    round_.emplace();
    round_->time = second;
    roundQueries_ = queries;
    if (queries.size() == HealthQueries().size()) lastGridSecond_ = second;
    nextQuery_ = 0;
  }

  // A health sample is complete: its validity, and the keeper's reports.
  // The validity queries alone say only that (a whole sample follows when
  // they do not: it decides whether the receiver answers at all).
  void healthDone() {
    ReceiverHealth health = *round_;
    round_.reset();
    if (roundQueries_.size() != HealthQueries().size()) {
      validityAsked_ = true;
      if (health.gpsUtc) session_.gpsUtcSeconds = health.gpsUtc;
      say(validity_.health(health, false));
      return;
    }
    if (!health.answered()) {
      // A receiver without the queries: its page says what its outputs are
      // worth, every kValidityInterval as before.
      healthAnswers_ = false;
      RefClockSay(session_, "receiver answers no health query: its status page is read every " +
                                std::to_string(kValidityInterval.count()) + " minutes instead");
      // Its page is read at once when it has not said the validity yet.
      nextCheck_ = !validity_.known() ? platform_.now()
                   : platform_.now() + (validity_.valid() ? nanoseconds(kValidityInterval)
                                               : nanoseconds(kInvalidInterval));
      return;
    }
    roundAnswered_ = true;
    if (health.gpsUtc) session_.gpsUtcSeconds = health.gpsUtc;
    say(validity_.health(health, true));
    health.valid = validity_.valid();
    if (lastOffset_) health.chronyOffsetUs = OffsetMicroseconds(*lastOffset_);
    if (reports_) reports_->health(health);
  }

  void count(Refusal why) {
    if (why != Refusal::kNone) ++state_.codesRefused;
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

  // Hands the sample to every sink; it counts as sent when one took it.
  void send(const FeedSample& sample) {
    bool taken = false;
    for (const auto& sink : sinks_) taken = sink->take(sample) || taken;
    if (sockSink_) noteChrony(sockSink_->lastResult());
    if (taken) {
      ++sent_;
      ++state_.samplesSent;
      state_.lastSample = platform_.now();
    } else {
      ++state_.samplesRefused;
    }
  }

  // The receiver said nothing: asked again after a pause that doubles, up
  // to kSilenceBackOffMost. A lost device is opened again by the platform
  // at its path meanwhile.
  void silence() {
    ++silences_;
    // A device that went away fails even a read of nothing.
    std::string none;
    if (platform_.serialRead(0, none).kind == ErrorKind::kDeviceLost)
      setPort(PortState::kLost, "the device went away (opened again when it is back)");
    else
      setPort(PortState::kSilent, "the receiver does not answer");
    lookForChrony();
    if (!lost_)
      RefClockSay(session_, "receiver at " + device_ + " is silent: asking again, at most every " +
                        std::to_string(kSilenceBackOffMost.count()) + " s");
    lost_ = true;
    WaitUntil(session_.program, platform_.now() + backOff_, 0);
    backOff_ = std::min<nanoseconds>(2 * backOff_, kSilenceBackOffMost);
    summaryIfDue();
  }

  // The port is in `state` for `why`: a change is told at once, with the
  // instant it began.
  void setPort(PortState state, const std::string& why, const std::string& holder = "") {
    if (state != state_.port || why != state_.why || holder != state_.holder)
      state_.portSince = platform_.now();
    state_.port = state;
    state_.why = why;
    state_.holder = holder;
    tell();
  }
  // What a send, or a look, found of chrony's socket.
  void noteChrony(const PlatformError& error) {
    state_.chrony = !error.failed()                              ? ChronyState::kListening
                    : error.kind == ErrorKind::kPermissionDenied ? ChronyState::kNotAllowed
                                                                 : ChronyState::kMissing;
    state_.chronyWhy = error.failed() ? error.text : "";
  }
  // Looks whether chrony's socket would take a sample, without one: while
  // no samples go, watchers learn of it all the same.
  void lookForChrony() {
    if (!sockSink_) return;  // chrony's socket is not fed: its state stays not known
    noteChrony(platform_.datagramReader(session_.program.chronySocket));
    tell();
  }
  void tell() {
    if (reports_) reports_->feed(state_);
  }
  static PortState StateOf(OpenFailure reason) {
    switch (reason) {
      case OpenFailure::kNoSuchDevice: return PortState::kAbsent;
      case OpenFailure::kBusy:
      case OpenFailure::kLocked:
      case OpenFailure::kExclusiveLeft: return PortState::kHeld;
      case OpenFailure::kPermissionDenied: return PortState::kNotAllowed;
      default: return PortState::kUnusable;
    }
  }

  void summaryIfDue() {
    if (platform_.now() < nextSummary_) return;
    nextSummary_ = platform_.now() + kSummaryInterval;
    std::string line = "last hour: " + std::to_string(sent_) + " samples sent";
    for (const auto& sink : sinks_) line += sink->untakenSummary();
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
    sent_ = silences_ = heldBackSamples_ = 0;
    refusals_ = {};
  }

  Session& session_;
  Platform& platform_;
  KeeperReports* reports_;
  std::string device_;
  // Where the samples go: chrony's socket, the SHM unit, or both.
  std::vector<std::unique_ptr<SampleSink>> sinks_;
  SampleSink* sockSink_ = nullptr;  // chrony's socket among them, when fed
  std::optional<ZoneAtZero> zone_;
  // Whether the outputs may feed: the health, the page, the codes' flags.
  OutputValidity validity_;
  // When a receiver without health queries has its page read (time code off).
  MonoTime nextCheck_{MonoTime::max()};
  // The page between codes: when first, whether read yet, not before when.
  MonoTime firstPageAt_{MonoTime::max()};
  bool pageRead_ = false;
  MonoTime nextPageTry_{MonoTime::min()};
  bool fedOnce_ = false;     // a code was accepted (sent, or held back)
  bool escPressed_ = false;  // Esc while reading between codes
  bool lost_ = false;
  bool rolloverSaid_ = false;  // a corrected date was said
  nanoseconds backOff_ = std::chrono::seconds(1);
  // Why the port could not be opened, as last said; "" while it is open.
  Told unopened_;
  nanoseconds openBackOff_ = std::chrono::seconds(1);
  MonoTime nextSummary_;
  // The health: whether the receiver answers its queries (until a sample
  // finds it does not), the sample in progress and its next query.
  bool healthAnswers_ = true;
  std::optional<ReceiverHealth> round_;
  std::span<const HealthQuery> roundQueries_;  // of the sample in progress
  bool validityAsked_ = false;  // the validity queries were asked alone
  std::size_t nextQuery_ = 0;
  std::chrono::sys_seconds lastGridSecond_{};  // the grid second of the last whole round
  bool roundAnswered_ = false;                 // a whole round had answers
  std::chrono::sys_seconds lastSecond_{};   // the last accepted second
  std::optional<double> lastOffset_;        // the last offset sent to chrony
  bool pageDue_ = false;                    // a watcher asked for a fresh page
  long sent_ = 0, silences_ = 0, heldBackSamples_ = 0;
  Refusals refusals_;
  FeedState state_;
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
