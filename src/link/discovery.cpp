#include "link/discovery.h"
namespace quastro {
std::optional<int> ForcedPort(std::string_view) { return std::nullopt; }
void FindReceiver(Program& program) { ExitProgram(program); }
void ShowReceiverInfo(Program&) {}
std::vector<std::string> PortProblemLines(const Program&) { return {}; }
}  // namespace quastro
