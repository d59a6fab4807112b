// SPDX-License-Identifier: BSD-2-Clause
#include "link/reply_reader.h"

#include <algorithm>

#include "link/channel.h"
#include "base/text.h"
#include "link/line_framer.h"
#include "link/receiver_words.h"

namespace quastro {

namespace {

// The usage pages over the screen, on display page 1; page 0 comes back as it
// was, with the cursor where it stood and colours 7 on 1.
// A termination request among the pages ends them where they stand.
Outcome ShowUsageOverScreen(Session& session) {
  if (!session.usagePages) return Outcome::kDone;
  Screen& s = session.screen();
  int col = s.column();
  int row = s.row();
  s.setPage(1);
  s.setColor(kGrey, kBlack);
  s.clear();
  if (session.usagePages(session.platform) == Outcome::kTerminated) return Outcome::kTerminated;
  s.setPage(0);
  s.setColor(kGrey, kBlue);
  s.locate(row, col);
  return Outcome::kDone;
}

}  // namespace

std::chrono::nanoseconds CharacterTime(Session& session) {
  return std::chrono::nanoseconds(session.platform.serial().serialSettings().characterNanos());
}

std::size_t LineTextBytes(std::string_view taken, const FramedLine& framed) {
  const std::size_t line = taken.size() - framed.rest.size() - (taken[0] == '\n' ? 1 : 0);
  return line - (framed.line.size() - words::AfterPrompts(framed.line).size());
}

std::optional<MonoTime> RestOfLineDue(Session& session, std::string_view unfinished,
                                      std::size_t behind) {
  std::string_view text = unfinished;
  if (!text.empty() && text[0] == '\n') text.remove_prefix(1);
  const std::size_t textBytes = words::AfterPrompts(text).size();
  // The text began in the last read: after a quiet when it was all of it.
  if (textBytes <= session.lastReadBytes)
    session.textAfterQuiet = textBytes > 0 && textBytes == session.lastReadBytes &&
                             session.lastReadAfterQuiet;
  std::size_t rest = words::PromptRest(text);
  if (textBytes == 0) return std::nullopt;
  // The wire's pace is no guide to a device that had more waiting than one
  // read takes, nor to text already longer than any line a receiver sends
  // (a burst of garbage): what comes is taken as it comes.
  if (session.lastReadBytes >= kReceiveBufferBytes || text.size() > kLineRestMost)
    return std::nullopt;
  if (rest == 0 && textBytes < kLineStartBytes && session.textAfterQuiet) return std::nullopt;
  if (rest == 0) {
    const std::size_t soFar = textBytes;  // as lastLineBytes counts: no LF, no prompts
    rest = std::min(session.lastLineBytes > soFar ? session.lastLineBytes - soFar : soFar,
                    kLineRestMost) +
           behind;
  }
  const std::chrono::nanoseconds character = CharacterTime(session);
  const MonoTime due =
      session.lastBytesAt + character * static_cast<long long>(rest) +
      std::chrono::duration_cast<std::chrono::nanoseconds>(character * kLineRestMarginCharacters);
  if (due <= session.platform.now()) return std::nullopt;
  return due;
}

namespace {

// ReadReply with its limit: the wait ends at `deadline`, and `passed()` says
// when the limit has passed for a call that finds no line.
template <typename Passed>
Reply ReadReplyUntil(Session& session, MonoTime deadline, Passed passed, std::size_t behind = 0) {
  Platform& platform = session.platform;
  std::string receiveBuffer = session.pendingInput;
  ArrivalRuns arrivals = session.pendingArrivals;
  std::optional<SerialArrival> seen;  // what the last wait saw arrive
  int passCounter = 0;
  for (;;) {
    // A call whose line is there at once still looks at the keyboard: a
    // device that floods the line with short lines must not shut Esc out.
    const bool lineWaiting = receiveBuffer.find('\r') != std::string::npos;
    if (++passCounter >= kKeyboardPassInterval || (passCounter == 1 && lineWaiting)) {
      passCounter = 0;
      const KeyOrEnd key = InKey(platform);
      if (key.terminated) return {Outcome::kTerminated, {}, std::nullopt, std::nullopt};
      if (!key.key.empty() && key.key[0] == kEsc)
        return {Outcome::kEscPressed, {}, std::nullopt, std::nullopt};
      if (IsFunctionKey(key.key, kKeyF1) && ShowUsageOverScreen(session) == Outcome::kTerminated)
        return {Outcome::kTerminated, {}, std::nullopt, std::nullopt};
    }

    // More is read only when no line is waiting: the text kept between calls
    // stays within two receive buffers whatever the device sends.
    if (!lineWaiting && BytesWaiting(session) > 0) {
      const std::string bytes = ReadWaiting(session);
      const std::size_t before = receiveBuffer.size();
      AppendBounded(receiveBuffer, bytes);
      arrivals.add(bytes.size(), seen.value_or(SerialArrival{{}, true}));
      arrivals.dropFront(before + bytes.size() - receiveBuffer.size());
      seen.reset();
    }

    if (std::optional<FramedLine> framed = TakeLine(receiveBuffer)) {
      session.lastLineBytes = LineTextBytes(receiveBuffer, *framed);
      Reply reply{Outcome::kDone, std::move(framed->line), std::nullopt, std::nullopt};
      if (!reply.line.empty()) {
        const std::size_t first = receiveBuffer[0] == '\n' ? 1 : 0;
        const std::size_t end = first + reply.line.size();
        const std::size_t text = end - words::AfterPrompts(reply.line).size();
        reply.started = arrivals.startOf(first, end, CharacterTime(session));
        reply.textStarted = text == first ? reply.started
                                          : arrivals.startOf(text, end, CharacterTime(session));
      }
      arrivals.dropFront(receiveBuffer.size() - framed->rest.size());
      session.pendingInput = std::move(framed->rest);
      session.pendingArrivals = std::move(arrivals);
      ++session.linesSinceOpen;
      return reply;
    }

    if (passed()) return {Outcome::kTimedOut, {}, std::nullopt, std::nullopt};

    // Block until a byte or a key is waiting, or the limit; once a line has
    // begun, until its rest is due instead (or a key, or the limit). While
    // passes are due to look at the keyboard again, a waiting key keeps
    // them coming.
    const std::optional<MonoTime> rest = RestOfLineDue(session, receiveBuffer, behind);
    const Woken woken = rest ? WaitUntil(platform, std::min(deadline, *rest), kWakeOnKeys)
                             : WaitUntil(platform, deadline, kWakeOnBoth);
    if (woken.terminated) return {Outcome::kTerminated, {}, std::nullopt, std::nullopt};
    // After the rest's wait: bytes the wait did not see come.
    seen = rest ? std::nullopt : woken.arrival;
  }
}

}  // namespace

namespace {
// ReadReply's limit, with `behind` bytes awaited behind the line's CR.
Reply ReadReplyWithin(Session& session, std::size_t behind) {
  Platform& platform = session.platform;
  const double start = RoundHalfEven(Timer(platform));
  return ReadReplyUntil(
      session, SecondsToMono(start + kReplyTimeLimitSeconds),
      [&] { return Timer(platform) - start >= kReplyTimeLimitSeconds; }, behind);
}
}  // namespace

Reply ReadReply(Session& session) { return ReadReplyWithin(session, 0); }

Reply ReadReplyAndPrompt(Session& session) {
  return ReadReplyWithin(session, 1 + words::PromptBytes());
}

Reply ReadReplyBy(Session& session, MonoTime deadline) {
  Platform& platform = session.platform;
  return ReadReplyUntil(session, deadline, [&] { return platform.now() >= deadline; });
}

Outcome AwaitPromptAfterLine(Session& session) {
  Platform& platform = session.platform;
  std::string_view pending = session.pendingInput;
  std::size_t missing = 0;
  if (pending.empty()) {
    missing = 1 + words::PromptBytes();
  } else {
    if (pending[0] == '\n') pending.remove_prefix(1);
    missing = pending.empty() ? words::PromptBytes() : words::PromptRest(pending);
  }
  if (missing == 0) return Outcome::kDone;
  const std::chrono::nanoseconds character = CharacterTime(session);
  const MonoTime due =
      session.lastBytesAt + character * static_cast<long long>(missing) +
      std::chrono::duration_cast<std::chrono::nanoseconds>(character * kLineRestMarginCharacters);
  if (due <= platform.now()) return Outcome::kDone;
  if (WaitUntil(platform, due, kWakeOnKeys).terminated) return Outcome::kTerminated;
  if (BytesWaiting(session) > 0) {
    const std::string bytes = ReadWaiting(session);
    const std::size_t before = session.pendingInput.size();
    AppendBounded(session.pendingInput, bytes);
    session.pendingArrivals.add(bytes.size(), SerialArrival{{}, true});
    session.pendingArrivals.dropFront(before + bytes.size() - session.pendingInput.size());
  }
  return Outcome::kDone;
}

NextByte AwaitNextByte(Session& session, std::chrono::nanoseconds limit, bool refuseOldLine) {
  Platform& platform = session.platform;
  std::string& pending = session.pendingInput;
  // The line feed of a CR LF may already be behind the line, or still come.
  bool lineFeedSeen = !pending.empty() && pending[0] == '\n';
  if (refuseOldLine && pending.size() > (lineFeedSeen ? 1u : 0u)) return {ByteWait::kOldLine, {}, {}};
  const MonoTime deadline = platform.now() + limit + std::chrono::nanoseconds(1);
  for (;;) {
    const Woken woken = WaitUntil(platform, deadline, kWakeOnSerial);
    if (woken.terminated) return {ByteWait::kTerminated, {}, {}};
    const std::optional<SerialArrival>& seen = woken.arrival;
    if (BytesWaiting(session) > 0) {
      // Bytes the wait did not see come are not known to be new.
      const SerialArrival arrival = seen.value_or(SerialArrival{{}, true});
      // Kept for ReadReply, which finds them at the start of its next line
      // (one leading line feed is dropped there).
      const std::size_t offset = pending.size();
      const std::string bytes = ReadWaiting(session);
      pending += bytes;
      session.pendingArrivals.add(bytes.size(), arrival);
      if (!lineFeedSeen && bytes == "\n") {
        lineFeedSeen = true;
        continue;
      }
      if (refuseOldLine && arrival.alreadyWaiting) return {ByteWait::kOldLine, arrival, {}};
      // The byte: the first of them past the line feed of the line just read.
      const std::size_t first = offset + (!lineFeedSeen && bytes[0] == '\n' ? 1 : 0);
      return {ByteWait::kByte, arrival,
              session.pendingArrivals.startOf(first, first, CharacterTime(session))};
    }
    if (platform.now() >= deadline) return {ByteWait::kTimedOut, {}, {}};
  }
}

PacedResend::PacedResend(Session& session, std::string text)
    : session_(&session), text_(std::move(text)), lastSent_(session.platform.now()) {}

bool PacedResend::operator()() {
  const MonoTime due = lastSent_ + kResendInterval;
  if (session_->platform.now() < due && WaitUntil(session_->platform, due, 0).terminated)
    return false;
  SendLine(*session_, text_);
  lastSent_ = session_->platform.now();
  return true;
}

}  // namespace quastro
