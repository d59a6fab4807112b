// SPDX-License-Identifier: BSD-2-Clause
#include "app/startup.h"

#include <cstring>

#include "app/modes.h"
#include "base/screens.h"
#include "help/usage.h"
#include "time/refclock.h"

namespace quastro {

void TakeArguments(Program& program, const CommandLine& line) {
  const Arguments& options = line.options;
  program.mode = line.mode;
  program.forcedPort = line.forcedPort;
  if (line.portAndRate.refusal.empty()) {
    program.commandPort = line.portAndRate.port;
    program.commandRate = line.portAndRate.rate;
    program.commandFrame = line.portAndRate.frame;
  }
  program.portAndRateRefusal = line.portAndRate.refusal;
  program.resetPortText = line.resetPortText;
  program.resetRate = line.resetRate;
  program.resetFrame = line.resetFrame;
  // Any value of QUASTRO_DRY_RUN but "0" asks for a dry run: a "yes" must
  // not set the clock for real.
  const std::string dryRun = program.platform.process().environment("QUASTRO_DRY_RUN");
  program.dryRun = options.dryRun || (!dryRun.empty() && dryRun != "0");
  program.leaveHardwareClock = options.noRtc;
  program.wireLogPath = options.log;
  // chrony's socket by default; with --shm only when --chrony-sock names it.
  program.shmUnit = line.shmUnit;
  program.chronySocket = !options.chronySock.empty() ? options.chronySock
                         : line.shmUnit             ? std::string()
                                                    : std::string(kDefaultChronySocket);
  program.serveSocket = options.serve;
  program.historyDir = options.historyDir;
  program.metricsDir = options.metricsDir;
  if (line.historyDays) program.historyDays = *line.historyDays;
  if (line.healthEvery) program.healthEvery = *line.healthEvery;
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
  const PlatformError error = program.platform.serial().startWireLog(program.wireLogPath);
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
    if (!program.platform.process().environmentSet(variable) || !program.platform.process().environment(variable).empty())
      continue;
    ShowFailure(program.screen(), {std::string("quastro: ") + variable +
                                   " is set but empty: name a device in it, or unset it"});
    throw ProgramEnd{kStatusUsage};
  }
}

// A socket path that can never be chrony's is refused before anything is
// opened; one that is not there yet is waited for.
void RefuseImpossibleSocket(Program& program) {
  if (program.mode != Mode::kRefClock || program.chronySocket.empty()) return;
  const std::string why = program.platform.sockets().datagramPathProblem(program.chronySocket);
  if (why.empty()) return;
  ShowFailure(program.screen(), {"quastro: --chrony-sock " + program.chronySocket + ": " + why});
  throw ProgramEnd{kStatusUsage};
}

// With raised privileges the environment and the paths on the command line
// are the user's: a device outside /dev, the wire log and the user's
// settings would let anyone feed the clock or write any file.
void DistrustTheUser(Program& program) {
  if (!program.platform.process().raisedPrivileges()) return;
  program.privileged = true;
  for (std::string& device : program.comDevices)
    if (device.rfind("/dev/", 0) != 0) device.clear();
  program.wireLogPath.clear();
  if (!program.chronySocket.empty()) program.chronySocket = kDefaultChronySocket;
  program.serveSocket.clear();
  program.historyDir.clear();
  program.metricsDir.clear();
  ShowFailure(program.screen(),
              {"quastro runs with raised privileges: QUASTRO_COM1, QUASTRO_COM2, "
               "XDG_CONFIG_HOME, device paths outside /dev, --log, --chrony-sock, --serve, "
               "--history-dir and --metrics-dir are ignored, and no settings file is written"});
}

}  // namespace

int RunProgram(Program& program) {
  program.showUsage = ShowUsage;
  try {
    DistrustTheUser(program);
    if (!program.privileged) RefuseEmptyDeviceVariables(program);
    RefuseImpossibleSocket(program);
    StartWireLog(program);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  // A dry run measures on the recording clock: from here on nothing can
  // step the system's.
  if (program.dryRun) program.platform.useRecordingClock();
  Session session(program);
  return RunModes(session);
}

}  // namespace quastro
