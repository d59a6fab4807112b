// SPDX-License-Identifier: BSD-2-Clause
// The watcher service: the keeper's local stream socket, over which any
// number of read-only clients (up to kMostWatchers) follow what the keeper
// sees, one JSON object a line (watch_objects.h). It registers with the
// platform's waits (Platform::serveStreamsInWaits), so that every wait of
// the keeper accepts and answers.
//
// Idle connections lock nobody out: one user (the peer's uid) holds at most
// kMostPerUser watchers. A connection beyond either limit gets a short
// stay: what a new watcher gets, then the answer to its first request
// (status's page), then the line that says why and the close; one that asks
// nothing is closed so after kShortStay. Each user has one short stay at a
// time, kMostShortStays in all: a new one ends its user's (or, with as many
// as may be, the oldest).
//
// The keeper is never held up by a watcher: every send is non-blocking, what
// a watcher's socket does not take now waits in that watcher's queue, and a
// watcher whose queue grows past kMostQueued is dropped. Nothing a watcher
// sends reaches the receiver: its one request is the status page, answered
// from what the keeper already holds (the page source).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quastro {

class WatcherServer final : public StreamService {
 public:
  // Watchers at once; one more is told so (an ERROR line) and closed.
  static constexpr std::size_t kMostWatchers = 32;
  // Watchers of one user at once.
  static constexpr std::size_t kMostPerUser = 8;
  // How long a connection beyond the limits is served, at most.
  static constexpr std::chrono::seconds kShortStay{1};
  // Short stays at once, of all users.
  static constexpr std::size_t kMostShortStays = 8;
  // A watcher that falls this far behind (bytes not yet taken by its
  // socket) is dropped.
  static constexpr std::size_t kMostQueued = 64 * 1024;
  // A request line longer than this is refused and its bytes dropped up to
  // its line end.
  static constexpr std::size_t kLongestRequest = 4096;
  // What one watcher's socket is read for in one pass, so that one flood of
  // requests does not keep the others waiting.
  static constexpr std::size_t kReadsPerPass = 4;

  // `release`: the program's version, as VERSION tells it.
  explicit WatcherServer(Platform& platform, std::string release = QUASTRO_VERSION);
  ~WatcherServer();  // closes every watcher and the listener (its socket file goes)
  WatcherServer(const WatcherServer&) = delete;
  WatcherServer& operator=(const WatcherServer&) = delete;

  // Listens at `path` (LocalSockets::streamListen: mode 0660, `group` when not
  // "", a stale socket replaced, a live one refused as kInUse).
  PlatformError listen(const std::string& path, const std::string& group = "");
  bool listening() const { return listener_ != kNoStream; }

  // The text of the PAGE object for a watcher's {"class":"PAGE"}. Without
  // one the answer is an ERROR.
  void setPageSource(std::function<std::string()> source) { pageSource_ = std::move(source); }
  // A line that each watcher gets right after VERSION when it connects from
  // now on (the last HEALTH, so that a client need not wait for the next).
  void keepForNewWatchers(std::string_view line) { kept_ = line; }
  // A line made anew for each watcher as it connects, after the kept one
  // (the keeper's own state, its ages as they stand then).
  void setWelcome(std::function<std::string()> welcome) { welcome_ = std::move(welcome); }

  // Queues `line` (one JSON object, without a line end) to every watcher
  // and sends what each socket takes now.
  void broadcast(std::string_view line);

  // One pass without waiting: takes new watchers, answers their requests,
  // sends what their queues hold, drops those that closed or fell behind.
  void service();
  // Passes until `deadline`, waking whenever a watcher or a new one has
  // something; the keeper calls it with a deadline of now between time
  // codes (one pass), or with a short one.
  void serve(MonoTime deadline);
  // The listener and every watcher, for a wait of the caller's own.
  std::vector<StreamId> streams() const;
  // The watchers, short stays not counted.
  std::size_t watcherCount() const;

  // StreamService: the waits serve the listener and every connection.
  std::vector<StreamId> servedStreams() const override { return streams(); }
  void serveStreams() override { service(); }
  MonoTime serviceDue() const override;

 private:
  struct Watcher {
    StreamId stream = kNoStream;
    std::string queued;    // not yet taken by the socket
    std::string request;   // the start of a request line
    bool skipping = false;  // dropping a request line that was too long
    bool gone = false;      // closed; removed at the end of the pass
    long user = -1;         // the peer's user id, -1 when not known
    // A short stay: the line that ends it, and when it ends at the latest.
    std::string farewell;
    MonoTime leaves = kForever;
  };
  void takeNewWatchers();
  // Why a new connection of `user` is no watcher ("" when it is one).
  std::string overLimit(long user) const;
  // Ends a short stay: its farewell, then the close.
  void leave(Watcher& w);
  void read(Watcher& w);
  void answer(Watcher& w, std::string_view line);
  // Adds `line` and its line end to the queue, sends what goes; drops the
  // watcher when the queue is too long.
  void queue(Watcher& w, std::string_view line);
  void send(Watcher& w);
  void drop(Watcher& w);
  void removeGone();

  Platform& platform_;
  std::string release_;
  StreamId listener_ = kNoStream;
  std::vector<Watcher> watchers_;
  std::function<std::string()> pageSource_;
  std::string kept_;
  std::function<std::string()> welcome_;
};

}  // namespace quastro
