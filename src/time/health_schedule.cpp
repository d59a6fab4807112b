// SPDX-License-Identifier: BSD-2-Clause
#include "time/health_schedule.h"

namespace quastro {

std::chrono::nanoseconds HealthQueryCost(HealthQuery query, std::chrono::nanoseconds characterTime) {
  // The query's text, its CR LF, the longest reply with its prompt.
  const auto characters = static_cast<long long>(QueryText(query).size() + 2 + kHealthReplyMost);
  return characterTime * characters + kHealthTurnRound;
}

bool HealthQueryFits(HealthQuery query, std::chrono::nanoseconds characterTime, MonoTime now,
                     MonoTime until) {
  return now + HealthQueryCost(query, characterTime) <= until;
}

}  // namespace quastro
