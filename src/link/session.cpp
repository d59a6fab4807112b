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

}  // namespace

Outcome ClearToPrompt(Session& session) {
  const std::string echo = words::EchoOf(words::kClearStatus);
  SendLine(session, words::kClearStatus);
  return ReadUntil(
      session, [&echo](const std::string& r) { return Trim(r) == echo; },
      PacedResend(session, std::string(words::kClearStatus)));
}

Outcome SynchroniseWithPrompt(Session& session) {
  StopTimeCode(session);
  if (ReadReply(session).esc()) return Outcome::kEscPressed;
  return ClearToPrompt(session);
}

void StopTimeCode(Session& session) { SendLine(session, words::kStopTimeCode); }

void StartTimeCode(Session& session) { SendLine(session, words::kStartTimeCode); }

Outcome AskZone(Session& session, std::string& zone) {
  const std::string echo = words::EchoOf(words::kZoneQuery);
  SendLine(session, words::kZoneQuery);
  const Outcome echoed =
      ReadUntil(session, [&echo](const std::string& r) { return r == echo; }, [] {});
  if (echoed != Outcome::kDone) return echoed;
  const Reply reply = ReadReply(session);
  if (reply.outcome != Outcome::kDone) return reply.outcome;
  zone = reply.line;
  return Outcome::kDone;
}

bool IsZoneReply(std::string_view zone) { return ReadZone(zone).has_value(); }

ZoneReadBack ReadZoneBack(Session& session, std::string& zone) {
  const Outcome read = AskZone(session, zone);
  if (read == Outcome::kEscPressed) return ZoneReadBack::kEscPressed;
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
