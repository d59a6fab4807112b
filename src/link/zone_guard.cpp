// SPDX-License-Identifier: BSD-2-Clause
#include "link/zone_guard.h"

#include "link/channel.h"
#include "link/receiver_words.h"

namespace quastro {

ZoneAtZero::ZoneAtZero(Session& session)
    : session_(session) {
  const Outcome read = AskZone(session_, saved_);
  if (read == Outcome::kEscPressed) {
    taken_ = Taken::kEscPressed;
  } else if (read == Outcome::kTerminated) {
    taken_ = Taken::kTerminated;
  } else if (read != Outcome::kDone) {
    taken_ = Taken::kSilent;
  } else if (!IsZoneReply(saved_)) {
    taken_ = Taken::kMalformed;
  } else {
    taken_ = Taken::kAtZero;
    // Recorded before the command goes out: the other way round, an exit between the two steps
    // could leave the receiver at zero with no zone on record to give back.
    session_.zoneToRestore = saved_;
    SendLine(session_, words::kZoneToZero);
  }
}

// Does not ask for the zone again, since a receiver still at zero would answer zero; the zone on
// record stays the one first read.
void ZoneAtZero::zeroAgain() {
  if (session_.zoneToRestore) SendLine(session_, words::kZoneToZero);
}

ZoneAtZero::~ZoneAtZero() {
  // A termination request: the program is ending through its edge, which
  // gives the zone back.
  if (Terminating(session_.platform)) return;
  // With no zone on record nothing is sent, not even the stop of the time code.
  if (!session_.zoneToRestore) return;
  GiveZoneBack(session_);
  StopTimeCode(session_);
}

std::string MalformedZoneLine(const std::string& reply) {
  return "The receiver's time zone reply (" + reply +
         ") is not two whole numbers: the receiver keeps its own zone";
}

}  // namespace quastro
