// SPDX-License-Identifier: BSD-2-Clause
#include "time/output_validity.h"

namespace quastro {

namespace {

// What a validity line says of the receiver's health: "locked, FFOM 0".
std::string HealthState(const ReceiverHealth& health) {
  std::string text = health.state.empty() ? std::string("state not known") : health.state;
  if (health.ffom) text += ", FFOM " + std::to_string(*health.ffom);
  return text;
}

}  // namespace

OutputValidity::Said OutputValidity::health(const ReceiverHealth& health, bool whole) {
  // Without an FFOM the verdict stays as it was, whoever gave it.
  if (!health.ffom) {
    // Answers, but not the FFOM: its page says it.
    if (whole && !fromHealth_) wantsPage_ = true;
    return std::nullopt;
  }
  fromHealth_ = true;
  known_ = true;
  wantsPage_ = false;
  const std::string reason = HealthState(health);
  // No verdict was given and no page seen: samples are held back from now on, but the words wait
  // in unsaid_ for page() or pageFailed(). decided_ stays false, so another such round only renews
  // the words.
  if (!health.saysValid() && !decided_ && !pageSeen_) {
    valid_ = false;
    reason_ = reason;
    unsaid_ = reason;
    return std::nullopt;
  }
  // Words still waiting are out of date once a verdict is given here.
  unsaid_.reset();
  return decide(health.saysValid(), reason);
}

OutputValidity::Said OutputValidity::page(const StatusRows& rows) {
  pageSeen_ = true;
  const std::string state = SynchronizationState(rows);
  const std::optional<bool> valid = OutputsValid(rows);
  // The verdict stays not valid even when the page reads as valid; the page lends its words only
  // when it agrees and names a state.
  if (unsaid_) {
    // Only the health leaves words unsaid: it decides, and the page names.
    const std::string words = valid == false && !state.empty() ? state : *unsaid_;
    unsaid_.reset();
    return decide(false, words);
  }
  // Once an FFOM has come, the page no longer changes the verdict.
  if (fromHealth_) return std::nullopt;
  wantsPage_ = false;
  known_ = true;
  // A page that does not tell the validity counts as not valid, so no sample goes out on a doubt.
  return decide(valid.value_or(false), state.empty() ? std::string("no synchronization row") : state);
}

OutputValidity::Said OutputValidity::pageFailed() {
  if (!unsaid_) return std::nullopt;
  const std::string words = *unsaid_;
  unsaid_.reset();
  return decide(false, words);
}

OutputValidity::Said OutputValidity::codeNotValid(const std::optional<CodeFlags>& flags,
                                                  bool noGpsUtc) {
  // Said once until codeAccepted() ends it. The outputs' verdict is untouched here: a refused code
  // gives no sample anyway.
  if (codeHeldBack_.standing()) return std::nullopt;
  const std::string why =
      !noGpsUtc && flags ? NotValidReason(*flags)
                         : std::string("the receiver gives no GPS-UTC offset yet for its GPS time code");
  codeHeldBack_.says(why);
  return why + ": no samples until it is";
}

OutputValidity::Said OutputValidity::codeAccepted(const std::optional<CodeFlags>& flags) {
  if (!codeHeldBack_.over()) return std::nullopt;
  const std::string shown = flags ? " (" + FlagsLine(*flags) + ")" : "";
  return "the receiver's time is valid again" + shown + ": samples go on";
}

OutputValidity::Said OutputValidity::decide(bool valid, const std::string& reason) {
  Said said;
  // Said once as the outputs stop being valid, whatever the reasons after.
  if (!valid && notValid_.says("not valid"))
    said = "receiver's outputs are not valid (" + reason + "): no samples until they are";
  if (valid && notValid_.over())
    said = "receiver's outputs are valid again (" + reason + "): samples go on";
  // Stored even when nothing is said, so reason() follows a change such as FFOM 2 to FFOM 3 while
  // the outputs stay not valid.
  valid_ = valid;
  decided_ = true;
  reason_ = reason;
  return said;
}

}  // namespace quastro
