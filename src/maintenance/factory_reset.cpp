#include "maintenance/factory_reset.h"
namespace quastro {
void DrawResetHeader(Program&, int) {}
void FactoryReset(Program&) {}
}  // namespace quastro
