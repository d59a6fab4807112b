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
bool IsWholeNumber(std::string_view text, int most) {
  std::string t = Trim(text);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return std::stoi(t) <= most;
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

bool IsZoneReply(std::string_view zone) {
  const std::size_t comma = zone.find(',');
  if (comma == std::string_view::npos) return false;
  return IsWholeNumber(zone.substr(0, comma), kZoneHoursMost) &&
         IsWholeNumber(zone.substr(comma + 1), kZoneMinutesMost);
}

bool IsZeroZone(std::string_view zone) {
  int parts = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = zone.find(',', from);
    std::string part = Trim(zone.substr(from, comma == std::string_view::npos ? zone.npos
                                                                               : comma - from));
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) part.erase(0, 1);
    if (part.empty() || part.find_first_not_of('0') != std::string::npos) return false;
    ++parts;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return parts == 2;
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
