// SPDX-License-Identifier: BSD-2-Clause
#include "app/keeper.h"

#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "link/channel.h"
#include "link/receiver_words.h"
#include "serve/metrics.h"
#include "serve/serve_path.h"

namespace quastro {

namespace {

// The group whose members may watch (the package makes it).
constexpr const char* kWatchGroup = "quastro";

// A counted line is reported under the refused verdict; timeCode() adds the reason "counted",
// which is how watchers can tell the two apart.
TimeVerdict VerdictOf(const PumpedLine& line) {
  if (line.verdict == Verdict::kAccepted) return TimeVerdict::kAccepted;
  if (line.verdict == Verdict::kRefused) return TimeVerdict::kRefused;
  if (line.verdict == Verdict::kSilent) return TimeVerdict::kSilent;
  return TimeVerdict::kRefused;  // counted: not (yet) a second to feed
}

const char* PortName(PortState port) {
  switch (port) {
    case PortState::kStarting: return "starting";
    case PortState::kOpen: return "open";
    case PortState::kAbsent: return "absent";
    case PortState::kHeld: return "held";
    case PortState::kNotAllowed: return "not_allowed";
    case PortState::kUnusable: return "unusable";
    case PortState::kSilent: return "silent";
    case PortState::kLost: break;
  }
  return "lost";
}

// An unknown state gives no name at all, so the snapshot's field stays unset.
std::optional<std::string> ChronyName(ChronyState chrony) {
  switch (chrony) {
    case ChronyState::kListening: return "listening";
    case ChronyState::kMissing: return "missing";
    case ChronyState::kNotAllowed: return "not_allowed";
    case ChronyState::kNotKnown: break;
  }
  return std::nullopt;
}

// Whole seconds, as the objects give ages.
double Seconds(MonoTime age) {
  // A negative age counts as zero, and halves round up: 2.5 s becomes 3.
  return std::round(std::chrono::duration<double>(std::max(age, MonoTime::zero())).count());
}

}  // namespace

// Ages are computed against `now` at each call, so a snapshot is right only for the moment it is
// taken. Fields whose source is empty are left as KeeperSnapshot sets them.
KeeperSnapshot SnapshotOf(const FeedState& state, MonoTime now, const std::string& device,
                          const std::string& chronySocket) {
  KeeperSnapshot k;
  k.device = device;
  k.port = PortName(state.port);
  k.sinceS = Seconds(now - state.portSince);
  if (!state.why.empty()) k.why = state.why;
  // strtoll does not throw: a holder text that does not begin with a number gives 0.
  if (!state.holder.empty()) k.holderPid = std::strtoll(state.holder.c_str(), nullptr, 10);
  if (state.lastSample) k.sampleAgeS = Seconds(now - *state.lastSample);
  k.samplesSent = state.samplesSent;
  k.samplesRefused = state.samplesRefused;
  k.codesRefused = state.codesRefused;
  k.chrony = ChronyName(state.chrony);
  k.chronySocket = chronySocket;
  if (!state.chronyWhy.empty()) k.chronyWhy = state.chronyWhy;
  return k;
}

// Sets up the watchers' socket and then the history. Trouble with either is said and the keeper
// carries on without it, since neither is needed for the feed.
Keeper::Keeper(Session& session, const RefClockOptions& options)
    : session_(session),
      options_(options),
      platform_(session.platform),
      device_(DevicePath(session, session.comPort)),
      server_(session.platform),
      startedAt_(session.platform.now()) {
  Platform& p = platform_;
  // A socket path given as an option wins; otherwise the path is derived from the device and the
  // runtime directories in the environment.
  socketPath_ = options.serveSocket.empty()
                    ? DefaultServePath(device_, ServeDirectory(p.process().environment("RUNTIME_DIRECTORY"),
                                                               p.process().environment("XDG_RUNTIME_DIR")))
                    : options.serveSocket;
  // Only kNotFound leads to the second try without a group. Any other failure goes straight to the
  // message below, so the socket is not opened with other access than intended.
  PlatformError listened = server_.listen(socketPath_, kWatchGroup);
  // Without the group (quastro run by hand), the socket is the user's own.
  if (listened.failed() && listened.kind == ErrorKind::kNotFound)
    listened = server_.listen(socketPath_);
  if (listened.failed()) {
    say("no watchers: cannot listen at " + socketPath_ + " (" + listened.text + ")");
    socketPath_.clear();
  } else {
    say("watchers at " + socketPath_);
    // Every wait of the keeper accepts and answers its watchers, whatever
    // it waits for.
    platform_.serveStreamsInWaits(&server_);
  }
  feed_.portSince = platform_.now();
  feedTold_.says(feed_.told());  // the state before the feed begins: nothing to tell
  // Both callbacks hold `this`, so the keeper must stay at the same address for as long as the
  // server may call them.
  server_.setPageSource([this] { return pageObject(); });
  server_.setWelcome([this] { return keeperObject(); });

  if (options.historyFiles) {
    const std::string dir = options.historyDir.empty()
                                ? DefaultHistoryDirectory([&p](const char* name) {
                                    return p.process().environment(name);
                                  })
                                : options.historyDir;
    if (dir.empty())
      say("no history: no folder for it (give --history-dir, or set XDG_STATE_HOME or HOME)");
    else
      history_.emplace(*options.historyFiles, dir, options.historyDays);
  }
}

// The platform holds a bare pointer to server_, which must be withdrawn before the member is
// destroyed. The comparison leaves alone a service that someone else has registered since.
Keeper::~Keeper() {
  if (platform_.streamService() == &server_) platform_.serveStreamsInWaits(nullptr);
}

void Keeper::say(const std::string& text) { RefClockSay(session_, text); }

// The history's start mark is handled before the check for listeners, so it is written even when
// no socket could be opened.
void Keeper::timeCode(const PumpedLine& line, std::optional<double> offset) {
  // The last flags seen are kept over lines that carry none, because health() takes the leap
  // indicator from them.
  if (line.flags) lastFlags_ = line.flags;
  // The history marks each start of the keeper, before its first sample, so
  // that a stretch without samples tells whether the keeper ran.
  if (history_ && !startMarked_) {
    // A line without a second leaves the mark for a later one. The flag is set before the write,
    // so a failed write is told but not tried again.
    if (const std::optional<std::chrono::sys_seconds> second = SecondSentIn(line)) {
      startMarked_ = true;
      // The start is reckoned back from the receiver's second: a code for 12:00:10 that comes 7.8
      // s after construction marks 12:00:03, the elapsed time being cut to 7 s.
      const auto since = std::chrono::floor<std::chrono::seconds>(platform_.now() - startedAt_);
      written(history_->appendKeeperStart(*second - since), historyTrouble_,
              "the history is not written", "the history is written again");
    }
  }
  if (!server_.listening()) return;
  TimeReport report;
  report.time = line.named;
  report.verdict = VerdictOf(line);
  if (line.verdict == Verdict::kRefused) report.why = std::string(RefusalText(line.why));
  if (line.verdict == Verdict::kCounted) report.why = std::string("counted");
  report.offset = offset;
  // The code as the receiver sent it, without the prompts before it.
  report.code = std::string(words::AfterPrompts(line.bytes));
  server_.broadcast(TimeObject(report));
}

// One sample goes to the watchers, the history and the metrics file in turn; each is optional, and
// a failed write to one does not hold back the next.
void Keeper::health(const ReceiverHealth& sample) {
  // The leap indicator as the time codes carried it then.
  ReceiverHealth health = sample;
  // Until a time code has brought flags, the sample keeps the leap value it came with.
  if (lastFlags_) health.leap = std::string(1, lastFlags_->leap);
  if (server_.listening()) {
    const std::string object = HealthObject(health);
    server_.keepForNewWatchers(object);
    server_.broadcast(object);
  }
  if (history_)
    written(history_->append(health), historyTrouble_,
            "the history is not written", "the history is written again");
  const std::string& metricsDir = options_.metricsDir;
  if (!metricsDir.empty())
    written(WriteMetrics(platform_.fileSystem(), metricsDir, device_, health), metricsTrouble_,
            "the metrics file is not written in " + metricsDir,
            "the metrics file is written again in " + metricsDir);
}

// Common end of each history and metrics write. `trouble` decides whether a failure is worth
// saying and whether a success ends one already told. The start mark and the health samples share
// historyTrouble_, so either can report the history's recovery.
void Keeper::written(const PlatformError& error, Told& trouble, const std::string& notWritten,
                     const std::string& writtenAgain) {
  if (error.failed()) {
    if (trouble.says(error.text)) say(notWritten + " (" + error.text + "): the feed goes on");
  } else if (trouble.over()) {
    say(writtenAgain);
  }
}

void Keeper::page(const StatusRows& rows, std::chrono::sys_seconds at) {
  // The receiver's rows as it sent them: the watchers place them themselves.
  pageRows_ = rows;
  // Before the first time code the receiver's second is not known yet.
  pageTime_ = at == std::chrono::sys_seconds{} ? std::nullopt
                                               : std::optional<std::chrono::sys_seconds>(at);
  // Must be set before pageObject() runs below, which works out the page's age from it.
  pageReadAt_ = platform_.now();
  // The request is cleared after the broadcast because pageObject() raises it again when the rows
  // are empty; clearing it first would leave an empty page asking for another at once.
  if (pageWanted_ && server_.listening()) server_.broadcast(pageObject());
  pageWanted_ = false;
}

// True from the moment pageObject() finds the page missing or too old until page() delivers one.
bool Keeper::pageWanted() { return pageWanted_; }

// Answers at once with whatever page is held, even an old one, and does not wait for the receiver.
// A missing or stale page only raises pageWanted_; the fresh one is broadcast when page() gets it.
std::string Keeper::pageObject() {
  // No age before the first page (its time is MonoTime::min()).
  const MonoTime age = pageRows_.empty() ? MonoTime{0} : platform_.now() - pageReadAt_;
  if (pageRows_.empty() || age > kPageCacheMost) pageWanted_ = true;
  std::optional<double> ageS;
  if (!pageRows_.empty()) ageS = std::round(std::chrono::duration<double>(age).count());
  return PageObject(pageTime_, ageS, pageRows_);
}

std::string Keeper::keeperObject() {
  return KeeperObject(SnapshotOf(feed_, platform_.now(), device_, options_.feed.chronySocket));
}

void Keeper::feed(const FeedState& state) {
  // Stored on every call, even when nothing is broadcast, so that the object a new watcher gets
  // has the latest counts and times.
  feed_ = state;
  // says() stands first so that it sees each state even while nobody can listen. Changes that
  // told() does not reflect cause no broadcast.
  if (feedTold_.says(state.told()) && server_.listening()) server_.broadcast(keeperObject());
}

}  // namespace quastro
