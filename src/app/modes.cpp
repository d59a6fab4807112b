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
// nothing more sent. Returns `status`.
int EndAtOnce(Session& session, int status) {
  CloseAllChannels(session);
  return status;
}

// Finds the receiver, then the main menu until Esc.
int Interactive(Session& session, const InteractiveOptions& options) {
  Screen& s = session.screen();
  s.setColor(kGrey, kBlue);
  s.clear();
  // A program file whose banner was altered goes no further.
  if (!BannerIntact(BannerLines())) {
    s.clear();
    return ShowIntegrityFailure(session);
  }
  // A receiver that quastro refclock keeps is shown as the keeper sees it;
  // its port is not opened.
  if (const std::optional<Outcome> kept =
          RunKeptReceiver(session, options.forcedPort, options.clock.settings))
    return *kept == Outcome::kTerminated ? ExitTerminated(session) : ExitProgram(session, 0);
  const Outcome found =
      FindReceiver(session, options.forcedPort, [&s] { DrawMainScreen(s); });
  if (found == Outcome::kTerminated) return ExitTerminated(session);
  if (found == Outcome::kDone && RunMainMenu(session, options.clock) == Outcome::kTerminated)
    return ExitTerminated(session);
  // No receiver answered: a failure.
  return ExitProgram(session, found == Outcome::kTimedOut ? 1 : 0);
}

// autoset <port> <rate>: opens the port, identifies the receiver, sets the
// clock. Exit status 0 only when the clock was set: every other way out is
// a failure for cron and systemd.
int AutoSet(Session& session, const AutoSetOptions& options) {
  if (!TakePortAndRate(session, options.portAndRate)) return ExitProgram(session, 1);
  // A port another program holds stays held for the whole try: it is said
  // at once, under the headline without "(Timed Out)", since nothing timed
  // out.
  if (OpenReceiverChannel(session, session.comPort, session.baudRate).failed() &&
      PortHeldByAnother(session, session.comPort)) {
    std::vector<std::string> lines = PortProblemLines(session);
    lines.insert(lines.begin(), kSetFailedMessage);
    ShowFailure(session.screen(), lines);
    return ExitProgram(session, 1);
  }
  const Outcome identified = IdentifyReceiver(session);
  if (identified == Outcome::kTerminated) return ExitTerminated(session);
  if (identified == Outcome::kEscPressed) return ExitProgram(session, 1);
  if (!session.portNote.empty()) ShowFailure(session.screen(), {session.portNote});
  const Outcome set = SetComputerClock(session, options.clock);
  if (set == Outcome::kTerminated) return ExitTerminated(session);
  return ExitProgram(session, set == Outcome::kDone ? 0 : 1);
}

// refclock <port> <rate>: feeds chrony until a termination request.
int RefClock(Session& session, const RefClockOptions& options) {
  Platform& platform = session.platform;
  if (!platform.conventions().referenceClock) {
    ShowFailure(session.screen(),
                {options.feed.shmUnit ? "refclock --shm writes a System V shared-memory segment, "
                                        "which this system does not have"
                                      : "refclock feeds chrony's SOCK driver, which this system "
                                        "does not have"});
    return EndAtOnce(session, kStatusUsage);
  }
  if (!TakePortAndRate(session, options.portAndRate)) return ExitProgram(session, 1);
  std::string to = options.feed.chronySocket;
  if (options.feed.shmUnit)
    to += (to.empty() ? "" : " and ") + ShmUnitName(*options.feed.shmUnit);
  RefClockSay(session, "receiver at " + DevicePath(session, session.comPort) + ", " +
                           std::to_string(session.baudRate) + " BPS; samples to " + to);
  // The feed opens the port, and opens it again until it can. The keeper's
  // socket goes with it, whichever way it ends.
  Outcome fed = Outcome::kDone;
  {
    Keeper keeper(session, options);
    fed = FeedChrony(session, options.feed, &keeper);
  }
  if (fed == Outcome::kTerminated) return ExitTerminated(session);
  // Esc ends the feed as it should; a receiver that keeps its own zone is a
  // failure.
  return ExitProgram(session, fed == Outcome::kFailed ? 1 : 0);
}

int Dispatch(Session& session, const Program& program) {
  switch (program.mode) {
    case Mode::kUsage:
      if (ShowUsage(session.platform) == Outcome::kTerminated) return ExitTerminated(session);
      return ExitProgram(session, 0);
    case Mode::kFactoryReset: {
      const std::string& port = program.reset.portText;
      // The reset is never sent past a keeper that holds the receiver.
      if ((port == "1" || port == "2") && RefuseKeptPort(session, port == "1" ? 1 : 2))
        return EndAtOnce(session, 1);
      const Outcome reset = FactoryReset(session, program.reset);
      if (reset == Outcome::kTerminated) return ExitTerminated(session);
      // The reset ends the program at once, without the steps of the exit.
      return EndAtOnce(session, reset == Outcome::kFailed ? 1 : 0);
    }
    case Mode::kAutoSet:
      return AutoSet(session, program.autoSet);
    case Mode::kRefClock:
      return RefClock(session, program.refClock);
    case Mode::kWatch:
    case Mode::kStatus:
    case Mode::kHistory:
    case Mode::kWeb:
      // The keeper's clients and the history print lines, never the screen:
      // main runs them before the screen is taken (watch_client.h,
      // history_mode.h). Not to be reached.
      return EndAtOnce(session, kStatusInternal);
    case Mode::kInteractive:
      break;
  }
  return Interactive(session, program.interactive);
}

}  // namespace

int ExitProgram(Session& session, int status) {
  EndConversation(session);
  session.screen().locate(25, 1);
  return EndAtOnce(session, status);
}

int ExitTerminated(Session& session) {
  return ExitProgram(session, 128 + session.platform.terminationRequested());
}

int RunModes(Session& session, const Program& program) { return Dispatch(session, program); }

}  // namespace quastro
