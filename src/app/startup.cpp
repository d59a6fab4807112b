// SPDX-License-Identifier: BSD-2-Clause
#include "app/startup.h"

#include <cstring>

#include "app/main_screen.h"
#include "base/screens.h"
#include "help/usage.h"
#include "base/channel.h"
#include "link/discovery.h"
#include "maintenance/factory_reset.h"
#include "time/clock_setting.h"
#include "time/refclock.h"
#include "time/utc_offset.h"

namespace quastro {

void TakeArguments(Program& program, const CommandLine& line) {
  const Arguments& options = line.options;
  program.mode = line.mode;
  program.forcedPort = line.forcedPort;
  if (line.portAndRate.refusal.empty()) {
    program.comPort = line.portAndRate.port;
    program.baudRate = line.portAndRate.rate;
  }
  program.portAndRateRefusal = line.portAndRate.refusal;
  program.resetPortText = line.resetPortText;
  // Any value of QUASTRO_DRY_RUN but "0" asks for a dry run: a "yes" must
  // not set the clock for real.
  const std::string dryRun = program.platform.environment("QUASTRO_DRY_RUN");
  program.dryRun = options.dryRun || (!dryRun.empty() && dryRun != "0");
  program.leaveHardwareClock = options.noRtc;
  program.wireLogPath = options.log;
  program.chronySocket = options.chronySock.empty() ? kDefaultChronySocket : options.chronySock;
  program.comDevices = {options.com1, options.com2};
  if (!options.device.empty()) {
    // The mode's port is the only one opened: the search is forced to COM1,
    // autoset and gps2defaults open the port they name.
    program.comDevices = {options.device, options.device};
    program.forcedPort = 1;
  }
}

void TakeCommandLine(Program& program, const std::vector<std::string>& arguments) {
  TakeArguments(program, ParseCommandLine(arguments));
}

namespace {

// Starts the wire log the command line asks for; a log that cannot be
// written ends the program before anything is sent.
void StartWireLog(Program& program) {
  if (program.wireLogPath.empty()) return;
  const int error = program.platform.startWireLog(program.wireLogPath);
  if (error == 0) return;
  Screen& s = program.screen();
  s.setFailureText(true);
  s.printLine("quastro: cannot write the log " + program.wireLogPath + ": " +
              std::strerror(error));
  s.setFailureText(false);
  program.exitStatus = kStatusCannotCreate;
  EndAtOnce(program);
}

// A device variable set to nothing is a mistake, not the default device:
// the program ends before anything is opened.
void RefuseEmptyDeviceVariables(Program& program) {
  for (const char* variable : {"QUASTRO_COM1", "QUASTRO_COM2"}) {
    if (!program.platform.environmentSet(variable) || !program.platform.environment(variable).empty())
      continue;
    ShowFailure(program.screen(), {std::string("quastro: ") + variable +
                                   " is set but empty: name a device in it, or unset it"});
    program.exitStatus = kStatusUsage;
    EndAtOnce(program);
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

void RunModes(Program& program) {
  program.showUsage = ShowUsage;
  DistrustTheUser(program);
  if (!program.privileged) RefuseEmptyDeviceVariables(program);
  StartWireLog(program);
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
    case Mode::kRefClock:
      if (!program.platform.conventions().referenceClock) {
        ShowFailure(program.screen(),
                    {"refclock feeds chrony's SOCK driver, which this system does not have"});
        program.exitStatus = kStatusUsage;
        EndAtOnce(program);
      }
      RefClock(program);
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
