// The receiver's status page and operating hours (F8).
#pragma once

#include "app/program.h"

namespace quastro {

void ShowStatus(Program& program);

}  // namespace quastro
