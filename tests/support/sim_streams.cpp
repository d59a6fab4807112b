// SPDX-License-Identifier: BSD-2-Clause
#include "support/sim_streams.h"

#include <algorithm>
#include <cerrno>

namespace quastro::sim {

namespace {
PlatformError NoSuchStream() { return ErrnoError(EBADF); }
PlatformError Ended() { return {ErrorKind::kEnded, 0, "the other end closed the stream"}; }
}  // namespace

// Null for an id that was never given out or is already closed, which the callers turn into EBADF
// or ignore.
SimStreams::End* SimStreams::find(StreamId stream) {
  auto it = ends_.find(stream);
  return it == ends_.end() ? nullptr : &it->second;
}

StreamOpened SimStreams::listen(const std::string& path, const std::string& group) {
  if (listeners_.count(path) != 0)
    return {kNoStream, {ErrorKind::kInUse, 0, "in use: another program serves " + path}};
  const StreamId id = next_++;
  End& end = ends_[id];
  end.listener = true;
  end.path = path;
  listeners_[path] = id;
  files_[path] = {0660, group};
  return {id, {}};
}

StreamOpened SimStreams::accept(StreamId listener) {
  End* end = find(listener);
  if (!end || !end->listener) return {kNoStream, NoSuchStream()};
  // Nobody waiting is not a failure: the default result carries no error, unlike that for an id
  // that is no listener.
  if (end->waiting.empty()) return {};
  const StreamId id = end->waiting.front();
  end->waiting.pop_front();
  return {id, {}, ends_[id].user};
}

StreamOpened SimStreams::connect(const std::string& path) {
  auto it = listeners_.find(path);
  if (it == listeners_.end()) return {kNoStream, ErrnoError(ENOENT)};
  End& listener = ends_[it->second];
  // Only connections not yet accepted count here; each accept() frees a place.
  if (listener.waiting.size() >= kBacklog)
    return {kNoStream, {ErrorKind::kNotListening, 0, "no answer in time"}};
  // Both ends exist before accept(), each holding the other's id, so the client can send at once
  // and the bytes wait in the server end's inbox.
  const StreamId client = next_++;
  const StreamId server = next_++;
  ends_[client] = End{false, "", {}, server, false, "", bufferSize_};
  ends_[server] = End{false, "", {}, client, false, "", bufferSize_, user_};
  listener.waiting.push_back(server);
  return {client, {}};
}

PlatformError SimStreams::send(StreamId stream, std::string_view bytes, std::size_t& sent) {
  sent = 0;
  End* end = find(stream);
  if (!end || end->listener) return NoSuchStream();
  // Must come before the lookup below: close() erases the peer's entry, and `ends_[...]` would
  // create a new one for that id.
  if (end->peerClosed) return Ended();
  End& peer = ends_[end->peer];
  // Takes what fits: with capacity 100 and 90 bytes unread, 25 bytes give `sent` 10. A full inbox
  // gives 0 without an error. The inner min keeps the unsigned subtraction from wrapping.
  sent = std::min(bytes.size(), peer.capacity - std::min(peer.capacity, peer.inbox.size()));
  peer.inbox.append(bytes.substr(0, sent));
  return {};
}

PlatformError SimStreams::receive(StreamId stream, std::string& out) {
  End* end = find(stream);
  if (!end || end->listener) return NoSuchStream();
  // Bytes sent before the peer closed are still delivered; the end is reported only once the inbox
  // is empty.
  if (end->inbox.empty()) return end->peerClosed ? Ended() : PlatformError{};
  const std::size_t n = std::min(end->inbox.size(), kStreamReceiveMost);
  out.append(end->inbox, 0, n);
  end->inbox.erase(0, n);
  return {};
}

void SimStreams::close(StreamId stream) {
  End* end = find(stream);
  if (!end) return;
  if (end->listener) {
    // Copied because erasing the listener destroys its queue. Closing each waiting server end then
    // tells its client that the stream ended.
    const std::deque<StreamId> waiting = end->waiting;
    listeners_.erase(end->path);
    files_.erase(end->path);
    ends_.erase(stream);
    for (StreamId w : waiting) close(w);
    return;
  }
  if (End* peer = find(end->peer)) peer->peerClosed = true;
  ends_.erase(stream);
}

void SimStreams::at(MonoTime when, std::function<void()> event) {
  events_.emplace(when, std::move(event));
}

MonoTime SimStreams::nextEvent() const { return events_.empty() ? kForever : events_.begin()->first; }

bool SimStreams::runDue(MonoTime now) {
  bool ran = false;
  // The front is looked up anew each turn, so an event that schedules another due by `now` has it
  // run in this call too.
  while (!events_.empty() && events_.begin()->first <= now) {
    // Taken off before it runs: an event may wait, and its waits run the
    // events due meanwhile.
    std::function<void()> event = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    event();
    ran = true;
  }
  return ran;
}

bool SimStreams::ready(StreamId stream) const {
  auto it = ends_.find(stream);
  if (it == ends_.end()) return false;
  const End& end = it->second;
  // A closed peer counts as ready, so that a waiting program wakes and learns of the end from
  // receive().
  return end.listener ? !end.waiting.empty() : !end.inbox.empty() || end.peerClosed;
}

}  // namespace quastro::sim
