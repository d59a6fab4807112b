// SPDX-License-Identifier: BSD-2-Clause
#include "link/health.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "link/channel.h"
#include "link/line_framer.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

// The 1PPS time interval first: the deviations of the history need it read
// in the second the sample is stamped with.
constexpr HealthQuery kQueries[] = {
    HealthQuery::kTimeInterval, HealthQuery::kOperation, HealthQuery::kTfom,
    HealthQuery::kFfom,         HealthQuery::kEfc,       HealthQuery::kHoldoverDuration,
    HealthQuery::kPredictedUncertainty, HealthQuery::kSatellites, HealthQuery::kGpsUtc,
};

// The number at the head of a reply ("+1.07000E+002,0" gives 107), none
// for text of another form.
std::optional<double> LeadingNumber(std::string_view reply) {
  const std::string text = Trim(reply.substr(0, reply.find(',')));
  if (text.empty() || text.find_first_not_of("+-0123456789.Ee") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A value scaled to another unit, rounded to a thousandth of it: the
// scaling's binary remainder (1.5999999999999999 us) is no digit the
// receiver sent.
double Scaled(double value, double factor) { return std::round(value * factor * 1000) / 1000; }

std::optional<int> WholeWithin(std::optional<double> value, int least, int most) {
  if (!value || *value != std::floor(*value) || *value < least || *value > most)
    return std::nullopt;
  return static_cast<int>(*value);
}

// The text of channel 1 after its last line end is one or more prompts,
// the last of them an error prompt: the receiver answered with an error.
bool PendsErrorPrompt(std::string_view pending) {
  if (!pending.empty() && pending[0] == '\n') pending.remove_prefix(1);
  if (pending.empty() || !words::WithoutPrompts(pending).empty()) return false;
  const std::size_t last = pending.rfind("E-");
  return last != std::string_view::npos && words::IsErrorPrompt(pending.substr(last));
}

// Takes what is waiting on channel 1 into the session's pending input, its
// arrival as `seen` says (none: not seen come).
void TakeWaiting(Session& session, const std::optional<SerialArrival>& seen) {
  if (BytesWaiting(session) == 0) return;
  const std::string bytes = ReadWaiting(session);
  const std::size_t before = session.pendingInput.size();
  AppendBounded(session.pendingInput, bytes);
  session.pendingArrivals.add(bytes.size(), seen.value_or(SerialArrival{{}, true}));
  session.pendingArrivals.dropFront(before + bytes.size() - session.pendingInput.size());
}

struct Read {
  std::optional<std::string> line;
  bool errorPrompt = false;  // no line: the receiver's error prompt stands alone
  bool terminated = false;   // no line: a termination request
};

// The next whole line by `deadline`, or (with `errorPromptEnds`) the error
// prompt that answered instead. Bytes read stay in the session's pending
// input, as the reply reader keeps them.
Read NextLineBy(Session& session, MonoTime deadline, bool errorPromptEnds) {
  Platform& platform = session.platform;
  for (;;) {
    if (std::optional<FramedLine> framed = TakeLine(session.pendingInput)) {
      session.lastLineBytes = LineTextBytes(session.pendingInput, *framed);
      session.pendingArrivals.dropFront(session.pendingInput.size() - framed->rest.size());
      session.pendingInput = std::move(framed->rest);
      ++session.linesSinceOpen;
      return {std::move(framed->line), false};
    }
    if (errorPromptEnds && PendsErrorPrompt(session.pendingInput)) return {std::nullopt, true};
    if (platform.now() >= deadline) return {};
    // A line that has begun is waited for whole (RestOfLineDue).
    std::optional<SerialArrival> seen;
    if (const std::optional<MonoTime> rest = RestOfLineDue(session, session.pendingInput)) {
      if (WaitUntil(platform, std::min(deadline, *rest), 0).terminated)
        return {std::nullopt, false, true};
    } else {
      const Woken woken = WaitUntil(platform, deadline, kWakeOnSerial);
      if (woken.terminated) return {std::nullopt, false, true};
      seen = woken.arrival;
    }
    TakeWaiting(session, seen);
  }
}

// How long the reply to `query` is in its usual form, the shortest of its
// kind ("+3", "+1.3E-009", "+2.60128E+001", "+1.07000E+002,0"). The one
// wait of an exchange counts on no longer one; the rest of a longer reply
// is waited for as the rest of any line is.
std::size_t UsualReplyBytes(HealthQuery query) {
  switch (query) {
    case HealthQuery::kTfom:
    case HealthQuery::kFfom:
    case HealthQuery::kSatellites:
      return 2;
    case HealthQuery::kOperation:
    case HealthQuery::kGpsUtc:
      return 3;
    case HealthQuery::kTimeInterval:
      return 9;
    case HealthQuery::kPredictedUncertainty:
      return 11;
    case HealthQuery::kEfc:
      return 13;
    case HealthQuery::kHoldoverDuration:
      return 15;
  }
  return 2;
}

// After `query` was sent to a receiver that echoes: one wait for what the
// exchange puts on the line when its reply is of the usual length (the rest
// of the prompt before the echo, the echo and its line end, the reply and
// its, the next prompt), rather than a wake for the echo's first byte and
// more for its rest and the reply's. Nothing in it marks an instant: the
// rounds are fitted between codes. Nothing is awaited when something other
// than a prompt is pending. False after a termination request.
bool AwaitExchange(Session& session, HealthQuery query, MonoTime deadline) {
  Platform& platform = session.platform;
  std::string_view pending = session.pendingInput;
  std::size_t before = 0;  // what is still to come ahead of the echo
  if (pending.empty()) {
    before = 1 + words::PromptBytes();
  } else {
    if (pending[0] == '\n') pending.remove_prefix(1);
    if (pending.empty())
      before = words::PromptBytes();
    else if (words::AfterPrompts(pending).empty())
      before = 0;
    else if (const std::size_t rest = words::PromptRest(pending))
      before = rest;
    else
      return true;
  }
  // The echo of a byte comes after the byte has: its line ends no sooner
  // than the query and its CR have gone out, and its line end follows.
  const std::size_t bytes = std::max<std::size_t>(before, 1) + QueryText(query).size() + 1 + 2 +
                            UsualReplyBytes(query) + 2 + words::PromptBytes();
  const std::chrono::nanoseconds character = CharacterTime(session);
  const MonoTime due =
      platform.now() + character * static_cast<long long>(bytes) +
      std::chrono::duration_cast<std::chrono::nanoseconds>(character * kLineRestMarginCharacters);
  if (WaitUntil(platform, std::min(deadline, due), 0).terminated) return false;
  TakeWaiting(session, std::nullopt);
  return true;
}

// Clears the receiver's error so that its plain prompt comes back; with
// echo, the echo of the clearing is read by `deadline`. False after a
// termination request.
bool ClearError(Session& session, MonoTime deadline) {
  SendLine(session, words::kClearStatus);
  if (!session.dialect.echo) return true;
  for (;;) {
    const Read read = NextLineBy(session, deadline, false);
    if (read.terminated) return false;
    if (!read.line || words::AfterPrompts(*read.line) == words::kClearStatus) return true;
  }
}

}  // namespace

std::span<const HealthQuery> HealthQueries() { return kQueries; }

std::string_view QueryText(HealthQuery query) {
  switch (query) {
    case HealthQuery::kTfom:
      return ":sync:tfom?";
    case HealthQuery::kFfom:
      return ":sync:ffom?";
    case HealthQuery::kTimeInterval:
      return ":sync:tint?";
    case HealthQuery::kEfc:
      return ":diag:rosc:efc:rel?";
    case HealthQuery::kHoldoverDuration:
      return ":sync:hold:dur?";
    case HealthQuery::kPredictedUncertainty:
      return ":sync:hold:tunc:pred?";
    case HealthQuery::kSatellites:
      return ":gps:sat:trac:coun?";
    case HealthQuery::kOperation:
      return ":stat:oper:cond?";
    case HealthQuery::kGpsUtc:
      return words::kGpsUtcQuery;
  }
  return "";
}

bool TakeHealthReply(HealthQuery query, std::string_view reply, ReceiverHealth& health) {
  const std::optional<double> value = LeadingNumber(reply);
  switch (query) {
    case HealthQuery::kTfom:
      health.tfom = WholeWithin(value, 0, 9);
      return health.tfom.has_value();
    case HealthQuery::kFfom:
      health.ffom = WholeWithin(value, 0, 3);
      return health.ffom.has_value();
    case HealthQuery::kTimeInterval:
      if (value) health.tiNs = Scaled(*value, 1e9);
      return value.has_value();
    case HealthQuery::kEfc:
      if (value && std::abs(*value) <= 100) health.efcPercent = *value;
      return health.efcPercent.has_value();
    case HealthQuery::kHoldoverDuration:
      if (value && *value >= 0) health.holdoverS = *value;
      return health.holdoverS.has_value();
    case HealthQuery::kPredictedUncertainty:
      if (value && *value >= 0) health.predictUs = Scaled(*value, 1e6);
      return health.predictUs.has_value();
    case HealthQuery::kSatellites:
      health.satellites = WholeWithin(value, 0, 99);
      return health.satellites.has_value();
    case HealthQuery::kOperation:
      health.operation = WholeWithin(value, 0, 0xFFFF);
      health.state = health.operation ? StateOfOperation(*health.operation) : std::string();
      return health.operation.has_value();
    case HealthQuery::kGpsUtc:
      health.gpsUtc = WholeWithin(value, 0, 99);
      return health.gpsUtc.has_value();
  }
  return false;
}

namespace {
HealthAnswer Ask(Session& session, HealthQuery query, MonoTime deadline, ReceiverHealth& health) {
  const std::string_view text = QueryText(query);
  SendLine(session, text);
  if (session.dialect.echo) {
    if (!AwaitExchange(session, query, deadline)) return HealthAnswer::kTerminated;
    // The echo first (after whatever prompt stood before it).
    for (;;) {
      const Read read = NextLineBy(session, deadline, false);
      if (read.terminated) return HealthAnswer::kTerminated;
      if (!read.line) return HealthAnswer::kNone;
      if (words::AfterPrompts(*read.line) == text) break;
    }
  }
  for (;;) {
    const Read read = NextLineBy(session, deadline, true);
    if (read.terminated) return HealthAnswer::kTerminated;
    if (read.errorPrompt)
      return ClearError(session, deadline) ? HealthAnswer::kAbsent : HealthAnswer::kTerminated;
    if (!read.line) return HealthAnswer::kNone;
    const std::string_view reply = words::AfterPrompts(*read.line);
    if (reply.empty()) continue;  // a prompt that stood alone on its line
    return TakeHealthReply(query, reply, health) ? HealthAnswer::kValue : HealthAnswer::kNone;
  }
}

}  // namespace

HealthAnswer AskHealth(Session& session, HealthQuery query, MonoTime deadline,
                       ReceiverHealth& health) {
  // The exchange's lines are no guide to the length of the line the feed
  // reads next (its time code, whose rest is waited for as one).
  const std::size_t lastLineBytes = session.lastLineBytes;
  const HealthAnswer answer = Ask(session, query, deadline, health);
  session.lastLineBytes = lastLineBytes;
  return answer;
}

}  // namespace quastro
