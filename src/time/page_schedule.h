// SPDX-License-Identifier: BSD-2-Clause
// When the keeper reads the receiver's status page. A receiver that answers
// its health queries has its outputs' validity from them: before the first
// sample only the queries that decide it are asked, between the first
// codes. Its status page is read between two codes once the feed has begun:
// right after the first sample (its rows take the place of a code or two,
// and the row of codes a second apart starts again after them), at once
// while the outputs are not valid (no sample to lose), at the latest
// kFirstPageLatest after the start, and again only when a watcher asks and
// the one kept is older than kPageCacheMost. A receiver that answers no
// health query has its page read with the time code off, for the validity:
// every kValidityInterval, and every kInvalidInterval while the outputs are
// not valid. Pure: the instants and what the feed knows are arguments.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace quastro {

constexpr std::chrono::seconds kFirstPageLatest{20};
constexpr std::chrono::minutes kPageCacheMost{10};
constexpr std::chrono::minutes kValidityInterval{10};
constexpr std::chrono::seconds kInvalidInterval{60};
// A status page that did not come whole between codes is asked again this
// much later.
constexpr std::chrono::seconds kPageRetry{20};

class PageSchedule {
 public:
  explicit PageSchedule(MonoTime start) : firstLatest_(start + kFirstPageLatest) {}

  // Whether the page is read in this pause between two codes: no health
  // round is being asked, the page is wanted (never read yet, or a watcher
  // asks for it), and the first sample is not kept waiting for it: the
  // first code was fed (sent, or held back), the outputs are known not
  // valid (no sample to lose), the health says nothing of their validity
  // (`validityWanted`), or kFirstPageLatest passed.
  bool betweenCodes(MonoTime now, bool roundAsked, bool fedOnce, bool knownNotValid,
                    bool validityWanted) const {
    if (roundAsked || now < nextTry_ || (read_ && !wanted_)) return false;
    return fedOnce || knownNotValid || validityWanted || firstLatestPassed(now);
  }
  // kFirstPageLatest passed since the start.
  bool firstLatestPassed(MonoTime now) const { return now >= firstLatest_; }
  // A watcher asks for a fresh page.
  void wanted() { wanted_ = true; }
  // The page was read.
  void read() {
    wanted_ = false;
    read_ = true;
  }
  // The page was asked for between codes and did not come whole.
  void failed(MonoTime now) { nextTry_ = now + kPageRetry; }

  // A receiver without health queries: whether its page is due (time code
  // off), and when that is.
  bool checkDue(MonoTime now) const { return now >= nextCheck_; }
  MonoTime nextCheck() const { return nextCheck_; }
  // Its page is read at once.
  void checkNow(MonoTime now) { nextCheck_ = now; }
  // Read again after the interval that fits outputs `valid` or not.
  void checkAgain(MonoTime now, bool valid) {
    nextCheck_ = now + (valid ? std::chrono::nanoseconds(kValidityInterval)
                              : std::chrono::nanoseconds(kInvalidInterval));
  }
  // Not read with the time code off (the health says the validity).
  void noCheck() { nextCheck_ = MonoTime::max(); }

 private:
  MonoTime firstLatest_;
  MonoTime nextTry_{MonoTime::min()};
  bool read_ = false;
  bool wanted_ = false;
  MonoTime nextCheck_{MonoTime::max()};
};

}  // namespace quastro
