// Bringing the receiver back to its factory serial settings (gps2defaults).
#pragma once

#include "app/program.h"

namespace quastro {

void DrawResetHeader(Program& program, int background);
void FactoryReset(Program& program);

}  // namespace quastro
