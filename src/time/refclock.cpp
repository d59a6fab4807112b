// SPDX-License-Identifier: BSD-2-Clause
#include "time/refclock.h"

#include <memory>
#include <vector>

#include "base/screens.h"
#include "base/text.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "link/health.h"
#include "link/port_open.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"
#include "link/status_page.h"
#include "link/zone_guard.h"
#include "time/clock_setting.h"
#include "time/feed_summary.h"
#include "time/health_schedule.h"
#include "time/output_validity.h"
#include "time/port_retry.h"
#include "time/sample_sinks.h"
#include "time/time_code_forms.h"
#include "time/time_code_pump.h"

namespace quastro {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// NTP's leap indicator, as chrony's SOCK sample and the SHM record carry
// it: 1 a second to be inserted, 2 one to be deleted.
int NtpLeap(const std::optional<CodeFlags>& flags) {
  if (!flags) return 0;
  if (flags->leap == '+') return 1;
  if (flags->leap == '-') return 2;
  return 0;
}

// The sample of an accepted code, as every sink takes it.
FeedSample FeedSampleOf(const PumpedLine& line) {
  const SockSample cut = SampleOf(line.onLine.real, line.instant);
  FeedSample sample;
  sample.systemTime = cut.systemTime;
  sample.trueTime = line.instant.time_since_epoch();
  sample.offset = cut.offset;
  sample.leap = NtpLeap(line.flags);
  return sample;
}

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
  Feeder(Session& session, const FeedOptions& options, KeeperReports* reports)
      : session_(session),
        options_(options),
        platform_(session.platform),
        reports_(reports),
        retry_(DevicePath(session, session.comPort)),
        summary_(session.platform.now()),
        rounds_(options.healthEvery),
        pages_(session.platform.now()) {
    const SinkSay say = [this](const std::string& text) { RefClockSay(session_, text); };
    if (!options.chronySocket.empty()) {
      sinks_.push_back(MakeSockSink(platform_.sockets(), options.chronySocket, say));
      sockSink_ = sinks_.back().get();
    }
    if (options.shmUnit)
      sinks_.push_back(MakeShmSink(platform_.sharedMemory(), *options.shmUnit, say));
  }

  // Runs until Esc (kEscPressed), a zone the receiver keeps (kFailed) or a
  // termination request (kTerminated).
  Outcome run() {
    state_.portSince = platform_.now();
    lookForChrony();
    for (;;) {
      if (!platform_.serial().serialIsOpen()) {
        const Step opened = openPort();
        if (opened == Step::kLeave) return ended_;
        if (opened == Step::kSilent) continue;
      }
      const Step set = setUp();
      if (set == Step::kLeave) return ended_;
      if (set == Step::kSilent) {
        if (silence() == Step::kLeave) return ended_;
        continue;
      }
      if (!validity_.valid() && !rounds_.answers()) {
        if (WaitUntil(platform_, pages_.nextCheck(), 0).terminated) return Outcome::kTerminated;
        continue;
      }
      if (feedCodes() == Step::kLeave) return ended_;
    }
  }

 private:
  enum class Step { kGoOn, kSilent, kLeave };
  // The feed ends, `why` (ended_).
  Step leave(Outcome why) {
    ended_ = why;
    return Step::kLeave;
  }

  // Opens the receiver's port and asks for the receiver. A port that cannot
  // be opened is said once, with why (said again when the reason changes),
  // and tried again after a pause that doubles up to kOpenBackOffMost.
  Step openPort() {
    if (OpenReceiverChannel(session_, session_.comPort, session_.baudRate).failed()) {
      const PortTrouble trouble = TroubleOf(session_.openProblems, session_.comPort);
      lookForChrony();
      setPort(trouble.state, trouble.why, trouble.holder);
      const PortRetry::Next next = retry_.unopened(trouble.why);
      say(next.said);
      if (WaitUntil(platform_, platform_.now() + next.pause, 0).terminated)
        return leave(Outcome::kTerminated);
      summaryIfDue();
      return Step::kSilent;
    }
    say(retry_.opened());
    setPort(PortState::kOpen, "");
    if (!session_.portNote.empty()) RefClockSay(session_, session_.portNote);
    const Outcome identified = IdentifyReceiver(session_);
    return Stops(identified) ? leave(identified) : Step::kGoOn;
  }

  // Brings the receiver to its prompt, its zone to zero, reads its status
  // page when a receiver without health queries is due to have its
  // validity read from it and, unless that says the outputs are not valid,
  // switches its time code on. A receiver that answers its health queries
  // has its page read between codes (readPageBetweenCodes).
  Step setUp() {
    const Outcome prompt = SynchroniseWithPrompt(session_);
    if (Stops(prompt)) return leave(prompt);
    if (prompt != Outcome::kDone) return Step::kSilent;
    say(retry_.answers());
    setPort(PortState::kOpen, "");

    if (!zone_) {
      // The receiver's own zone, given back on every way out.
      zone_.emplace(session_);
      const ZoneAtZero::Taken taken = zone_->taken();
      if (taken != ZoneAtZero::Taken::kAtZero) {
        if (taken == ZoneAtZero::Taken::kMalformed) RefClockSay(session_, MalformedZoneLine(zone_->saved()));
        zone_.reset();
        if (taken == ZoneAtZero::Taken::kEscPressed) return leave(Outcome::kEscPressed);
        if (taken == ZoneAtZero::Taken::kTerminated) return leave(Outcome::kTerminated);
        return Step::kSilent;
      }
    } else {
      zone_->zeroAgain();
    }

    if (pages_.checkDue(platform_.now())) {
      const Step checked = checkOutputs();
      if (checked != Step::kGoOn) return checked;
    }
    // A receiver that answers its health queries says when its outputs are
    // valid with them: the time code runs meanwhile, its samples held back.
    if (!validity_.valid() && !rounds_.answers()) return Step::kGoOn;

    std::string zone;
    switch (ReadZoneBack(session_, zone)) {
      case ZoneReadBack::kZero:
        StartTimeCode(session_);
        return Step::kGoOn;
      case ZoneReadBack::kEscPressed:
        return leave(Outcome::kEscPressed);
      case ZoneReadBack::kTerminated:
        return leave(Outcome::kTerminated);
      case ZoneReadBack::kKept:
        RefClockSay(session_,
                    std::string(kZoneKeptMessage) + " (" + zone + "): its time code is not UTC");
        return leave(Outcome::kFailed);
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
    if (Stops(read)) return leave(read);
    if (read != Outcome::kDone) return Step::kSilent;
    pages_.noCheck();
    tookPage(page);
    if (!rounds_.answers()) pages_.checkAgain(platform_.now(), validity_.valid());
    return Step::kGoOn;
  }

  // Whether the status page is to be read in this pause between two codes.
  bool pageNow() const {
    return pages_.betweenCodes(platform_.now(), rounds_.asking(), fedOnce_,
                               validity_.known() && !validity_.valid(), validity_.wantsPage());
  }

  // Reads the status page between two codes, the time code running: the
  // codes that come among its rows are no rows, and the row of codes a
  // second apart starts again after it, as after any second missed. A page
  // that does not come is asked again kPageRetry later.
  Step readPageBetweenCodes() {
    StatusRows page;
    const Outcome read = ReadStatusPage(session_, page);
    if (Stops(read)) return leave(read);
    if (read != Outcome::kDone) {
      pages_.failed(platform_.now());
      say(validity_.pageFailed());
      return Step::kGoOn;
    }
    tookPage(WithoutCodes(page));
    return Step::kGoOn;
  }

  // A page read: to the reports, and to the outputs' validity.
  void tookPage(const StatusRows& page) {
    pages_.read();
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
      if (pages_.checkDue(platform_.now())) return Step::kGoOn;
      const PumpedLine line = pump.next();
      std::optional<double> offset;
      switch (line.verdict) {
        case Verdict::kEscPressed:
          return leave(Outcome::kEscPressed);
        case Verdict::kTerminated:
          return leave(Outcome::kTerminated);
        case Verdict::kSilent:
          if (reports_) reports_->timeCode(line, std::nullopt);
          return silence();
        case Verdict::kAccepted:
          offset = accepted(line);
          break;
        case Verdict::kRefused:
          refused(line);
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
      if (reports_ && reports_->pageWanted()) pages_.wanted();
      if (line.timeCode && line.codeStarted &&
          betweenCodes(line.codeStarted->mono + std::chrono::seconds(1), SecondSentIn(line)) ==
              Step::kLeave)
        return Step::kLeave;
    }
  }

  // A code the pump accepted: its sample to the sinks, unless the outputs
  // are not valid (held back). The offset sent, if one was.
  std::optional<double> accepted(const PumpedLine& line) {
    lastSecond_ = std::chrono::floor<std::chrono::seconds>(line.instant);
    say(validity_.codeAccepted(line.flags));
    if (line.reportedDay && !rolloverSaid_ && line.decoded.utcInstant) {
      RefClockSay(session_, RolloverNote(*line.reportedDay, std::chrono::floor<std::chrono::days>(
                                                                *line.decoded.utcInstant)));
      rolloverSaid_ = true;
    }
    fedOnce_ = true;
    if (!validity_.valid()) {
      summary_.heldBack();
      return std::nullopt;
    }
    const FeedSample sample = FeedSampleOf(line);
    send(sample);
    lastOffset_ = sample.offset;
    return sample.offset;
  }

  // A code the pump refused: counted, and a time not valid said.
  void refused(const PumpedLine& line) {
    if (line.why != Refusal::kNone) ++state_.codesRefused;
    summary_.refused(line.why);
    if (line.why == Refusal::kNotValid || line.why == Refusal::kNoGpsUtc)
      say(validity_.codeNotValid(line.flags, line.why == Refusal::kNoGpsUtc));
  }

  // Until the next code is due at `due`: the status page when it is to be
  // read, else the health queries of the round in progress that fit
  // (HealthRounds); the watchers meanwhile. Before the outputs' validity is
  // known the queries that decide it come alone; the first whole sample
  // waits for the first code fed (at most kFirstPageLatest), unless the
  // outputs are not valid. kLeave for Esc or a termination request while the page or
  // the health is read.
  Step betweenCodes(MonoTime due, std::optional<std::chrono::sys_seconds> second) {
    const MonoTime until = due - kHealthGuard;
    if (pageNow()) return readPageBetweenCodes();
    const bool wholeWanted = !validity_.known() || !validity_.valid() || fedOnce_ ||
                             pages_.firstLatestPassed(platform_.now());
    rounds_.mayBegin(validity_.known(), wholeWanted, second, lastSecond_);
    while (const std::optional<HealthQuery> query =
               rounds_.next(CharacterTime(session_), platform_.now(), until)) {
      const HealthAnswer answer = AskHealth(session_, *query, until, rounds_.record());
      if (answer == HealthAnswer::kTerminated) return leave(Outcome::kTerminated);
      rounds_.answered(answer);
    }
    if (std::optional<HealthRounds::Done> done = rounds_.done()) healthDone(done->health, done->whole);
    return Step::kGoOn;
  }

  // A health sample is complete: its validity, and the keeper's reports.
  // The validity queries alone say only that (a whole sample follows when
  // they do not: it decides whether the receiver answers at all).
  void healthDone(ReceiverHealth& health, bool whole) {
    if (whole && !health.answered()) {
      // A receiver without the queries: its page says what its outputs are
      // worth, every kValidityInterval as before.
      RefClockSay(session_, "receiver answers no health query: its status page is read every " +
                                std::to_string(kValidityInterval.count()) + " minutes instead");
      // Its page is read at once when it has not said the validity yet.
      if (!validity_.known())
        pages_.checkNow(platform_.now());
      else
        pages_.checkAgain(platform_.now(), validity_.valid());
      return;
    }
    if (health.gpsUtc) session_.gpsUtcSeconds = health.gpsUtc;
    say(validity_.health(health, whole));
    if (!whole) return;
    health.valid = validity_.valid();
    if (lastOffset_) health.chronyOffsetUs = OffsetMicroseconds(*lastOffset_);
    if (reports_) reports_->health(health);
  }

  // Hands the sample to every sink; it counts as sent when one took it.
  void send(const FeedSample& sample) {
    bool taken = false;
    for (const auto& sink : sinks_) taken = sink->take(sample) || taken;
    if (sockSink_) noteChrony(sockSink_->lastResult());
    if (taken) {
      summary_.sent();
      ++state_.samplesSent;
      state_.lastSample = platform_.now();
    } else {
      ++state_.samplesRefused;
    }
  }

  // The receiver said nothing: asked again after a pause that doubles, up
  // to kSilenceBackOffMost. A lost device is opened again by the platform
  // at its path meanwhile. kLeave after a termination request.
  Step silence() {
    summary_.silence();
    // A device that went away fails even a read of nothing.
    std::string none;
    if (platform_.serial().serialRead(0, none).kind == ErrorKind::kDeviceLost)
      setPort(PortState::kLost, "the device went away (opened again when it is back)");
    else
      setPort(PortState::kSilent, "the receiver does not answer");
    lookForChrony();
    const PortRetry::Next next = retry_.silent();
    say(next.said);
    if (WaitUntil(platform_, platform_.now() + next.pause, 0).terminated)
      return leave(Outcome::kTerminated);
    summaryIfDue();
    return Step::kGoOn;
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
    noteChrony(platform_.sockets().datagramReader(options_.chronySocket));
    tell();
  }
  void tell() {
    if (reports_) reports_->feed(state_);
  }
  void summaryIfDue() {
    if (!summary_.due(platform_.now())) return;
    std::string untaken;
    for (const auto& sink : sinks_) untaken += sink->untakenSummary();
    RefClockSay(session_, summary_.line(platform_.now(), untaken));
  }

  Session& session_;
  const FeedOptions options_;
  Platform& platform_;
  KeeperReports* reports_;
  // The parts: where the samples go (chrony's socket, the SHM unit, or
  // both), whether they may go, the port through its troubles, the hourly
  // summary, the health's rounds, when the page is read.
  std::vector<std::unique_ptr<SampleSink>> sinks_;
  SampleSink* sockSink_ = nullptr;  // chrony's socket among them, when fed
  OutputValidity validity_;
  PortRetry retry_;
  FeedSummary summary_;
  HealthRounds rounds_;
  PageSchedule pages_;
  std::optional<ZoneAtZero> zone_;  // the receiver's own zone, given back on every way out
  bool fedOnce_ = false;       // a code was accepted (sent, or held back)
  bool rolloverSaid_ = false;  // a corrected date was said (once only: it is the same each day)
  std::chrono::sys_seconds lastSecond_{};  // the last accepted second
  std::optional<double> lastOffset_;       // the last offset sent to chrony
  FeedState state_;
  Outcome ended_ = Outcome::kEscPressed;  // why the feed ended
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

Outcome FeedChrony(Session& session, const FeedOptions& options, KeeperReports* reports) {
  return Feeder(session, options, reports).run();
}

}  // namespace quastro
