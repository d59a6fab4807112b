#include "app/startup.h"

#include "app/main_screen.h"
#include "base/text.h"
#include "help/usage.h"
#include "base/channel.h"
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
  program.commandLine = ToUpper(TrimLeft(tail));
  program.mode = ModeOf(program.commandLine, arguments);
}

Mode ModeOf(const std::string& commandLine, const std::vector<std::string>& arguments) {
  if (Trim(commandLine) == "?") return Mode::kUsage;
  for (const std::string& a : arguments)
    if (a == "-h" || a == "--help") return Mode::kUsage;
  if (ToLower(commandLine).find("gps2defaults") != std::string::npos) return Mode::kFactoryReset;
  if (commandLine.find("AUTOSET") != std::string::npos) return Mode::kAutoSet;
  return Mode::kInteractive;
}

namespace {

void RunModes(Program& program) {
  program.showUsage = ShowUsage;
  switch (program.mode) {
    case Mode::kUsage:
      ShowUsage(program);
      ExitProgram(program);
    case Mode::kFactoryReset:
      FactoryReset(program);
      // The reset ends the program at once, without the steps of the exit.
      EndAtOnce(program);
    case Mode::kAutoSet:
      DeriveSettingsFileName(program);
      AutoSet(program);
    case Mode::kInteractive:
      break;
  }
  DeriveSettingsFileName(program);
  program.screen().setColor(kGrey, kBlue);
  program.screen().clear();
  FindReceiver(program, DrawMainScreenOrEnd);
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
