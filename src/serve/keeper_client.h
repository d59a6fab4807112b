// SPDX-License-Identifier: BSD-2-Clause
// The client's side of the keeper's stream: where a keeper of a device
// serves, its lines as they come, and what they say (watch_objects.h). A
// client only reads; the one thing it ever sends is the page request.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "serve/json.h"

namespace quastro {

// The members of an object as ReadJsonObject() reads them.
using ObjectMembers = std::vector<std::pair<std::string, JsonValue>>;

// The sockets at which a keeper of `device` may serve, in the order to try
// them: in $RUNTIME_DIRECTORY when that is set (a client started by the
// keeper's own unit); else /run/quastro (the system's keeper), then
// $XDG_RUNTIME_DIR/quastro (a user's). Without `trustEnvironment` (raised
// privileges) only /run/quastro.
std::vector<std::string> KeeperSockets(ProcessInfo& process, const std::string& device,
                                       bool trustEnvironment = true);

// A member of an object as a line shows it: a text as it stands, a number
// with `unit`, true and false as "yes" and "no"; "-" for null, a list or a
// member that is not there (`members` may be null).
std::string MemberText(const ObjectMembers* members, const char* name, const char* unit = "");
// The object's "class", "" when it has none (or there is no object).
std::string ClassOf(const std::optional<ObjectMembers>& members);
// "2026-12-31T16:35:44Z" as an instant; none for any other text.
std::optional<std::chrono::sys_seconds> ReadJsonTime(const std::string& text);

// The keeper's lines, one at a time.
class LineReader {
 public:
  LineReader(Platform& platform, StreamId stream) : platform_(platform), stream_(stream) {}

  // The next whole line (without its end); none at the deadline, at a
  // termination request, or once the stream has ended (ended() then says
  // so; a last line without its end comes as a line first). A deadline
  // already past looks once without waiting.
  std::optional<std::string> next(MonoTime deadline);
  bool ended() const { return ended_; }

 private:
  Platform& platform_;
  StreamId stream_;
  std::string buffer_;
  bool ended_ = false;
};

// One connection to a keeper, and the latest of what it said.
class KeeperClient {
 public:
  // The HEALTH samples kept for the table of the latest ones.
  static constexpr std::size_t kSamplesKept = 8;

  explicit KeeperClient(Platform& platform) : platform_(platform) {}
  ~KeeperClient();
  KeeperClient(const KeeperClient&) = delete;
  KeeperClient& operator=(const KeeperClient&) = delete;

  // Connects to the first of `sockets` where a keeper answers with its
  // VERSION within `wait`; false when none does.
  bool connect(const std::vector<std::string>& sockets, std::chrono::milliseconds wait);
  const std::string& socket() const { return socket_; }
  // The keeper's release, as its VERSION tells it.
  const std::string& release() const { return release_; }

  // Takes every line the stream has now, without waiting. True when one of
  // them was news (a TIME, HEALTH, PAGE or ERROR, or the stream's end).
  bool take();
  // Asks for the status page; false when it could not be sent.
  bool requestPage();
  bool ended() const { return !reader_ || reader_->ended(); }
  // The stream to wait on for news: kNoStream once it has ended (an ended
  // stream is always ready and brings nothing).
  StreamId stream() const { return ended() ? kNoStream : stream_; }

  // How many TIME objects came, and the latest: its members, and the
  // instant it names when its verdict is "accepted".
  std::size_t timesSeen() const { return timesSeen_; }
  const ObjectMembers* latestTime() const { return time_ ? &*time_ : nullptr; }
  std::optional<std::chrono::sys_seconds> latestSecond() const { return second_; }
  MonoTime latestTimeAt() const { return timeAt_; }
  // The HEALTH samples, the newest last.
  std::size_t healthSeen() const { return healthSeen_; }
  const std::deque<ObjectMembers>& samples() const { return samples_; }
  // The latest PAGE (its rows in rows()), when it came; pagesSeen counts them.
  std::size_t pagesSeen() const { return pagesSeen_; }
  const ObjectMembers* page() const { return page_ ? &*page_ : nullptr; }
  std::vector<std::string> pageRows() const;
  MonoTime pageAt() const { return pageAt_; }
  // The message of the latest ERROR, "" when none came.
  const std::string& error() const { return error_; }

 private:
  void read(const std::string& line);
  void close();

  Platform& platform_;
  StreamId stream_ = kNoStream;
  std::optional<LineReader> reader_;
  std::string socket_;
  std::string release_;
  std::size_t timesSeen_ = 0;
  std::optional<ObjectMembers> time_;
  std::optional<std::chrono::sys_seconds> second_;
  MonoTime timeAt_{0};
  std::size_t healthSeen_ = 0;
  std::deque<ObjectMembers> samples_;
  std::size_t pagesSeen_ = 0;
  std::optional<ObjectMembers> page_;
  MonoTime pageAt_{0};
  std::string error_;
};

}  // namespace quastro
