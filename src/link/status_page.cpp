// SPDX-License-Identifier: BSD-2-Clause
#include "link/status_page.h"

#include "link/channel.h"
#include "base/text.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

const std::string* SynchronizationRow(const StatusRows& rows) {
  for (const std::string& row : rows)
    if (ToUpper(TrimLeft(row)).rfind(words::kSynchronizationRow, 0) == 0) return &row;
  return nullptr;
}

bool IsPromptLine(std::string_view line) { return ToLower(Trim(line)) == words::kPrompt; }

// The next line of a page: the first row within the reply reader's own
// limit, every later row or the closing prompt within kStatusRowWait of the
// row before it.
Reply NextPageLine(Session& session, const StatusRows& rows, MonoTime lastRowAt) {
  return rows.empty() ? ReadReply(session) : ReadReplyBy(session, lastRowAt + kStatusRowWait);
}

// A receiver that does not echo: no prompt ends the page on a line of its
// own, so the identification asked after it marks its end.
Outcome ReadStatusPageWithoutEcho(Session& session, StatusRows& rows) {
  SendLine(session, words::kStatusQuery);
  SendLine(session, words::kIdentify);
  MonoTime lastRowAt{};
  for (int lines = 0; lines < kMostStatusLines; ++lines) {
    const Reply reply = NextPageLine(session, rows, lastRowAt);
    if (reply.stops()) return reply.outcome;
    if (reply.timedOut()) return Outcome::kTimedOut;
    const std::string_view row = words::WithoutPrompts(reply.line);
    if (ToLower(std::string(row)).find(words::kMaker) != std::string::npos) return Outcome::kDone;
    rows.emplace_back(row);
    lastRowAt = session.platform.now();
  }
  return Outcome::kTimedOut;
}

}  // namespace

Outcome ReadStatusPage(Session& session, StatusRows& rows) {
  rows.clear();
  if (!session.dialect.echo) return ReadStatusPageWithoutEcho(session, rows);
  SendLine(session, words::kStatusQuery);
  // The first line is the query's echo as a rule, and is not looked at for
  // anything else; a time-out there is left to the reads that follow.
  const Reply first = ReadReply(session);
  if (first.stops()) return first.outcome;
  bool echoSeen = first.outcome == Outcome::kDone && words::IsStatusQueryEcho(first.line);
  MonoTime lastRowAt{};
  for (int lines = 0; lines < kMostStatusLines; ++lines) {
    const Reply reply = NextPageLine(session, rows, lastRowAt);
    if (reply.stops()) return reply.outcome;
    if (reply.timedOut()) return Outcome::kTimedOut;
    if (words::IsStatusQueryEcho(reply.line)) {
      // What came before the echo was the end of an earlier exchange.
      rows.clear();
      echoSeen = true;
      continue;
    }
    if (IsPromptLine(reply.line)) {
      // A prompt before the echo and any row closes an earlier exchange.
      if (echoSeen || !rows.empty()) return Outcome::kDone;
      continue;
    }
    rows.push_back(reply.line);
    lastRowAt = session.platform.now();
  }
  return Outcome::kTimedOut;
}

std::string SynchronizationState(const StatusRows& rows) {
  const std::string* row = SynchronizationRow(rows);
  if (!row) return "";
  const std::size_t open = row->rfind('[');
  const std::size_t close = row->rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return Trim(row->substr(open + 1, close - open - 1));
}

std::optional<bool> OutputsValid(const StatusRows& rows) {
  if (!SynchronizationRow(rows)) return std::nullopt;
  return ToUpper(SynchronizationState(rows)).find(words::kOutputsValid) != std::string::npos;
}

}  // namespace quastro
