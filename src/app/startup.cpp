// SPDX-License-Identifier: BSD-2-Clause
#include "app/startup.h"

#include <cstring>

#include "app/modes.h"
#include "base/screens.h"
#include "base/text.h"
#include "help/usage.h"
#include "link/discovery.h"
#include "time/refclock.h"

namespace quastro {

void TakeArguments(Program& program, const Arguments& arguments) {
  std::string tail;
  for (const std::string& word : arguments.words) {
    if (!tail.empty()) tail += ' ';
    tail += word;
  }
  program.commandLine = ToUpper(TrimLeft(tail));
  program.mode = ModeOf(program.commandLine, arguments.help);
  // Any value of QUASTRO_DRY_RUN but "0" asks for a dry run: a "yes" must
  // not set the clock for real.
  const std::string dryRun = program.platform.environment("QUASTRO_DRY_RUN");
  program.dryRun = arguments.dryRun || (!dryRun.empty() && dryRun != "0");
  program.leaveHardwareClock = arguments.noRtc;
  program.wireLogPath = arguments.log;
  program.chronySocket = arguments.chronySock.empty() ? kDefaultChronySocket : arguments.chronySock;
  program.comDevices = {arguments.com1, arguments.com2};
  program.forcedPort = ForcedPort(program.commandLine);
  if (!arguments.device.empty()) {
    // The mode's port is the only one opened: the search is forced to COM1,
    // autoset and gps2defaults open the port they name.
    program.comDevices = {arguments.device, arguments.device};
    program.forcedPort = 1;
  }
}

void TakeCommandLine(Program& program, const std::vector<std::string>& arguments) {
  TakeArguments(program, ParseArguments(arguments));
}

Mode ModeOf(const std::string& commandLine, bool help) {
  if (help || Trim(commandLine) == "?") return Mode::kUsage;
  if (ToLower(commandLine).find("gps2defaults") != std::string::npos) return Mode::kFactoryReset;
  if (commandLine.find("AUTOSET") != std::string::npos) return Mode::kAutoSet;
  if (commandLine.find("REFCLOCK") != std::string::npos) return Mode::kRefClock;
  return Mode::kInteractive;
}

namespace {

// Starts the wire log the command line asks for; a log that cannot be
// written ends the program before anything is sent.
void StartWireLog(Program& program) {
  if (program.wireLogPath.empty()) return;
  const PlatformError error = program.platform.startWireLog(program.wireLogPath);
  if (!error.failed()) return;
  Screen& s = program.screen();
  s.setFailureText(true);
  s.printLine("quastro: cannot write the log " + program.wireLogPath + ": " + error.text);
  s.setFailureText(false);
  throw ProgramEnd{kStatusCannotCreate};
}

// A device variable set to nothing is a mistake, not the default device:
// the program ends before anything is opened.
void RefuseEmptyDeviceVariables(Program& program) {
  for (const char* variable : {"QUASTRO_COM1", "QUASTRO_COM2"}) {
    if (!program.platform.environmentSet(variable) || !program.platform.environment(variable).empty())
      continue;
    ShowFailure(program.screen(), {std::string("quastro: ") + variable +
                                   " is set but empty: name a device in it, or unset it"});
    throw ProgramEnd{kStatusUsage};
  }
}

// With raised privileges the environment and the paths on the command line
// are the user's: a device outside /dev, the wire log and the user's
// settings would let anyone feed the clock or write any file.
void DistrustTheUser(Program& program) {
  if (!program.platform.raisedPrivileges()) return;
  program.privileged = true;
  for (std::string& device : program.comDevices)
    if (device.rfind("/dev/", 0) != 0) device.clear();
  program.wireLogPath.clear();
  program.chronySocket = kDefaultChronySocket;
  ShowFailure(program.screen(),
              {"quastro runs with raised privileges: QUASTRO_COM1, QUASTRO_COM2, "
               "XDG_CONFIG_HOME, device paths outside /dev, --log and --chrony-sock are "
               "ignored, and no settings file is written"});
}

}  // namespace

int RunProgram(Program& program) {
  program.showUsage = ShowUsage;
  try {
    DistrustTheUser(program);
    if (!program.privileged) RefuseEmptyDeviceVariables(program);
    StartWireLog(program);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  // A dry run measures on the null clock: from here on nothing can step the
  // system's.
  if (program.dryRun) program.platform.useNullClock();
  Session session(program);
  return RunModes(session);
}

}  // namespace quastro
