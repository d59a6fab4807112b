// SPDX-License-Identifier: BSD-2-Clause
#include "serve/watcher_server.h"

#include <algorithm>

#include "serve/watch_objects.h"

namespace quastro {

WatcherServer::WatcherServer(Platform& platform, std::string release)
    : platform_(platform), release_(std::move(release)) {}

WatcherServer::~WatcherServer() {
  for (Watcher& w : watchers_) drop(w);
  if (listener_ != kNoStream) platform_.streamClose(listener_);
}

PlatformError WatcherServer::listen(const std::string& path, const std::string& group) {
  const StreamOpened opened = platform_.streamListen(path, group);
  if (!opened.error.failed()) {
    if (listener_ != kNoStream) platform_.streamClose(listener_);
    listener_ = opened.id;
  }
  return opened.error;
}

void WatcherServer::broadcast(std::string_view line) {
  for (Watcher& w : watchers_) queue(w, line);
  removeGone();
}

void WatcherServer::service() {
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
    if (platform_.now() >= deadline || platform_.terminationRequested() != 0) return;
    if (platform_.streamsReady(streams(), deadline).empty()) return;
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
    const StreamOpened opened = platform_.streamAccept(listener_);
    if (opened.id == kNoStream) return;
    if (watchers_.size() >= kMostWatchers) {
      // One try to say why: a full socket misses the line, not the close.
      const std::string line =
          ErrorObject("too many watchers (" + std::to_string(kMostWatchers) + ")") + "\n";
      std::size_t sent = 0;
      platform_.streamSend(opened.id, line, sent);
      platform_.streamClose(opened.id);
      continue;
    }
    watchers_.push_back({opened.id, "", "", false, false});
    queue(watchers_.back(), VersionObject(release_));
    if (!kept_.empty()) queue(watchers_.back(), kept_);
  }
}

void WatcherServer::read(Watcher& w) {
  for (std::size_t pass = 0; pass < kReadsPerPass && !w.gone; ++pass) {
    std::string bytes;
    const PlatformError error = platform_.streamReceive(w.stream, bytes);
    for (char c : bytes) {
      if (w.gone) return;
      if (c == '\n') {
        if (!w.skipping) answer(w, w.request);
        w.request.clear();
        w.skipping = false;
      } else if (!w.skipping) {
        w.request += c;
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
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  const WatchRequest request = ReadWatchRequest(line);
  if (!request.error.empty()) {
    queue(w, ErrorObject(request.error));
  } else if (!pageSource_) {
    queue(w, ErrorObject("no status page yet"));
  } else {
    queue(w, pageSource_());
  }
}

void WatcherServer::queue(Watcher& w, std::string_view line) {
  if (w.gone) return;
  w.queued.append(line);
  w.queued += '\n';
  send(w);
  if (w.queued.size() > kMostQueued) drop(w);
}

void WatcherServer::send(Watcher& w) {
  if (w.gone || w.queued.empty()) return;
  std::size_t sent = 0;
  const PlatformError error = platform_.streamSend(w.stream, w.queued, sent);
  w.queued.erase(0, sent);
  if (error.failed()) drop(w);
}

void WatcherServer::drop(Watcher& w) {
  if (w.gone) return;
  w.gone = true;
  platform_.streamClose(w.stream);
}

void WatcherServer::removeGone() {
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                 [](const Watcher& w) { return w.gone; }),
                  watchers_.end());
}

}  // namespace quastro
