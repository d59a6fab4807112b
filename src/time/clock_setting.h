// Setting the computer's clock from the receiver's time code (F10, autoset).
#pragma once

#include <cstdint>

#include "app/program.h"

namespace quastro {

void SetComputerClock(Program& program);
[[noreturn]] void AutoSet(Program& program);
void ShowGpsError(Program& program, std::int16_t kind);

}  // namespace quastro
