// SPDX-License-Identifier: BSD-2-Clause
// The receiver's time zone while the program has it at zero.
#pragma once

#include <string>

#include "link/session.h"

namespace quastro {

// Reads the receiver's zone and, when the reply is one the program can give
// back (IsZoneReply), sets the zone to zero. While the guard lives the
// receiver's time code may run; when it goes, the receiver gets its own zone
// back and the time code stops. Nothing is changed on the receiver unless
// the zone was read in good form. When the program ends meanwhile (a
// termination request), the modes' edge gives the zone back instead
// (EndConversation), once.
class ZoneAtZero {
 public:
  enum class Taken {
    kAtZero,     // the zone was read and is now zero
    kEscPressed, // Esc while it was read: nothing changed
    kTerminated, // a termination request while it was read: nothing changed
    kSilent,     // no reply in time: nothing changed
    kMalformed,  // a reply that is no zone (saved() holds it): nothing changed
  };

  explicit ZoneAtZero(Session& session);
  ~ZoneAtZero();
  ZoneAtZero(const ZoneAtZero&) = delete;
  ZoneAtZero& operator=(const ZoneAtZero&) = delete;

  Taken taken() const { return taken_; }
  // The receiver's reply to the zone query.
  const std::string& saved() const { return saved_; }
  // Sets the zone to zero once more (after the receiver was silent: it may
  // have been switched off and on).
  void zeroAgain();

 private:
  Session& session_;
  Taken taken_ = Taken::kSilent;
  std::string saved_;
};

// Why the receiver's zone reply cannot be used, for a refusal's message.
std::string MalformedZoneLine(const std::string& reply);

}  // namespace quastro
