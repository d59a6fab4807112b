// SPDX-License-Identifier: BSD-2-Clause
#include "serve/watcher_server.h"

#include <algorithm>

#include "serve/watch_objects.h"

namespace quastro {

WatcherServer::WatcherServer(Platform& platform, std::string release)
    : platform_(platform), release_(std::move(release)) {}

// Closes without a farewell, even for short stays. drop() only marks an entry, so the loop may go
// on over the vector.
WatcherServer::~WatcherServer() {
  for (Watcher& w : watchers_) drop(w);
  if (listener_ != kNoStream) platform_.sockets().streamClose(listener_);
}

PlatformError WatcherServer::listen(const std::string& path, const std::string& group) {
  const StreamOpened opened = platform_.sockets().streamListen(path, group);
  // The old listener is closed only once the new one is open, so a failed call leaves an earlier
  // listener in place.
  if (!opened.error.failed()) {
    if (listener_ != kNoStream) platform_.sockets().streamClose(listener_);
    listener_ = opened.id;
  }
  return opened.error;
}

// Short stays get no broadcasts. queue() may mark a watcher gone but erases nothing, so the
// erasing waits until the loop is over.
void WatcherServer::broadcast(std::string_view line) {
  for (Watcher& w : watchers_)
    if (w.farewell.empty()) queue(w, line);
  removeGone();
}

std::size_t WatcherServer::watcherCount() const {
  return static_cast<std::size_t>(std::count_if(
      watchers_.begin(), watchers_.end(), [](const Watcher& w) { return w.farewell.empty(); }));
}

// Only short stays carry a finite `leaves`, so without one this is kForever and asks for no early
// wake.
MonoTime WatcherServer::serviceDue() const {
  MonoTime due = kForever;
  for (const Watcher& w : watchers_)
    if (!w.gone) due = std::min(due, w.leaves);
  return due;
}

// Expired short stays go first, so they no longer count when newcomers are taken. A newcomer is
// read in the same pass and may have its answer at once.
void WatcherServer::service() {
  const MonoTime now = platform_.now();
  for (Watcher& w : watchers_)
    if (!w.farewell.empty() && now >= w.leaves) leave(w);
  removeGone();
  takeNewWatchers();
  for (Watcher& w : watchers_) {
    read(w);
    send(w);
  }
  removeGone();
}

void WatcherServer::serve(MonoTime deadline) {
  for (;;) {
    service();
    // Tested after service(), so a deadline already past still gives one full pass.
    if (platform_.now() >= deadline || platform_.terminationRequested() != 0) return;
    // A short stay's end wakes it too.
    const MonoTime until = std::min(deadline, serviceDue());
    // An empty result before the deadline, as when a short stay is due, goes round to service()
    // again.
    if (platform_.streamsReady(streams(), until).empty() && platform_.now() >= deadline) return;
  }
}

std::vector<StreamId> WatcherServer::streams() const {
  std::vector<StreamId> all;
  if (listener_ != kNoStream) all.push_back(listener_);
  for (const Watcher& w : watchers_) all.push_back(w.stream);
  return all;
}

void WatcherServer::takeNewWatchers() {
  if (listener_ == kNoStream) return;
  for (;;) {
    const StreamOpened opened = platform_.sockets().streamAccept(listener_);
    if (opened.id == kNoStream) return;
    const std::string why = overLimit(opened.peerUser);
    if (!why.empty()) {
      // The newest short stay ends the oldest of its user, or the oldest
      // of all when there are as many as may be: a client never waits for
      // connections that sit idle.
      Watcher* ownOldest = nullptr;
      Watcher* oldest = nullptr;
      std::size_t stays = 0;
      // New entries go to the back and removeGone() keeps their order, so the first match is the
      // oldest. These pointers must not be used after the push_back below, which may move the
      // entries.
      for (Watcher& w : watchers_) {
        if (w.gone || w.farewell.empty()) continue;
        ++stays;
        if (!oldest) oldest = &w;
        if (!ownOldest && opened.peerUser >= 0 && w.user == opened.peerUser) ownOldest = &w;
      }
      // Replacing the user's own stay leaves the total unchanged. A peer of unknown user (-1) has
      // no own stay, so it ends another only when 8 are running.
      if (ownOldest)
        leave(*ownOldest);
      else if (stays >= kMostShortStays && oldest)
        leave(*oldest);
    }
    Watcher w;
    w.stream = opened.id;
    w.user = opened.peerUser;
    if (!why.empty()) {
      w.farewell = ErrorObject(why);
      w.leaves = platform_.now() + kShortStay;
    }
    watchers_.push_back(std::move(w));
    queue(watchers_.back(), VersionObject(release_));
    if (!kept_.empty()) queue(watchers_.back(), kept_);
    if (welcome_) queue(watchers_.back(), welcome_());
  }
}

// A user with 7 watchers gets an eighth; the next finds 8 and is refused. Unknown users (-1) count
// towards the total alone.
std::string WatcherServer::overLimit(long user) const {
  std::size_t all = 0, users = 0;
  for (const Watcher& w : watchers_) {
    if (w.gone || !w.farewell.empty()) continue;
    ++all;
    users += user >= 0 && w.user == user;
  }
  if (all >= kMostWatchers) return "too many watchers (" + std::to_string(kMostWatchers) + ")";
  if (users >= kMostPerUser)
    return "too many watchers of this user (" + std::to_string(kMostPerUser) + ")";
  return "";
}

// The farewell gets one send attempt; whatever the socket does not take then is lost with the
// close.
void WatcherServer::leave(Watcher& w) {
  if (w.gone) return;
  queue(w, w.farewell);
  drop(w);
}

void WatcherServer::read(Watcher& w) {
  for (std::size_t pass = 0; pass < kReadsPerPass && !w.gone; ++pass) {
    std::string bytes;
    const PlatformError error = platform_.sockets().streamReceive(w.stream, bytes);
    for (char c : bytes) {
      // answer() or queue() may have dropped the watcher in mid-buffer; the requests after that
      // are discarded.
      if (w.gone) return;
      if (c == '\n') {
        if (!w.skipping) answer(w, w.request);
        w.request.clear();
        w.skipping = false;
      } else if (!w.skipping) {
        w.request += c;
        // The 4097th byte without a line end trips this. The error goes out once, and the next
        // line end clears `skipping` without an answer.
        if (w.request.size() > kLongestRequest) {
          queue(w, ErrorObject("request longer than " + std::to_string(kLongestRequest) +
                               " bytes"));
          w.request.clear();
          w.skipping = true;
        }
      }
    }
    if (error.failed()) {
      // The watcher closed its end (or it failed): what it asked for last
      // goes out if its socket still takes it, then it is closed.
      send(w);
      drop(w);
      return;
    }
    if (bytes.empty()) return;
  }
}

void WatcherServer::answer(Watcher& w, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Blank lines get no answer, so they do not end a short stay either.
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  const WatchRequest request = ReadWatchRequest(line);
  if (!request.error.empty()) {
    queue(w, ErrorObject(request.error));
  } else if (!pageSource_) {
    queue(w, ErrorObject("no status page yet"));
  } else {
    queue(w, pageSource_());
  }
  // A short stay ends with its first answer.
  if (!w.farewell.empty()) leave(w);
}

void WatcherServer::queue(Watcher& w, std::string_view line) {
  if (w.gone) return;
  w.queued.append(line);
  w.queued += '\n';
  send(w);
  // Measured after the send, so only what the socket left counts: 60000 bytes waiting plus a
  // 10000-byte line make 70001; if 5000 go out, 65001 remain and the watcher stays.
  if (w.queued.size() > kMostQueued) drop(w);
}

void WatcherServer::send(Watcher& w) {
  if (w.gone || w.queued.empty()) return;
  std::size_t sent = 0;
  const PlatformError error = platform_.sockets().streamSend(w.stream, w.queued, sent);
  // A partial send may cut a line; its rest stays at the front and goes out before anything newer.
  w.queued.erase(0, sent);
  if (error.failed()) drop(w);
}

// `gone` makes a second call harmless, so each stream is closed once. The entry stays in the
// vector because callers hold references to it or are looping over it.
void WatcherServer::drop(Watcher& w) {
  if (w.gone) return;
  w.gone = true;
  platform_.sockets().streamClose(w.stream);
}

void WatcherServer::removeGone() {
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                 [](const Watcher& w) { return w.gone; }),
                  watchers_.end());
}

}  // namespace quastro
