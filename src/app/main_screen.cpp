#include "app/main_screen.h"
namespace quastro {
const std::array<std::string, 18>& BannerLines() { static std::array<std::string, 18> b; return b; }
void DrawMainScreen(Program&) {}
void ShowIntegrityFailure(Program& program) { ExitProgram(program); }
void RunMainMenu(Program& program) { ExitProgram(program); }
}  // namespace quastro
