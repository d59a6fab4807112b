// SPDX-License-Identifier: BSD-2-Clause
// A receiver kept by quastro refclock. Before the search opens a port it
// asks whether a keeper serves that port's device (keeper_client.h); where
// one answers, no port is opened: the main screen says who keeps the
// receiver, and its keys show what the keeper sees, read from its stream:
// F7 the latest health samples, F8 the keeper's status page, F9 the clock
// from the keeper's seconds. F10 says how to stop the keeper and changes
// nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/session.h"
#include "time/utc_offset.h"

namespace quastro {

// How long a keeper's socket may take to connect and send its VERSION.
constexpr std::chrono::milliseconds kKeeperAnswerWait{500};
// How often the keeper's status page is asked for again while F8 shows it.
constexpr std::chrono::seconds kKeeperPageEvery{5};
// The clock shows the lost screen when no second came from the keeper for
// this long.
constexpr std::chrono::milliseconds kKeeperSilence{2500};

// Looks for a keeper of each port the search would try (`forcedPort`,
// else COM1 then COM2), before any is opened. Where one answers: its main
// screen and menu until Esc (kEscPressed) or a termination request
// (kTerminated). None when no keeper answers; nothing was drawn then.
std::optional<Outcome> RunKeptReceiver(Session& session, std::optional<int> forcedPort,
                                       const SettingsFiles& settings);

// gps2defaults: where a keeper serves the device of `port`, says that it
// holds the receiver and how to stop it, and returns true: nothing may be
// sent to the receiver then.
bool RefuseKeptPort(Session& session, int port);

// "The keeper holds the receiver: stop it with systemctl stop
// quastro-refclock@ttyUSB0, or end the quastro refclock process", for the
// receiver on `device` (the unit's instance is the device below /dev, as
// systemd-escape --path writes it).
std::string KeeperHoldsLine(const std::string& device);

}  // namespace quastro
