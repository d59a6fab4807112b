// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_family.h"

namespace quastro::sim {

namespace {

// Keeps one row of facts for each receiver kind and finds it by kind, through the enum's value, or
// finds the kind by comparing names.
constexpr ReceiverKind kKinds[] = {ReceiverKind::kZ3816A, ReceiverKind::k58503A,
                                   ReceiverKind::kZ3801A};

// Rows must stand in the order of ReceiverKind: k58503A has the value 1 and so reads the second
// row.
const ReceiverFacts kFacts[] = {
    {"z3816a", "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A", LineSettings{9600, 'N', 8, 1}, true,
     TimeCodeForm::kPositions17, true, false},
    {"58503a", "HEWLETT-PACKARD,58503A,3710A01056,3704-C", LineSettings{9600, 'N', 8, 1}, true,
     TimeCodeForm::kT2, true, true},
    {"z3801a", "HEWLETT-PACKARD,Z3801A,3542A01548,3543-A", LineSettings{19200, 'O', 7, 1}, false,
     TimeCodeForm::kT1, false, true},
};

}  // namespace

const ReceiverFacts& FactsOf(ReceiverKind kind) { return kFacts[static_cast<int>(kind)]; }

std::optional<ReceiverKind> ParseReceiverKind(std::string_view name) {
  // The match is exact, so "Z3816A" in capitals finds nothing.
  for (ReceiverKind kind : kKinds)
    if (name == FactsOf(kind).name) return kind;
  return std::nullopt;
}

}  // namespace quastro::sim
