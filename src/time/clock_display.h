// The large clock of local and UTC time (F9).
#pragma once

#include "app/program.h"

namespace quastro {

void ClockDisplay(Program& program);

}  // namespace quastro
