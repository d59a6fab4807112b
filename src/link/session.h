// SPDX-License-Identifier: BSD-2-Clause
// The receiver session: the conversation on channel 1, and what the program
// knows of the receiver at the other end. Every part that talks to the
// receiver is handed the session; the words it says are those of
// receiver_words.h, said through the steps below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/program.h"
#include "link/arrivals.h"
#include "platform/platform.h"

namespace quastro {

// A serial port that could not be opened during this run, kept so that the
// give-up messages can name it and say why.
struct PortOpenProblem {
  int port = 0;
  OpenFailure reason = OpenFailure::kNone;
  std::string device;
  std::string detail;
};

struct Session {
  explicit Session(Program& p) : program(p), platform(p.platform) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Program& program;  // the keyboard, the screen, the waits, the options
  Platform& platform;
  Screen& screen() { return platform.screen(); }

  // ---- channel 1 ------------------------------------------------------------
  std::int16_t comPort = 0;
  std::int16_t baudRate = 0;
  // The options channel 1 was opened with (text mode, line feeds).
  SerialOptions channelOptions;
  // What the last opening of channel 1 said keeps the port from its best
  // timing (a USB adapter's latency timer left high), "" when nothing.
  std::string portNote;
  // Ports that could not be opened, the newest problem per port.
  std::vector<PortOpenProblem> openProblems;
  std::string pendingInput;     // received text behind the last line end
  ArrivalRuns pendingArrivals;  // when the bytes of pendingInput came

  // ---- the receiver ---------------------------------------------------------
  // What the receiver said of itself ("HEWLETT-PACKARD,Z3816A,...").
  std::string identLine;
  // The receiver's own time-zone reply while its zone is set to zero: every
  // way out gives it back (ZoneAtZero, and EndConversation at the edge).
  std::optional<std::string> zoneToRestore;
};

// ---- steps of the conversation ------------------------------------------------

// Brings the receiver to its prompt: stops the time code and reads one reply
// (whatever it is), then clears the receiver's status until the echo of the
// clearing comes back, sending it again for every other line. kDone at the
// prompt; kEscPressed; kTimedOut or kLimitPassed when it never came.
Outcome SynchroniseWithPrompt(Session& session);

// Clears the receiver's status until its echo comes back (the second half of
// SynchroniseWithPrompt).
Outcome ClearToPrompt(Session& session);

// Stops and starts the receiver's time code.
void StopTimeCode(Session& session);
void StartTimeCode(Session& session);

// Asks the receiver for its zone: the reply after the query's echo (other
// lines before the echo are passed over). kDone with `zone` set, kEscPressed
// or kTimedOut (kLimitPassed: a device that never echoes).
Outcome AskZone(Session& session, std::string& zone);

// A zone reply the program can give back: two signed whole numbers, hours
// and minutes, within a day, as in "+0,+0" or "-5, +30". The receiver's own
// zone is only ever changed once it has been read in this form.
bool IsZoneReply(std::string_view zone);

// The receiver's zone asked back once it was set to zero: whether its time
// code is UTC now.
enum class ZoneReadBack {
  kZero,        // it took zero
  kKept,        // it answers another zone (it kept its own)
  kMalformed,   // a reply spoiled on the line: it says nothing of the zone
  kSilent,      // no reply in time
  kEscPressed,
};
// `zone` gets the reply.
ZoneReadBack ReadZoneBack(Session& session, std::string& zone);

// Gives the receiver its own zone back when it is still at zero.
void GiveZoneBack(Session& session);

// The receiver's part of the orderly exit: its zone back, its time code
// stopped. The modes' edge runs it, then closes the channel.
void EndConversation(Session& session);

}  // namespace quastro
