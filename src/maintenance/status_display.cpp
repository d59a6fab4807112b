#include "maintenance/status_display.h"
namespace quastro {
void ShowStatus(Program&) {}
}  // namespace quastro
