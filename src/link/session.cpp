// SPDX-License-Identifier: BSD-2-Clause
#include "link/session.h"

#include "base/text.h"
#include "link/channel.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The zone's hours and minutes as the receiver may hold them.
constexpr int kZoneHoursMost = 23;
constexpr int kZoneMinutesMost = 59;

// A signed whole number within -most..most: an optional sign, then digits.
std::optional<int> WholeNumber(std::string_view text, int most) {
  std::string t = Trim(text);
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(t);
  if (value > most) return std::nullopt;
  return negative ? -value : value;
}

struct Zone {
  int hours = 0;
  int minutes = 0;
};

// The hours and minutes of a zone reply; none for a reply of another form.
std::optional<Zone> ReadZone(std::string_view reply) {
  const std::size_t comma = reply.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<int> hours = WholeNumber(reply.substr(0, comma), kZoneHoursMost);
  const std::optional<int> minutes = WholeNumber(reply.substr(comma + 1), kZoneMinutesMost);
  if (!hours || !minutes) return std::nullopt;
  return Zone{*hours, *minutes};
}

bool HoldsMaker(std::string_view line) {
  return ToLower(std::string(line)).find(words::kMaker) != std::string::npos;
}

// The receivers of the family whose dialect is known. Any other answers as
// the Z3816A does, but for its echo, which is as seen.
struct KnownModel {
  std::string_view model;
  Dialect dialect;
};
constexpr KnownModel kKnownModels[] = {
    {"Z3816A", {true, false}},
    {"58503A", {true, false}},
    {"58503B", {true, false}},
    {"Z3801A", {false, true}},
};

}  // namespace

Outcome Ask(Session& session, std::string_view query, std::string& answer) {
  SendLine(session, query);
  if (!session.dialect.echo) {
    // Nothing marks where the reply begins, and lines of an earlier
    // exchange may still come first: the identification asked after the
    // query marks where it ends, and the reply is the line before it. A
    // query the receiver refused leaves its error prompt at the head of the
    // identification.
    SendLine(session, words::kIdentify);
    std::optional<std::string> last;
    bool refused = false;
    const Outcome marked = ReadUntil(
        session,
        [&](const std::string& r) {
          const std::string_view text = words::AfterPrompts(r);
          if (!HoldsMaker(text)) {
            if (!text.empty()) last = std::string(text);
            return false;
          }
          const std::string_view prompts = std::string_view(r).substr(0, r.size() - text.size());
          refused = prompts.find("E-") != std::string_view::npos;
          return true;
        },
        [] {});
    if (marked != Outcome::kDone) return marked;
    if (refused || !last) return Outcome::kTimedOut;
    answer = *last;
    return Outcome::kDone;
  }
  const std::string echo = words::EchoOf(query);
  const Outcome echoed =
      ReadUntil(session, [&echo](const std::string& r) { return r == echo; }, [] {});
  if (echoed != Outcome::kDone) return echoed;
  const Reply reply = ReadReply(session);
  if (reply.outcome != Outcome::kDone) return reply.outcome;
  answer = reply.line;
  return Outcome::kDone;
}

Outcome ReadToMark(Session& session) {
  return ReadUntil(session, [](const std::string& r) { return HoldsMaker(r); }, [] {});
}

std::string Frame::word() const {
  return std::to_string(dataBits) + std::string(1, parity) + "1";
}

std::optional<Frame> FrameOfWord(std::string_view word) {
  const std::string w = ToUpper(std::string(word));
  if (w == "8N1") return kFrame8N1;
  if (w == "7O1") return kFrame7O1;
  if (w == "7E1") return Frame{7, 'E'};
  return std::nullopt;
}

std::string ModelOf(std::string_view identReply) {
  const std::string_view text = words::AfterPrompts(identReply);
  const std::size_t first = text.find(',');
  if (first == std::string_view::npos) return "";
  const std::size_t second = text.find(',', first + 1);
  return Trim(text.substr(first + 1, second == std::string_view::npos
                                         ? std::string_view::npos
                                         : second - first - 1));
}

void LearnReceiver(Session& session, std::string_view identReply, bool echoSeen) {
  const std::string model = ToUpper(ModelOf(identReply));
  for (const KnownModel& known : kKnownModels) {
    if (model == known.model) {
      session.dialect = known.dialect;
      return;
    }
  }
  session.dialect = Dialect{echoSeen, false};
}

Outcome ClearToPrompt(Session& session, EchoCompare compare) {
  if (!session.dialect.echo) {
    // Nothing comes back of the clearing: the identification that follows
    // it is the mark.
    SendLine(session, words::kClearStatus);
    SendLine(session, words::kIdentify);
    return ReadUntil(
        session,
        [&session](const std::string& r) {
          if (!HoldsMaker(r)) return false;
          session.identLine = std::string(words::AfterPrompts(r));
          return true;
        },
        [] {});
  }
  const std::string echo = words::EchoOf(words::kClearStatus);
  SendLine(session, words::kClearStatus);
  return ReadUntil(
      session,
      [&echo, compare](const std::string& r) {
        return (compare == EchoCompare::kTrimmed ? Trim(r) : r) == echo;
      },
      PacedResend(session, std::string(words::kClearStatus)));
}

Outcome SynchroniseWithPrompt(Session& session) {
  StopTimeCode(session);
  // Without echo the stop itself answers nothing but a prompt.
  if (session.dialect.echo) {
    const Reply stopped = ReadReply(session);
    if (stopped.stops()) return stopped.outcome;
  }
  return ClearToPrompt(session, EchoCompare::kTrimmed);
}

void StopTimeCode(Session& session) {
  if (!session.dialect.polledTimeCode) SendLine(session, words::kStopTimeCode);
}

void StartTimeCode(Session& session) {
  if (!session.dialect.polledTimeCode) SendLine(session, words::kStartTimeCode);
}

void RequestTimeCode(Session& session) { SendLine(session, words::kTimeCodeQuery); }

Outcome AskGpsUtcOffset(Session& session) {
  std::string answer;
  const Outcome asked = Ask(session, words::kGpsUtcQuery, answer);
  if (asked != Outcome::kDone) {
    if (Stops(asked)) return asked;
    // "-230": no offset yet, said by an error prompt alone; cleared.
    SendLine(session, words::kClearStatus);
    return Outcome::kTimedOut;
  }
  const std::optional<int> seconds = WholeNumber(answer, 99);
  if (!seconds || *seconds < 0) return Outcome::kTimedOut;
  session.gpsUtcSeconds = *seconds;
  return Outcome::kDone;
}

Outcome AskZone(Session& session, std::string& zone) {
  return Ask(session, words::kZoneQuery, zone);
}

bool IsZoneReply(std::string_view zone) { return ReadZone(zone).has_value(); }

ZoneReadBack ReadZoneBack(Session& session, std::string& zone) {
  const Outcome read = AskZone(session, zone);
  if (read == Outcome::kEscPressed) return ZoneReadBack::kEscPressed;
  if (read == Outcome::kTerminated) return ZoneReadBack::kTerminated;
  if (read != Outcome::kDone) return ZoneReadBack::kSilent;
  // "+0,+0", "0, 0" and the like are zero.
  const std::optional<Zone> hoursAndMinutes = ReadZone(zone);
  if (!hoursAndMinutes) return ZoneReadBack::kMalformed;
  return hoursAndMinutes->hours == 0 && hoursAndMinutes->minutes == 0 ? ZoneReadBack::kZero
                                                                      : ZoneReadBack::kKept;
}

void GiveZoneBack(Session& session) {
  if (!session.zoneToRestore) return;
  SendLine(session, words::ZoneSetting(*session.zoneToRestore));
  session.zoneToRestore.reset();
}

void EndConversation(Session& session) {
  GiveZoneBack(session);
  StopTimeCode(session);
}

}  // namespace quastro
