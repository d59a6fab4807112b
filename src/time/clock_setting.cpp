#include "time/clock_setting.h"
namespace quastro {
void SetComputerClock(Program&) {}
void AutoSet(Program& program) { ExitProgram(program); }
void ShowGpsError(Program&, std::int16_t) {}
}  // namespace quastro
