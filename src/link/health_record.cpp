// SPDX-License-Identifier: BSD-2-Clause
#include "link/health_record.h"

#include "base/text.h"

namespace quastro {

namespace {

// The operation status condition's bits.
constexpr int kPowerUpBit = 1 << 0;
constexpr int kLockedBit = 1 << 1;
constexpr int kHoldoverBit = 1 << 2;

}  // namespace

// The bits can be set together, so the order of the tests decides: 6 (locked and holdover) gives
// "holdover", 7 gives "power-up", and 0 gives "recovery".
std::string StateOfOperation(int operation) {
  if (operation & kPowerUpBit) return "power-up";
  if (operation & kHoldoverBit) return "holdover";
  if (operation & kLockedBit) return "locked";
  return "recovery";
}

double OffsetMicroseconds(double seconds) { return ShiftDecimal(seconds, 6); }

// An empty state does not count against validity; a missing FFOM does.
bool ReceiverHealth::saysValid() const { return ffom && *ffom != 3 && state != "power-up"; }

bool ReceiverHealth::answered() const {
  return tfom || ffom || tiNs || efcPercent || holdoverS || predictUs || satellites || operation ||
         gpsUtc;
}

}  // namespace quastro
