// SPDX-License-Identifier: BSD-2-Clause
// The receiver session: the conversation on channel 1, and what the program
// knows of the receiver at the other end. Every part that talks to the
// receiver is handed the session; the words it says are those of
// receiver_words.h, said through the steps below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// The character frame on channel 1: 8N1, or 7O1 as some receivers of the
// family leave the factory.
struct Frame {
  int dataBits = 8;
  char parity = 'N';
  bool operator==(const Frame&) const = default;
  // "8N1", "7O1".
  std::string word() const;
};
inline constexpr Frame kFrame8N1{8, 'N'};
inline constexpr Frame kFrame7O1{7, 'O'};
// The frame a word such as "7O1" or "8n1" names (one stop bit); none for any
// other word.
std::optional<Frame> FrameOfWord(std::string_view word);

// How the receiver speaks, learnt from its identification. The receiver of
// the Z3816A branch echoes every character and sends its time code once a
// second once asked to; a sibling may do neither.
struct Dialect {
  bool echo = true;             // every character it takes comes back
  bool polledTimeCode = false;  // its time code comes only when asked for, one at a time
};

// The devices behind COM1 and COM2: those the command line names ("" where
// it names none), else QUASTRO_COM1 and QUASTRO_COM2 unless the environment
// is not to be followed (raised privileges), else the system's own.
struct PortDevices {
  std::array<std::string, 2> named;
  bool followEnvironment = true;
};

// The port and rate of autoset and refclock, or why the mode refuses them.
struct PortAndRate {
  std::int16_t port = 0;
  std::int16_t rate = 0;
  // A frame word after the rate ("7O1", "8N1", "7E1"), upper case; "" when
  // none is given.
  std::string frame;
  // "Comm Port out of range of {1,2}", "Illegal baud rate specified" or
  // "Illegal frame specified"; the mode shows it when it starts and ends.
  // "" when port and rate are good.
  std::string refusal;
};

// Draws the usage pages and waits for the keys that turn them (kDone, or
// kTerminated); F1 during a reply wait calls it (reply_reader.h).
using UsagePages = std::function<Outcome(Platform&)>;

struct Session {
  explicit Session(Platform& p, PortDevices ports = {}, UsagePages usage = {})
      : platform(p), devices(std::move(ports)), usagePages(std::move(usage)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Platform& platform;  // the keyboard, the screen, the timer, the serial line
  Screen& screen() { return platform.terminal().screen(); }

  // ---- channel 1 ------------------------------------------------------------
  PortDevices devices;
  // What F1 shows while a reply is awaited; nothing when empty.
  UsagePages usagePages;
  std::int16_t comPort = 0;
  std::int16_t baudRate = 0;
  Frame frame;  // the frame channel 1 opens with
  // The options channel 1 was opened with (text mode, line feeds).
  SerialOptions channelOptions;
  // What the last opening of channel 1 said keeps the port from its best
  // timing (a USB adapter's latency timer left high), "" when nothing.
  std::string portNote;
  // Ports that could not be opened, the newest problem per port.
  std::vector<PortOpenProblem> openProblems;
  std::string pendingInput;     // received text behind the last line end
  ArrivalRuns pendingArrivals;  // when the bytes of pendingInput came
  // The readers' pace: how many bytes the last line read took (its text
  // and its CR; a leading LF and the prompts at its head not counted); when
  // bytes last came, how many, and whether
  // the line had been quiet for kEdgeQuiet before them (ReadWaiting); and
  // whether the text of the line being read began so (RestOfLineDue).
  std::size_t lastLineBytes = 0;
  MonoTime lastBytesAt{0};
  std::size_t lastReadBytes = 0;
  bool lastReadAfterQuiet = false;
  bool textAfterQuiet = false;
  // Since channel 1 was last opened: bytes received, how many of them held
  // an odd number of one bits, and lines read. A receiver that sends 7 data
  // bits and odd parity, read at 8N1, gives bytes that all hold an odd
  // number of one bits (the parity bit is the eighth) and no line.
  std::size_t bytesSinceOpen = 0;
  std::size_t oddBytesSinceOpen = 0;
  std::size_t linesSinceOpen = 0;

  // ---- the receiver ---------------------------------------------------------
  // What the receiver said of itself ("HEWLETT-PACKARD,Z3816A,...").
  std::string identLine;
  Dialect dialect;
  // The GPS-UTC offset the receiver gave, for a time code in GPS time.
  std::optional<int> gpsUtcSeconds;
  // The receiver's own time-zone reply while its zone is set to zero: every
  // way out gives it back (ZoneAtZero, and EndConversation at the edge).
  std::optional<std::string> zoneToRestore;
};

// ---- steps of the conversation ------------------------------------------------
// Each step that waits ends with kTerminated when a termination request
// came, having sent nothing more.

// Learns the receiver's dialect from its identification reply (prompts at
// its head are allowed), and whether the reply came after its echo.
void LearnReceiver(Session& session, std::string_view identReply, bool echoSeen);
// The model field of an identification reply ("Z3816A"), "" when none.
std::string ModelOf(std::string_view identReply);

// Brings the receiver to its prompt: stops the time code and reads one reply
// (whatever it is), then clears the receiver's status until the echo of the
// clearing comes back, sending it again for every other line. kDone at the
// prompt; kEscPressed; kTimedOut or kLimitPassed when it never came.
Outcome SynchroniseWithPrompt(Session& session);

// Clears the receiver's status until its echo comes back (the second half of
// SynchroniseWithPrompt). A receiver that does not echo is asked for its
// identification after the clearing, and its reply (identLine) marks the
// prompt instead. The search compares the echo exactly as written; the
// unattended setting with blanks at both ends removed.
enum class EchoCompare { kExact, kTrimmed };
Outcome ClearToPrompt(Session& session, EchoCompare compare);

// Sends `query` and reads its reply: the line after its echo, or from a
// receiver that does not echo the line before the identification asked
// after it. kDone with `answer` set, kEscPressed, kTimedOut (also for a
// query the receiver refused) or kLimitPassed.
Outcome Ask(Session& session, std::string_view query, std::string& answer);

// A receiver without echo: reads what it still sends up to the next
// identification reply (the mark its exchanges end with), within the reply
// search's limit. kDone at the mark; kEscPressed, kTerminated, kTimedOut or
// kLimitPassed.
Outcome ReadToMark(Session& session);

// Asks for the GPS-UTC offset (gpsUtcSeconds): kDone when it is set;
// kTimedOut when the receiver has none to give (before its first fix) or did
// not answer; kEscPressed or kTerminated.
Outcome AskGpsUtcOffset(Session& session);

// Asks a receiver that sends its time code only when asked for the next one.
void RequestTimeCode(Session& session);

// Stops and starts the receiver's time code (a receiver that sends it only
// when asked has neither command: nothing is sent to it).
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
  kTerminated,  // a termination request
};
// `zone` gets the reply.
ZoneReadBack ReadZoneBack(Session& session, std::string& zone);

// Gives the receiver its own zone back when it is still at zero.
void GiveZoneBack(Session& session);

// The receiver's part of the orderly exit: its zone back, its time code
// stopped. The modes' edge runs it, then closes the channel.
void EndConversation(Session& session);

}  // namespace quastro
