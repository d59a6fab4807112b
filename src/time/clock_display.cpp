#include "time/clock_display.h"
namespace quastro {
void ClockDisplay(Program&) {}
}  // namespace quastro
