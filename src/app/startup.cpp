// SPDX-License-Identifier: BSD-2-Clause
#include "app/startup.h"

#include <cstring>

#include "app/modes.h"
#include "base/screens.h"
#include "help/usage.h"
#include "time/refclock.h"
#include "time/utc_offset.h"

namespace quastro {

void TakeArguments(Program& program, const CommandLine& line) {
  const Arguments& options = line.options;
  program.mode = line.mode;
  StartOptions& start = program.start;
  // Any value of QUASTRO_DRY_RUN but "0" asks for a dry run: a "yes" must
  // not set the clock for real.
  const std::string dryRun = program.platform.process().environment("QUASTRO_DRY_RUN");
  start.dryRun = options.dryRun || (!dryRun.empty() && dryRun != "0");
  start.wireLogPath = options.log;
  start.devices.named = {options.com1, options.com2};

  InteractiveOptions& interactive = program.interactive;
  interactive.forcedPort = line.forcedPort;
  interactive.clock.leaveHardwareClock = options.noRtc;

  program.autoSet.portAndRate = line.portAndRate;
  program.autoSet.clock.unattended = true;
  program.autoSet.clock.leaveHardwareClock = options.noRtc;

  program.reset = {line.resetPortText, line.resetRate, line.resetFrame};

  RefClockOptions& refClock = program.refClock;
  refClock.portAndRate = line.portAndRate;
  // chrony's socket by default; with --shm only when --chrony-sock names it.
  refClock.feed.shmUnit = line.shmUnit;
  refClock.feed.chronySocket = !options.chronySock.empty() ? options.chronySock
                               : line.shmUnit             ? std::string()
                                                          : std::string(kDefaultChronySocket);
  if (line.healthEvery) refClock.feed.healthEvery = *line.healthEvery;
  refClock.serveSocket = options.serve;
  refClock.historyDir = options.historyDir;
  refClock.metricsDir = options.metricsDir;
  if (line.historyDays) refClock.historyDays = *line.historyDays;

  if (!options.device.empty()) {
    // The mode's port is the only one opened: the search is forced to COM1,
    // autoset and gps2defaults open the port they name.
    start.devices.named = {options.device, options.device};
    interactive.forcedPort = 1;
  }
}

void TakeCommandLine(Program& program, const std::vector<std::string>& arguments) {
  TakeArguments(program, ParseCommandLine(arguments));
}

namespace {

// Starts the wire log at `path` ("" for none); a log that cannot be written
// ends the program before anything is sent: false then.
bool StartWireLog(SerialDevice& serial, Screen& s, const std::string& path) {
  if (path.empty()) return true;
  const PlatformError error = serial.startWireLog(path);
  if (!error.failed()) return true;
  s.setFailureText(true);
  s.printLine("quastro: cannot write the log " + path + ": " + error.text);
  s.setFailureText(false);
  return false;
}

// A device variable set to nothing is a mistake, not the default device:
// the program ends before anything is opened. False then.
bool RefuseEmptyDeviceVariables(ProcessInfo& process, Screen& s) {
  for (const char* variable : {"QUASTRO_COM1", "QUASTRO_COM2"}) {
    if (!process.environmentSet(variable) || !process.environment(variable).empty()) continue;
    ShowFailure(s, {std::string("quastro: ") + variable +
                    " is set but empty: name a device in it, or unset it"});
    return false;
  }
  return true;
}

// A path for chrony's socket (`socket`, "" for none) that can never be
// chrony's is refused before the keeper opens anything (false); one that
// is not there yet is waited for.
bool RefuseImpossibleSocket(LocalSockets& sockets, Screen& s, Mode mode,
                            const std::string& socket) {
  if (mode != Mode::kRefClock || socket.empty()) return true;
  const std::string why = sockets.datagramPathProblem(socket);
  if (why.empty()) return true;
  ShowFailure(s, {"quastro: --chrony-sock " + socket + ": " + why});
  return false;
}

// With raised privileges the environment and the paths on the command line
// are the user's: a device outside /dev, the wire log and the user's
// settings would let anyone feed the clock or write any file.
void DistrustTheUser(ProcessInfo& process, Screen& s, StartOptions& start,
                     RefClockOptions& refClock) {
  if (!process.raisedPrivileges()) return;
  start.privileged = true;
  start.devices.followEnvironment = false;
  for (std::string& device : start.devices.named)
    if (device.rfind("/dev/", 0) != 0) device.clear();
  start.wireLogPath.clear();
  if (!refClock.feed.chronySocket.empty()) refClock.feed.chronySocket = kDefaultChronySocket;
  refClock.serveSocket.clear();
  refClock.historyDir.clear();
  refClock.metricsDir.clear();
  ShowFailure(s, {"quastro runs with raised privileges: QUASTRO_COM1, QUASTRO_COM2, "
                  "XDG_CONFIG_HOME, device paths outside /dev, --log, --chrony-sock, --serve, "
                  "--history-dir and --metrics-dir are ignored, and no settings file is written"});
}

}  // namespace

int RunProgram(Program& program) {
  Platform& platform = program.platform;
  Screen& s = platform.terminal().screen();
  DistrustTheUser(platform.process(), s, program.start, program.refClock);
  if (!program.start.privileged && !RefuseEmptyDeviceVariables(platform.process(), s))
    return kStatusUsage;
  if (!RefuseImpossibleSocket(platform.sockets(), s, program.mode,
                              program.refClock.feed.chronySocket))
    return kStatusUsage;
  if (!StartWireLog(platform.serial(), s, program.start.wireLogPath)) return kStatusCannotCreate;
  // A dry run measures on the recording clock: from here on nothing can step the
  // system's.
  if (program.start.dryRun) platform.useRecordingClock();
  // The offset the clock setting keeps, in the user's settings file.
  const SettingsFiles settings =
      DeriveSettingsFileName(platform.process(), platform.fileSystem(), platform.conventions(),
                             program.start.privileged);
  program.interactive.clock.settings = settings;
  program.autoSet.clock.settings = settings;
  Session session(platform, program.start.devices, ShowUsage);
  return RunModes(session, program);
}

}  // namespace quastro
