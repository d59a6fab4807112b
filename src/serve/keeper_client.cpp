// SPDX-License-Identifier: BSD-2-Clause
#include "serve/keeper_client.h"

#include <algorithm>
#include <utility>

#include "serve/serve_path.h"

namespace quastro {

// Finds a keeper's socket, connects to it and holds the latest of what it sends. connect() walks a
// list of paths such as KeeperSockets() builds and sets a LineReader on the stream that opened;
// take() then drains that reader and hands each line to read(), which sorts it by ClassOf() into
// the counters, the latest members and the error text. Stream and reader are dropped together in
// close(), so without a connection take() and requestPage() just return false. What was read
// before stays readable after the stream has ended.
std::vector<std::string> KeeperSockets(ProcessInfo& process, const std::string& device,
                                       bool trustEnvironment) {
  if (!trustEnvironment) return {DefaultServePath(device, kSystemServeDirectory)};
  const std::string runtime = process.environment("RUNTIME_DIRECTORY");
  if (!runtime.empty()) return {DefaultServePath(device, ServeDirectory(runtime, ""))};
  std::vector<std::string> sockets{DefaultServePath(device, kSystemServeDirectory)};
  const std::string user = process.environment("XDG_RUNTIME_DIR");
  if (!user.empty()) sockets.push_back(DefaultServePath(device, ServeDirectory("", user)));
  return sockets;
}

std::string MemberText(const ObjectMembers* members, const char* name, const char* unit) {
  const JsonValue* v = members ? FindMember(*members, name) : nullptr;
  if (!v) return "-";
  switch (v->kind) {
    case JsonValue::Kind::kString: return v->text;
    // The number's text is used as it was written, so "1.50" with the unit " ns" gives "1.50 ns",
    // without rounding.
    case JsonValue::Kind::kNumber: return v->text + unit;
    case JsonValue::Kind::kTrue: return "yes";
    case JsonValue::Kind::kFalse: return "no";
    case JsonValue::Kind::kNull:
    case JsonValue::Kind::kStrings: break;
  }
  return "-";
}

std::string ClassOf(const std::optional<ObjectMembers>& members) {
  if (!members) return "";
  const JsonValue* kind = FindMember(*members, "class");
  // A class that is no text counts as none, and read() passes over such a line.
  return kind && kind->kind == JsonValue::Kind::kString ? kind->text : "";
}

std::optional<std::chrono::sys_seconds> ReadJsonTime(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SSZ, as JsonTime() writes it.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // The length is checked first because the loop and number() index the text without any check of
  // their own.
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  // Only called on places the loop found to be digits: "2026" builds up as 2, 20, 202, 2026.
  const auto number = [&text](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = 10 * value + (text[i] - '0');
    return value;
  };
  using namespace std::chrono;
  const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                           std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  const int h = number(11, 2), m = number(14, 2), s = number(17, 2);
  // 60 seconds: a leap second, which the instant cannot name; its minute's end stands for it.
  if (!day.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  // 23:59:60 gives the same instant as 23:59:59. day.ok() above has already refused dates such as
  // February 30.
  return sys_days{day} + hours{h} + minutes{m} + seconds{std::min(s, 59)};
}

// Lines already buffered come first, then the end of the stream, and only then a wait; one receive
// may bring several lines or a part of one.
std::optional<std::string> LineReader::next(MonoTime deadline) {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      // The exchange empties the buffer, so the unfinished last line is handed out once and the
      // next call returns none.
      return std::exchange(buffer_, std::string());
    }
    // A part of a line stays in buffer_ when the wait is over, and a later call goes on from
    // there.
    if (platform_.streamsReady({stream_}, deadline).empty()) return std::nullopt;
    // A failure does not return at once: the loop turns again to give out what is still buffered.
    if (platform_.sockets().streamReceive(stream_, buffer_).failed()) ended_ = true;
  }
}

KeeperClient::~KeeperClient() { close(); }

// May be called repeatedly, since kNoStream marks that there is nothing left to close.
void KeeperClient::close() {
  if (stream_ != kNoStream) platform_.sockets().streamClose(stream_);
  stream_ = kNoStream;
  reader_.reset();
}

bool KeeperClient::connect(const std::vector<std::string>& sockets,
                           std::chrono::milliseconds wait) {
  for (const std::string& socket : sockets) {
    close();
    // Each socket gets the whole `wait`, shared by connecting and by its first line: two sockets
    // at 500 ms may take about a second.
    const MonoTime deadline = platform_.now() + wait;
    const StreamOpened opened = platform_.sockets().streamConnect(socket, deadline);
    if (opened.error.failed()) continue;
    stream_ = opened.id;
    reader_.emplace(platform_, stream_);
    // The keeper's first line is its VERSION; anything else is no keeper.
    const std::optional<std::string> first = reader_->next(deadline);
    const std::optional<ObjectMembers> version = first ? ReadJsonObject(*first) : std::nullopt;
    // The stream is still open here; close() at the next turn, or after the loop, ends it.
    if (ClassOf(version) != "VERSION") continue;
    socket_ = socket;
    release_ = MemberText(&*version, "release");
    return true;
  }
  close();
  return false;
}

bool KeeperClient::take() {
  if (!reader_) return false;
  const bool wasEnded = reader_->ended();
  // The counters only grow, so their sum changes whenever one of them does.
  const std::size_t before = timesSeen_ + healthSeen_ + pagesSeen_;
  const std::string errorBefore = error_;
  while (const std::optional<std::string> line = reader_->next(platform_.now())) read(*line);
  return reader_->ended() != wasEnded || before != timesSeen_ + healthSeen_ + pagesSeen_ ||
         error_ != errorBefore;
}

void KeeperClient::read(const std::string& line) {
  std::optional<ObjectMembers> members = ReadJsonObject(line);
  // The class is "" when the line was refused, so `members` holds an object in every branch below
  // that uses it.
  const std::string kind = ClassOf(members);
  if (kind == "TIME") {
    ++timesSeen_;
    timeAt_ = platform_.now();
    const bool accepted = MemberText(&*members, "verdict") == "accepted";
    // A TIME that is not accepted, or whose time cannot be read, clears the instant, so second_
    // always belongs to the latest TIME.
    second_ = accepted ? ReadJsonTime(MemberText(&*members, "time")) : std::nullopt;
    // The move comes last, as the verdict and the time are read from `members` before it.
    time_ = std::move(members);
  } else if (kind == "HEALTH") {
    ++healthSeen_;
    samples_.push_back(std::move(*members));
    // The ninth sample pushes out the oldest, while healthSeen_ goes on counting.
    if (samples_.size() > kSamplesKept) samples_.pop_front();
  } else if (kind == "PAGE") {
    ++pagesSeen_;
    pageAt_ = platform_.now();
    page_ = std::move(members);
    error_.clear();
  } else if (kind == "ERROR") {
    error_ = MemberText(&*members, "message");
  }
}

bool KeeperClient::requestPage() {
  if (ended()) return false;
  const std::string request = "{\"class\":\"PAGE\"}\n";
  std::size_t sent = 0;
  // A request sent in part counts as not sent. The page itself is not awaited here; it arrives
  // through take().
  return !platform_.sockets().streamSend(stream_, request, sent).failed() && sent == request.size();
}

std::vector<std::string> KeeperClient::pageRows() const {
  const JsonValue* rows = page_ ? FindMember(*page_, "rows") : nullptr;
  if (!rows || rows->kind != JsonValue::Kind::kStrings) return {};
  return rows->strings;
}

}  // namespace quastro
