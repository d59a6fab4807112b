// SPDX-License-Identifier: BSD-2-Clause
#include "link/zone_guard.h"

#include <exception>

#include "link/channel.h"
#include "link/receiver_words.h"

namespace quastro {

ZoneAtZero::ZoneAtZero(Session& session)
    : session_(session), unwinding_(std::uncaught_exceptions()) {
  const Outcome read = AskZone(session_, saved_);
  if (read == Outcome::kEscPressed) {
    taken_ = Taken::kEscPressed;
  } else if (read != Outcome::kDone) {
    taken_ = Taken::kSilent;
  } else if (!IsZoneReply(saved_)) {
    taken_ = Taken::kMalformed;
  } else {
    taken_ = Taken::kAtZero;
    session_.zoneToRestore = saved_;
    SendLine(session_, words::kZoneToZero);
  }
}

void ZoneAtZero::zeroAgain() {
  if (session_.zoneToRestore) SendLine(session_, words::kZoneToZero);
}

ZoneAtZero::~ZoneAtZero() {
  // The program is ending through its edge, which gives the zone back.
  if (std::uncaught_exceptions() > unwinding_) return;
  if (!session_.zoneToRestore) return;
  GiveZoneBack(session_);
  StopTimeCode(session_);
}

std::string MalformedZoneLine(const std::string& reply) {
  return "The receiver's time zone reply (" + reply +
         ") is not two whole numbers: the receiver keeps its own zone";
}

}  // namespace quastro
