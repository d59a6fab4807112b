// SPDX-License-Identifier: BSD-2-Clause
// Whether the receiver's outputs may feed the time daemons, from everything
// that says so: its health (the FFOM and the operation status), its status
// page (the synchronization row), and the flags of each time code (its TFOM
// and FFOM, the GPS-UTC offset of a GPS code). Pure: each event comes in as
// an argument, and the verdict, its reason and the line to say (if any) come
// out; the feed asks it before every sample.
//
// What is said: a "not valid" once when it begins and "valid again" once
// when it ends, for the outputs and for the time code alike. The first "not
// valid" of the health waits for the page, so that it is named in the page's
// words (the health has numbers, the page the receiver's own state).
#pragma once

#include <optional>
#include <string>

#include "base/told.h"
#include "link/health.h"
#include "link/status_page.h"
#include "time/time_code_forms.h"

namespace quastro {

class OutputValidity {
 public:
  // What an event gives the feed to say, without the program's prefix.
  using Said = std::optional<std::string>;

  // A health round is done. `whole`: all its queries were asked (not only
  // those that decide the validity first).
  Said health(const ReceiverHealth& health, bool whole);
  // The status page was read.
  Said page(const StatusRows& rows);
  // The page was asked for and did not come whole: a first "not valid" of
  // the health is said in the health's words.
  Said pageFailed();
  // A time code was refused because its flags say the time is not valid,
  // or a GPS code came without a GPS-UTC offset; `flags` as it carried them.
  Said codeNotValid(const std::optional<CodeFlags>& flags, bool noGpsUtc);
  // A time code was accepted: a time code that was not valid is again.
  Said codeAccepted(const std::optional<CodeFlags>& flags);

  // The verdict: a sample may be sent (the outputs are valid; an accepted
  // code has valid flags already).
  bool valid() const { return valid_; }
  // Whether the health or the page has said anything of it yet.
  bool known() const { return known_; }
  // The health answers, but says nothing of the validity: the page is
  // wanted for it.
  bool wantsPage() const { return wantsPage_; }
  // Whether the health says it (an FFOM came), rather than the page.
  bool fromHealth() const { return fromHealth_; }
  // The reason last given for the verdict ("locked, FFOM 0"), "" before one.
  const std::string& reason() const { return reason_; }

 private:
  Said decide(bool valid, const std::string& reason);

  bool valid_ = false;
  bool decided_ = false;     // a verdict was given (and its "not valid" said)
  bool known_ = false;       // from the health or the page
  bool fromHealth_ = false;  // an FFOM came
  bool wantsPage_ = false;
  bool pageSeen_ = false;
  std::string reason_;
  // The health's words for a first "not valid", until the page names it.
  std::optional<std::string> unsaid_;
  Told notValid_;       // the outputs' "not valid"
  Told codeHeldBack_;  // the time code's own "not valid"
};

}  // namespace quastro
