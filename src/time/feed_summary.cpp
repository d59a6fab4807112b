// SPDX-License-Identifier: BSD-2-Clause
#include "time/feed_summary.h"

namespace quastro {

// Tallies each refused code by its reason and turns the tallies into the hourly line. Related
// reasons share a counter, and kNone adds to none. line() empties every count as it writes them,
// so its text is the one record of that hour.
void FeedSummary::refused(Refusal why) {
  switch (why) {
    case Refusal::kHeldUp:
      ++stalled_;
      break;
    case Refusal::kUnconfirmed:
      ++unconfirmed_;
      break;
    case Refusal::kOutOfRange:
    case Refusal::kNotReal:
    case Refusal::kChecksum:
      ++badCodes_;
      break;
    case Refusal::kDateOutOfReach:
      ++outOfReach_;
      break;
    case Refusal::kNotValid:
    case Refusal::kNoGpsUtc:
      ++notValid_;
      break;
    case Refusal::kNone:
      break;
  }
}

std::string FeedSummary::line(MonoTime now, const std::string& untaken) {
  next_ = now + kSummaryInterval;
  // The five counters in the brackets add up to this number; samples held back are not in it,
  // since their codes were accepted.
  const long refused = stalled_ + unconfirmed_ + badCodes_ + outOfReach_ + notValid_;
  std::string text = "last hour: " + std::to_string(sent_) + " samples sent" + untaken + ", " +
                     std::to_string(refused) + " codes refused (" + std::to_string(stalled_) +
                     " held up, " + std::to_string(unconfirmed_) + " not confirmed, " +
                     std::to_string(badCodes_) + " out of range, " + std::to_string(outOfReach_) +
                     " dated out of reach, " + std::to_string(notValid_) + " not valid), " +
                     std::to_string(silences_) + " silences";
  if (heldBack_ > 0) text += ", " + std::to_string(heldBack_) + " held back (outputs not valid)";
  *this = FeedSummary(now);
  // The text was built before the counts were emptied.
  return text;
}

}  // namespace quastro
