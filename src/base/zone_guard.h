// The receiver's time zone while the program has it at zero.
#pragma once

#include <string>

#include "base/program.h"

namespace quastro {

// While it lives, the receiver's zone is set to zero (and its time code may
// run). When it goes, the receiver gets its own zone back and the time code
// stops. When the program ends meanwhile (ExitProgram, a signal), ExitProgram
// gives the zone back and this one has nothing left to do.
class ZoneAtZero {
 public:
  // `savedZone` is the receiver's reply to ":ptim:tzon?".
  ZoneAtZero(Program& program, const std::string& savedZone);
  ~ZoneAtZero();
  ZoneAtZero(const ZoneAtZero&) = delete;
  ZoneAtZero& operator=(const ZoneAtZero&) = delete;

 private:
  Program& program_;
};

}  // namespace quastro
