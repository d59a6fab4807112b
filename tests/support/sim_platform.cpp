// SPDX-License-Identifier: BSD-2-Clause
#include "support/sim_platform.h"

#include <algorithm>
#include <cerrno>

#include "base/program.h"
#include "platform/paths.h"

namespace quastro::sim {

// ---- ScriptedPeer ----------------------------------------------------------

void ScriptedPeer::deliver(MonoTime at, std::string bytes) {
  // upper_bound puts a delivery behind those already set for the same time, so pending_ stays
  // sorted and equal times keep the order of the calls. The other methods rely on that order and
  // look from the front.
  auto pos = std::upper_bound(pending_.begin(), pending_.end(), at,
                              [](MonoTime t, const auto& p) { return t < p.first; });
  pending_.insert(pos, {at, std::move(bytes)});
}

// Bytes due before the port was opened are lost, as nobody was listening. Those due exactly at t
// are kept.
void ScriptedPeer::opened(const LineSettings&, MonoTime t) {
  while (!pending_.empty() && pending_.front().first < t) pending_.pop_front();
}

void ScriptedPeer::fromComputer(std::string_view bytes, MonoTime) { received_ += bytes; }

// Hands out at most max bytes of what is due. A delivery may be split: with "abcdef" due and max
// 4, "abcd" is given and "ef" stays in front with its old time.
std::string ScriptedPeer::toComputer(MonoTime t, std::size_t max) {
  std::string out;
  while (!pending_.empty() && pending_.front().first <= t && out.size() < max) {
    auto& front = pending_.front().second;
    std::size_t n = std::min(max - out.size(), front.size());
    out += front.substr(0, n);
    front.erase(0, n);
    if (front.empty()) pending_.pop_front();
  }
  return out;
}

std::size_t ScriptedPeer::waiting(MonoTime t) {
  std::size_t n = 0;
  for (const auto& p : pending_) {
    // The list is sorted by time, so nothing behind the first future delivery can be due.
    if (p.first > t) break;
    n += p.second.size();
  }
  return n;
}

// Strictly later than t: bytes already due don't count here, and waiting() reports those.
MonoTime ScriptedPeer::nextArrival(MonoTime t) {
  for (const auto& p : pending_)
    if (p.first > t) return p.first;
  return kNever;
}

// ---- LatencyAdapter --------------------------------------------------------

void LatencyAdapter::advance(MonoTime t) {
  // Forms every packet that has left by t. With a latency of 16 ms and bytes at 0, 5 and 20 ms,
  // the first packet leaves at 16 with two of them and the next at 36. The cursor stops at the
  // last departure, so asking again for the same or an earlier time changes nothing.
  for (;;) {
    // The first byte the adapter holds came then; its packet leaves later.
    MonoTime first = inner_.waiting(cursor_) > 0 ? cursor_ : inner_.nextArrival(cursor_);
    // kNever is tested first so that no latency is added to it. A packet still collecting at t is
    // left with the inner peer.
    if (first == kNever || first + latency_ > t) return;
    const MonoTime leaves = first + latency_;
    // Without a limit on the count, the packet takes everything the inner peer has due by its
    // departure, including bytes that came after the first.
    packets_.emplace_back(leaves, inner_.toComputer(leaves, std::string::npos));
    cursor_ = leaves;
  }
}

std::string LatencyAdapter::toComputer(MonoTime t, std::size_t max) {
  advance(t);
  std::string out;
  // Packets are stored in order of departure, so the front decides. A packet read in part keeps
  // its rest and its time.
  while (!packets_.empty() && packets_.front().first <= t && out.size() < max) {
    std::string& bytes = packets_.front().second;
    const std::size_t n = std::min(max - out.size(), bytes.size());
    out += bytes.substr(0, n);
    bytes.erase(0, n);
    if (bytes.empty()) packets_.pop_front();
  }
  return out;
}

std::size_t LatencyAdapter::waiting(MonoTime t) {
  advance(t);
  std::size_t n = 0;
  for (const auto& [leaves, bytes] : packets_)
    if (leaves <= t) n += bytes.size();
  return n;
}

MonoTime LatencyAdapter::nextArrival(MonoTime t) {
  advance(t);
  // A packet formed by an earlier call for a later time may still lie ahead of t. Otherwise the
  // next arrival is that of the packet now collecting, which advance() has shown to leave after t.
  for (const auto& [leaves, bytes] : packets_)
    if (leaves > t) return leaves;
  const MonoTime first = inner_.waiting(cursor_) > 0 ? cursor_ : inner_.nextArrival(cursor_);
  return first == kNever ? kNever : first + latency_;
}

// ---- SimPlatform -----------------------------------------------------------

namespace {
// 2026-12-31 12:00:00 UTC, the default true time at the start of a scenario.
constexpr RealTime kDefaultStartUtc = std::chrono::seconds(1798718400);
}  // namespace

SimPlatform::SimPlatform() : trueUtcAtStart_(kDefaultStartUtc) {}

// Only the pointer is kept, so the peer must live as long as the platform may use it. A second
// peer on the same port takes the place of the first.
void SimPlatform::attach(int port, SerialPeer* peer) { peers_[port] = peer; }

// The problem holds while now_ is before until; from that moment on the port opens normally if its
// peer is present.
void SimPlatform::setPortProblem(int port, OpenFailure reason, MonoTime until,
                                 std::string detail) {
  problems_[port] = {reason, until, std::move(detail)};
}

void SimPlatform::pressKeyAt(MonoTime at, std::string key) {
  keys_.push_back(ScheduledKey{at, {}, std::move(key)});
}

void SimPlatform::pressKeyWhen(std::function<bool(SimPlatform&)> condition, std::string key) {
  // With a condition set, keyDue() never looks at the time, so the zero has no effect.
  keys_.push_back(ScheduledKey{MonoTime{0}, std::move(condition), std::move(key)});
}

void SimPlatform::pressKeyWhenShown(std::string text, std::string key) {
  // The text is captured by value because the condition runs long after this call has returned.
  pressKeyWhen([text](SimPlatform& p) { return p.screenShows(text); }, std::move(key));
}

void SimPlatform::requestTerminationAt(MonoTime at, int signal) {
  terminations_.push_back({at, signal});
}

// Rows count from 1, and each is searched by itself, so text running over a row's end is not
// found.
bool SimPlatform::screenShows(const std::string& text) const {
  for (int r = 1; r <= Screen::kRows; ++r)
    if (screen_.rowText(r).find(text) != std::string::npos) return true;
  return false;
}

bool SimPlatform::keyDue() {
  // Keys come in the order they were scripted: the first one decides.
  if (keys_.empty()) return false;
  ScheduledKey& k = keys_.front();
  return k.condition ? k.condition(*this) : k.at <= now_;
}

bool SimPlatform::dropKeysWhileTooSmall() {
  bool dropped = false;
  // Goes on through all keys now due, as the next may be due as well once the front one is gone.
  // The result tells waitFor() that its wake was used up by dropped keys.
  while (terminalTooSmall() && keyDue()) {
    droppedKeys_.push_back(std::move(keys_.front().key));
    keys_.pop_front();
    dropped = true;
  }
  return dropped;
}

std::string SimPlatform::pollKey() {
  dropKeysWhileTooSmall();
  if (!keyDue()) return "";
  std::string key = keys_.front().key;
  keys_.pop_front();
  return key;
}

bool SimPlatform::keyboardEnded() { return keyboardEnded_ && keys_.empty(); }

int SimPlatform::terminationRequested() {
  // Once seen, a termination stays. If several are due at the first look, the last one scripted
  // gives the signal.
  if (terminated_ != 0) return terminated_;
  for (const auto& [at, signal] : terminations_)
    if (at <= now_) terminated_ = signal;
  return terminated_;
}

SerialPeer* SimPlatform::openPeer() {
  if (openPort_ == 0) return nullptr;
  auto it = peers_.find(openPort_);
  return it == peers_.end() ? nullptr : it->second;
}

// The wall clock read by the program is true time plus its error, while now_ is the monotonic time
// and has no error.
TimeSample SimPlatform::sampleClocks() const { return {now_, trueUtc(now_) + clockError_}; }

MonoTime SimPlatform::nextStreamEvent() const {
  return std::min({streams_.nextEvent(), serviceDue(), timedActor_ ? actorDue_ : kForever});
}

// The order matters: the actors move first, then the events due now run, then the registered
// service answers. The timed actor is called on every pass, due or not, and returns its next due
// time. The result tells only whether runDue() did something.
bool SimPlatform::actOnStreams() {
  if (streamActor_) streamActor_(*this);
  if (timedActor_) actorDue_ = timedActor_(*this);
  const bool ran = streams_.runDue(now_);
  // What one wake of the real wait would serve, passes bounded as there:
  // a stream that stays ready is served again at the next wake.
  constexpr int kServePasses = 8;
  for (int pass = 0; pass < kServePasses; ++pass) {
    bool due = serviceDue() <= now_;
    for (StreamId id : servedStreams()) due = due || streams_.ready(id);
    // Ends early once neither the service's own time nor a ready stream calls for another pass.
    if (!due) break;
    serveRegistered();
  }
  return ran;
}

std::optional<SerialArrival> SimPlatform::waitForActivity(MonoTime deadline, unsigned wakeOn) {
  return waitFor(deadline, wakeOn, {}, nullptr);
}

std::optional<SerialArrival> SimPlatform::waitForActivityOrStreams(
    MonoTime deadline, unsigned wakeOn, const std::vector<StreamId>& streams,
    std::vector<StreamId>& ready) {
  return waitFor(deadline, wakeOn, streams, &ready);
}

std::optional<SerialArrival> SimPlatform::waitFor(MonoTime deadline, unsigned wakeOn,
                                                  const std::vector<StreamId>& wanted,
                                                  std::vector<StreamId>* ready) {
  // True when one of `wanted` is ready: those are given to the caller.
  const auto wantedReady = [&] {
    // ready is null for a wait without streams. It isn't cleared here, so the caller must pass it
    // empty: an entry left in it would end the wait at once.
    if (!ready) return false;
    for (StreamId id : wanted)
      if (streams_.ready(id)) ready->push_back(id);
    return !ready->empty();
  };
  ++waits_;
  // What is already due is looked at before any time passes. Termination goes before keys, keys
  // before serial bytes, and those before streams. The true in SerialArrival marks bytes that were
  // already waiting; bytes that come during the wait get false.
  actOnStreams();
  dropKeysWhileTooSmall();
  if (terminationRequested() != 0) return std::nullopt;
  if ((wakeOn & kWakeOnKeys) && keyDue()) return std::nullopt;
  if ((wakeOn & kWakeOnSerial) && serialWaiting() > 0) return SerialArrival{sampleClocks(), true};
  if (wantedReady()) return std::nullopt;
  for (;;) {
    MonoTime next = deadline;
    // Only a timed key can set the next wake. One with a condition has no time and is tested after
    // each step that something else brings.
    if ((wakeOn & kWakeOnKeys) && !keys_.empty() && !keys_.front().condition)
      next = std::min(next, keys_.front().at);
    SerialPeer* peer = openPeer();
    if ((wakeOn & kWakeOnSerial) && peer && peer->present(now_))
      next = std::min(next, peer->nextArrival(now_));
    for (const auto& t : terminations_) next = std::min(next, t.first);
    // The streams' events and the service wake the wait, which then goes on.
    const MonoTime streamEvent = nextStreamEvent();
    next = std::min(next, streamEvent);
    // A wake inside a stall is put off to its end: with a stall at 10 s lasting 3 s, a wake at 11
    // s comes at 13 s. Even the deadline can be passed this way.
    for (const auto& [at, length] : stalls_)
      if (next >= at && next < at + length) next = at + length;
    if (next == kForever)
      throw SimStuck("the program waits for an event that can never come");
    if (next > timeLimit_) throw SimStuck("the scenario ran past its time limit");
    // A deadline already in the past must not turn time back.
    now_ = std::max(now_, next);
    // actOnStreams() stands on the left so that it always runs. The comparison adds the cases
    // where a service or actor was due but runDue() had nothing to do.
    const bool streamsMoved = actOnStreams() || now_ >= streamEvent;
    // A key that comes due while the terminal is too small is dropped and
    // ends no wait: the wait goes on to its deadline.
    const bool dropped = dropKeysWhileTooSmall();
    // Comes before the deadline test, so a byte arriving exactly at the deadline is still
    // reported.
    if ((wakeOn & kWakeOnSerial) && serialWaiting() > 0) return SerialArrival{sampleClocks(), false};
    if (wantedReady()) return std::nullopt;
    if (now_ >= deadline || terminationRequested() != 0) return std::nullopt;
    if ((wakeOn & kWakeOnKeys) && keyDue()) return std::nullopt;
    // Only stream activity or a dropped key sends the wait round again; any other wake ends it.
    if (!dropped && !streamsMoved) return std::nullopt;
  }
}

std::vector<StreamId> SimPlatform::streamsReady(const std::vector<StreamId>& streams,
                                                MonoTime deadline) {
  // Works like waitFor() without keys, serial port or stalls. An empty list makes it a plain
  // passage of time up to the deadline, with the streams served on the way. A termination gives an
  // empty result even if a stream is ready.
  for (;;) {
    actOnStreams();
    if (terminationRequested() != 0) return {};
    std::vector<StreamId> ready;
    for (StreamId id : streams)
      if (streams_.ready(id)) ready.push_back(id);
    if (!ready.empty() || now_ >= deadline) return ready;
    MonoTime next = std::min(deadline, nextStreamEvent());
    for (const auto& t : terminations_)
      if (t.first > now_) next = std::min(next, t.first);
    if (next == kForever) throw SimStuck("the program waits for streams that nobody moves");
    if (next > timeLimit_) throw SimStuck("the scenario ran past its time limit");
    now_ = std::max(now_, next);
  }
}

PlatformError SimPlatform::stepSystemClock(std::chrono::nanoseconds offset) {
  // A scripted failure leaves both the record of steps and the clock untouched. A successful step
  // moves only the wall clock; waits run on now_ and don't notice.
  if (clockStepResult_ != 0) return ErrnoError(clockStepResult_);
  clockSteps_.push_back(offset);
  clockError_ += offset;
  return {};
}

SerialOpenResult SimPlatform::serialOpen(int port, const std::string& device,
                                         const LineSettings& line) {
  // The port open before is closed even if this opening fails. openedDevices_ then records every
  // attempt, openings_ only those that succeed.
  serialClose();
  SerialOpenResult result;
  result.device = device;
  openedDevices_.push_back(device);
  // A scripted problem is reported before the peer is looked up, so it also works on a port with
  // nothing attached.
  if (auto problem = problems_.find(port); problem != problems_.end() && now_ < problem->second.until) {
    result.error = {KindOfOpenFailure(problem->second.reason), 0, problem->second.detail};
    result.reason = problem->second.reason;
    result.detail = problem->second.detail;
    return result;
  }
  auto it = peers_.find(port);
  if (it == peers_.end() || !it->second->present(now_)) {
    result.error = {ErrorKind::kNotFound, ENOENT, "No such file or directory"};
    result.reason = OpenFailure::kNoSuchDevice;
    result.detail = "No such file or directory";
    return result;
  }
  openPort_ = port;
  openLine_ = line;
  result.note = openNote_;
  openings_.push_back({port, line});
  // Told last, once the port counts as open. A ScriptedPeer uses this to drop what came too early.
  it->second->opened(line, now_);
  return result;
}

PlatformError SimPlatform::serialWrite(std::string_view bytes) {
  SerialPeer* peer = openPeer();
  if (!peer) return SerialError(ErrorKind::kNotOpen);
  // A peer gone while its port is open gives device lost, not port not open; the port remains open
  // until serialClose().
  if (!peer->present(now_)) return SerialError(ErrorKind::kDeviceLost);
  peer->fromComputer(bytes, now_);
  return {};
}

std::size_t SimPlatform::serialWaiting() {
  SerialPeer* peer = openPeer();
  if (!peer || !peer->present(now_)) return 0;
  // Capped at the size of the receive buffer. What exceeds it stays with the peer and can be read
  // later.
  return std::min(peer->waiting(now_), kReceiveBufferBytes);
}

PlatformError SimPlatform::serialRead(std::size_t count, std::string& out) {
  SerialPeer* peer = openPeer();
  if (!peer) return SerialError(ErrorKind::kNotOpen);
  if (!peer->present(now_)) return SerialError(ErrorKind::kDeviceLost);
  // Appends to out. With nothing due it adds nothing and still succeeds.
  out += peer->toComputer(now_, std::min(count, kReceiveBufferBytes));
  return {};
}

void SimPlatform::serialClose() {
  // The peer must be told before openPort_ is cleared, as openPeer() finds it by that number.
  if (SerialPeer* peer = openPeer()) peer->closed(now_);
  openPort_ = 0;
}

std::string SimPlatform::environment(const char* name) {
  auto it = env_.find(name);
  return it == env_.end() ? "" : it->second;
}

PlatformError SimPlatform::readFirstLine(const std::string& path, std::string& line) {
  auto it = files_.find(path);
  if (it == files_.end()) return NoFileError();
  if (it->second.empty()) return EmptyFileError();
  // Ends at the first CR or LF, or takes the whole text if there is none. A file that begins with
  // a line end gives an empty line and no error, unlike an empty file.
  line = it->second.substr(0, it->second.find_first_of("\r\n"));
  return {};
}

PlatformError SimPlatform::writeWholeFile(const std::string& path, std::string_view content,
                                          MissingFolder) {
  // The folder is checked before the scripted result. If either fails, the old content stays as it
  // was.
  if (!directoryWritable(DirectoryOf(path))) return ErrnoError(EACCES);
  if (writeResult_) {
    if (PlatformError error = writeResult_(path); error.failed()) return error;
  }
  files_[path] = std::string(content);
  return {};
}

bool SimPlatform::directoryWritable(const std::string& directory) {
  auto it = writableDirs_.find(directory);
  // Folders not listed count as writable, so a test names only those it wants refused.
  return it == writableDirs_.end() ? true : it->second;
}

std::string Key(char c) { return std::string(1, c); }
std::string FKey(int code) { return ExtendedKey(code); }

SimPlatform::SimShmSegment& SimPlatform::setShmSegment(int unit, ShmSegmentIds ids) {
  auto& segment = shm_[unit];
  // The former segment is destroyed here, so a record pointer from an earlier shmAttach() of this
  // unit no longer holds. Clearing the attached mark below makes the next attach check the new
  // ids.
  segment = std::make_unique<SimShmSegment>(*this);
  segment->ids = std::move(ids);
  shmAttached_.erase(unit);
  return *segment;
}

ShmOpened SimPlatform::shmAttach(int unit) {
  ++shmAttachCalls_;
  ShmOpened opened;
  auto& segment = shm_[unit];
  // A unit already attached gives the same record again, without new checks and without adding to
  // its attaches.
  if (segment && shmAttached_[unit]) {
    opened.record = segment.get();
    return opened;
  }
  opened.self = processIds_;
  if (!segment) {
    segment = std::make_unique<SimShmSegment>(*this);
    // A segment made here belongs to the running user with mode 0600, and so goes through the same
    // checks below as one the test set up.
    segment->ids = {processIds_.uid, processIds_.gid, processIds_.uid, processIds_.gid, 0600,
                    ShmRecordSize(), processIds_.userName, ""};
    segment->created = true;
    opened.created = true;
  }
  opened.idsKnown = true;
  opened.segment = segment->ids;
  // Size is tested before access, so a segment that is both too small and closed to the user
  // reports EINVAL. Its ids are filled in by then, so the caller can name the owner on failure
  // too.
  if (segment->ids.size < ShmRecordSize()) {
    opened.tooSmall = true;
    opened.error = ErrnoError(EINVAL);
    return opened;
  }
  const ShmAccess access = CheckShmAccess(segment->ids, processIds_);
  if (access != ShmAccess::kWritable && access != ShmAccess::kWritableByAll) {
    opened.error = ErrnoError(EACCES);
    return opened;
  }
  ++segment->attaches;
  shmAttached_[unit] = true;
  opened.record = segment.get();
  return opened;
}

}  // namespace quastro::sim
