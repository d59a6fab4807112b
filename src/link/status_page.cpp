// SPDX-License-Identifier: BSD-2-Clause
#include "link/status_page.h"

#include <algorithm>

#include "link/channel.h"
#include "base/text.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

namespace {

constexpr std::size_t kRowWidth = 80;
// Far more lines than the receiver's status page has (about 25).
constexpr int kMostCaptureLines = 200;

// Scrolls rows intoRow+1..25 up into rows intoRow..24; row 25 becomes empty.
void ScrollUp(StatusPage& page, std::size_t intoRow) {
  for (std::size_t r = intoRow; r < page.size(); ++r) page[r - 1] = std::move(page[r]);
  page.back().clear();
}

const std::string* SynchronizationRow(const StatusPage& page) {
  for (const std::string& row : page)
    if (ToUpper(TrimLeft(row)).rfind(words::kSynchronizationRow, 0) == 0) return &row;
  return nullptr;
}

}  // namespace

void CaptureStatusLine(StatusPage& page, std::string_view line) {
  ScrollUp(page, 1);
  std::string row(line.substr(0, std::min(line.size(), kRowWidth)));
  row.resize(kRowWidth, ' ');
  page.back() = std::move(row);
}

void RearrangeStatusPage(StatusPage& page) {
  ScrollUp(page, 1);
  ScrollUp(page, 1);
  ScrollUp(page, 9);
}

namespace {

// A receiver that does not echo: no prompt ends the page on a line of its
// own, so the identification asked after it marks its end.
Outcome ReadStatusPageWithoutEcho(Session& session, StatusPage& page) {
  SendLine(session, words::kStatusQuery);
  SendLine(session, words::kIdentify);
  for (int lines = 0; lines < kMostCaptureLines; ++lines) {
    const Reply reply = ReadReply(session);
    if (reply.esc()) return Outcome::kEscPressed;
    if (reply.timedOut()) return Outcome::kTimedOut;
    const std::string_view row = words::WithoutPrompts(reply.line);
    if (ToLower(std::string(row)).find(words::kMaker) != std::string::npos) return Outcome::kDone;
    CaptureStatusLine(page, row);
  }
  return Outcome::kTimedOut;
}

}  // namespace

Outcome ReadStatusPage(Session& session, StatusPage& page) {
  if (!session.dialect.echo) return ReadStatusPageWithoutEcho(session, page);
  SendLine(session, words::kStatusQuery);
  if (ReadReply(session).esc()) return Outcome::kEscPressed;  // the query's echo
  for (int lines = 0; lines < kMostCaptureLines; ++lines) {
    const Reply reply = ReadReply(session);
    if (reply.esc()) return Outcome::kEscPressed;
    if (reply.timedOut()) return Outcome::kTimedOut;
    if (ToLower(Trim(reply.line)) == words::kPrompt) return Outcome::kDone;
    CaptureStatusLine(page, reply.line);
  }
  return Outcome::kTimedOut;
}

std::string SynchronizationState(const StatusPage& page) {
  const std::string* row = SynchronizationRow(page);
  if (!row) return "";
  const std::size_t open = row->rfind('[');
  const std::size_t close = row->rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return Trim(row->substr(open + 1, close - open - 1));
}

std::optional<bool> OutputsValid(const StatusPage& page) {
  if (!SynchronizationRow(page)) return std::nullopt;
  return ToUpper(SynchronizationState(page)).find(words::kOutputsValid) != std::string::npos;
}

}  // namespace quastro
