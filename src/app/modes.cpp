// SPDX-License-Identifier: BSD-2-Clause
#include "app/modes.h"

#include "app/keeper.h"
#include "app/keeper_view.h"
#include "app/main_screen.h"
#include "app/options.h"
#include "base/screens.h"
#include "help/usage.h"
#include "link/channel.h"
#include "link/discovery.h"
#include "link/port_open.h"
#include "maintenance/factory_reset.h"
#include "time/clock_setting.h"
#include "time/refclock.h"
#include "time/sample_sinks.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

// Ends the run at once, as the factory-defaults reset does: the port closed,
// nothing more sent.
[[noreturn]] void EndAtOnce(Session& session) {
  CloseAllChannels(session);
  throw ProgramEnd{session.program.exitStatus};
}

// Finds the receiver, then the main menu until Esc.
[[noreturn]] void Interactive(Session& session) {
  Program& program = session.program;
  DeriveSettingsFileName(program);
  program.screen().setColor(kGrey, kBlue);
  program.screen().clear();
  // A receiver that quastro refclock keeps is shown as the keeper sees it;
  // its port is not opened.
  if (RunKeptReceiver(session)) ExitProgram(session);
  if (FindReceiver(session, [&session] { DrawMainScreenOrEnd(session); }) == Outcome::kDone)
    RunMainMenu(session);
  ExitProgram(session);
}

// autoset <port> <rate>: opens the port, identifies the receiver, sets the
// clock. Exit status 0 only when the clock was set.
[[noreturn]] void AutoSet(Session& session) {
  Program& program = session.program;
  DeriveSettingsFileName(program);
  // Every way out but a set clock is a failure for cron and systemd.
  program.exitStatus = 1;
  if (!TakePortAndRate(session)) ExitProgram(session);
  // A port another program holds stays held for the whole try: it is said
  // at once, under the headline without "(Timed Out)", since nothing timed
  // out.
  if (OpenReceiverChannel(session, session.comPort, session.baudRate).failed() &&
      PortHeldByAnother(session, session.comPort)) {
    std::vector<std::string> lines = PortProblemLines(session);
    lines.insert(lines.begin(), kSetFailedMessage);
    ShowFailure(session.screen(), lines);
    ExitProgram(session);
  }
  if (IdentifyReceiver(session) == Outcome::kEscPressed) ExitProgram(session);
  if (!session.portNote.empty()) ShowFailure(session.screen(), {session.portNote});
  SetComputerClock(session);
  ExitProgram(session);
}

// refclock <port> <rate>: feeds chrony until a termination request.
[[noreturn]] void RefClock(Session& session) {
  Program& program = session.program;
  if (!program.platform.conventions().referenceClock) {
    ShowFailure(program.screen(),
                {program.shmUnit ? "refclock --shm writes a System V shared-memory segment, "
                                   "which this system does not have"
                                 : "refclock feeds chrony's SOCK driver, which this system does "
                                   "not have"});
    program.exitStatus = kStatusUsage;
    EndAtOnce(session);
  }
  program.exitStatus = 1;
  if (!TakePortAndRate(session)) ExitProgram(session);
  std::string to = program.chronySocket;
  if (program.shmUnit) to += (to.empty() ? "" : " and ") + ShmUnitName(*program.shmUnit);
  RefClockSay(session, "receiver at " + DevicePath(session, session.comPort) + ", " +
                           std::to_string(session.baudRate) + " BPS; samples to " + to);
  // The feed opens the port, and opens it again until it can. The keeper's
  // socket goes with it, whichever way it ends.
  int status = 0;
  {
    Keeper keeper(session);
    status = FeedChrony(session, &keeper);
  }
  program.exitStatus = status;
  ExitProgram(session);
}

[[noreturn]] void Dispatch(Session& session) {
  Program& program = session.program;
  switch (program.mode) {
    case Mode::kUsage:
      ShowUsage(program);
      ExitProgram(session);
    case Mode::kFactoryReset:
      // The reset is never sent past a keeper that holds the receiver.
      if ((program.resetPortText == "1" || program.resetPortText == "2") &&
          RefuseKeptPort(session, program.resetPortText == "1" ? 1 : 2)) {
        program.exitStatus = 1;
        EndAtOnce(session);
      }
      program.exitStatus = FactoryReset(session);
      // The reset ends the program at once, without the steps of the exit.
      EndAtOnce(session);
    case Mode::kAutoSet:
      AutoSet(session);
    case Mode::kRefClock:
      RefClock(session);
    case Mode::kWatch:
    case Mode::kStatus:
    case Mode::kHistory:
    case Mode::kWeb:
      // The keeper's clients and the history print lines, never the screen:
      // main runs them before the screen is taken (watch_client.h,
      // history_mode.h). Not to be reached.
      program.exitStatus = kStatusInternal;
      EndAtOnce(session);
    case Mode::kInteractive:
      break;
  }
  Interactive(session);
}

}  // namespace

void ExitProgram(Session& session) {
  EndConversation(session);
  session.screen().locate(25, 1);
  EndAtOnce(session);
}

int RunModes(Session& session) {
  try {
    try {
      Dispatch(session);
    } catch (const Terminated& t) {
      // A termination request: the orderly exit, whatever the mode was doing.
      session.program.exitStatus = 128 + t.signal;
      ExitProgram(session);
    }
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace quastro
