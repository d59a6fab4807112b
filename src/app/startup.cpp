#include "app/startup.h"

#include "app/main_screen.h"
#include "app/text.h"
#include "help/usage.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "maintenance/factory_reset.h"
#include "time/clock_setting.h"
#include "time/utc_offset.h"

namespace quastro {

void TakeCommandLine(Program& program, const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& a : arguments) {
    if (a == "--dry-run") {
      program.dryRun = true;
      continue;
    }
    if (!tail.empty()) tail += ' ';
    tail += a;
  }
  std::size_t b = 0;
  while (b < tail.size() && tail[b] == ' ') ++b;
  program.commandLine = ToUpper(tail.substr(b));
}

namespace {

bool AsksForHelp(const Program& program) {
  if (Trim(program.commandLine) == "?") return true;
  for (const std::string& a : program.platform.arguments())
    if (a == "-h" || a == "--help") return true;
  return false;
}

void RunModes(Program& program) {
  program.portCount = 2;
  // The error rule is in force from here on: platform operations report
  // failures as numbers and Trap() stores them.
  program.errorCode = 0;

  if (AsksForHelp(program)) {
    ShowUsage(program);
    ExitProgram(program);
  }
  if (ToLower(program.commandLine).find("gps2defaults") != std::string::npos) {
    FactoryReset(program);
    // The reset ends the program at once, without the steps of the exit.
    EndAtOnce(program);
  }
  DeriveSettingsFileName(program);
  if (ToUpper(program.commandLine).find("AUTOSET") != std::string::npos) AutoSet(program);

  program.screen().setColor(7, 1);
  program.screen().clear();
  FindReceiver(program);
  RunMainMenu(program);
}

}  // namespace

int RunProgram(Program& program) {
  try {
    RunModes(program);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return program.exitStatus;
}

}  // namespace quastro
