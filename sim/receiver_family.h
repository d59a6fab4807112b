// SPDX-License-Identifier: BSD-2-Clause
// The receivers of the family that the simulated receiver can be: what each
// is at the factory (its serial setting, echo, identification) and which
// time code it sends and how. The instrument's command set follows the model
// too (scpi_instrument.cpp): what one model lacks is an undefined header on it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/serial_options.h"
#include "sim/serial_peer.h"

namespace quastro::sim {

enum class ReceiverKind {
  kZ3816A,  // the 17-position code, continuous, 9600 8N1, echo
  k58503A,  // T2 (or T1), continuous after :PTIM:TCOD:CONT 1, 9600 8N1, echo
  kZ3801A,  // T1 (or T2) only when asked with :PTIM:TCOD?, 19200 7O1, no echo
};

enum class TimeCodeForm {
  kPositions17,  // the 17-position code of receiver_time.h
  kT1,           // :PTIM:TCOD:FORM F1
  kT2,           // :PTIM:TCOD:FORM F2
};

// A T1 or T2 line leaves this long after the 1PPS edge of the second before
// the one it names.
inline constexpr MonoTime kTimeCodeAfterEdge = std::chrono::milliseconds(20);

struct ReceiverFacts {
  const char* name;                // as --model names it: "z3816a"
  const char* identification;      // *IDN?
  LineSettings factoryLine;        // also what :SYST:COMM:SER:PRES restores
  bool echo;                       // at the factory
  TimeCodeForm timeCode;           // at power-up
  bool continuous;                 // has :PTIM:TCOD:CONT
  bool polled;                     // has :PTIM:TCOD? and :PTIM:TCOD:FORM
};

const ReceiverFacts& FactsOf(ReceiverKind kind);
std::optional<ReceiverKind> ParseReceiverKind(std::string_view name);

}  // namespace quastro::sim
