// SPDX-License-Identifier: BSD-2-Clause
// The program-wide state and the few procedures every part uses: the error
// rule, the waits, the key waits, the orderly exit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/arrivals.h"
#include "platform/platform.h"

namespace quastro {

// The program name as the usage pages and the reset screens write it.
inline constexpr const char* kProgramName = "QUASTRO";

// The rates the receiver can be set to, fastest first.
inline constexpr std::int16_t kReceiverRates[] = {19200, 9600, 4800, 2400, 1200};

// Key texts.
inline constexpr char kEsc = 27;
inline constexpr char kEnter = 13;
inline constexpr char kBackspace = 8;
constexpr int kKeyF1 = 59;
constexpr int kKeyF8 = 66;
constexpr int kKeyF9 = 67;
constexpr int kKeyF10 = 68;
// The two-character text of a function or cursor key.
std::string ExtendedKey(int code);
// True for the text of function key `code`.
bool IsFunctionKey(const std::string& key, int code);

// Thrown by ExitProgram; main (or a test) catches it and ends the process
// with `status`.
struct ProgramEnd {
  int status = 0;
};

// What the command line asks for; found once, at start-up.
enum class Mode {
  kInteractive,   // find the receiver, then the main menu
  kUsage,         // "?": the usage pages
  kFactoryReset,  // gps2defaults
  kAutoSet,       // autoset: set the clock unattended
  kRefClock,      // refclock: feed chrony's SOCK driver until stopped
};

// A serial port that could not be opened during this run, kept so that the
// give-up messages can name it and say why.
struct PortOpenProblem {
  int port = 0;
  OpenFailure reason = OpenFailure::kNone;
  std::string device;
  std::string detail;
};

struct Program {
  explicit Program(Platform& p) : platform(p) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Platform& platform;
  Screen& screen() { return platform.screen(); }

  // The failure number of the last platform operation that failed (the error
  // rule); 0 while none has.
  std::int16_t errorCode = 0;
  Mode mode = Mode::kInteractive;
  // The devices the command line names for COM1 and COM2 ("" where it names
  // none), and the one port the interactive search tries when it names one.
  std::array<std::string, 2> comDevices;
  std::optional<int> forcedPort;
  // The port and rate of channel 1: the command line's for autoset and
  // refclock, the search's in the interactive mode.
  std::int16_t comPort = 0;
  std::int16_t baudRate = 0;
  // Why autoset's or refclock's port or rate is refused, "" when they are
  // not; the mode shows it and ends.
  std::string portAndRateRefusal;
  // gps2defaults: the port as the command line writes it ("1" or "2" when
  // it is good); the reset checks it.
  std::string resetPortText;
  std::string pendingInput;      // received text behind the last line end
  ArrivalRuns pendingArrivals;  // when the bytes of pendingInput came
  std::string identLine;
  std::string settingsFileName;    // read and written; "" when there is none
  std::string settingsSystemFile;  // read when settingsFileName is missing

  // The receiver's own time-zone reply while its zone is set to zero. Every
  // way out gives it back: ExitProgram (a signal included) and ZoneAtZero.
  std::optional<std::string> zoneToRestore;
  // Ports that could not be opened, the newest problem per port.
  std::vector<PortOpenProblem> openProblems;
  // The process runs with raised privileges (a file capability,
  // set-user-ID): the user's environment and paths are not followed and no
  // settings file is written.
  bool privileged = false;
  // The wire log's file ("-" for standard error), "" for none.
  std::string wireLogPath;
  // The socket of chrony's SOCK driver that refclock sends its samples to.
  std::string chronySocket;
  // The clock is measured but not changed.
  bool dryRun = false;
  // The hardware clock is not set after the system clock (--no-rtc).
  bool leaveHardwareClock = false;
  // What the last opening of channel 1 said keeps the port from its best
  // timing (a USB adapter's latency timer left high), "" when nothing.
  std::string portNote;
  // The options channel 1 was opened with (text mode, line feeds).
  SerialOptions channelOptions;
  // Exit status of an orderly exit (autoset: 1 on failure).
  int exitStatus = 0;
  // The usage pages, which F1 shows during a reply wait. Start-up sets it:
  // the help sits above the waits.
  std::function<void(Program&)> showUsage;
};

// The error rule: a failed platform operation stores its number and the
// program goes on.
inline void Trap(Program& program, int failure) {
  if (failure != 0) program.errorCode = static_cast<std::int16_t>(failure);
}

// Seconds on the monotonic timer, as a double (the program's timer).
double Timer(Program& program);
MonoTime SecondsToMono(double seconds);

// The one way the program waits: until `deadline`, or sooner when an event of
// `wakeOn` is waiting. A termination request leaves through the orderly exit.
// When received bytes end the wait, returns when they were seen.
std::optional<SerialArrival> WaitUntil(Program& program, MonoTime deadline, unsigned wakeOn);
// Checks for a termination request without waiting.
void CheckTermination(Program& program);

// Polls the keyboard once without waiting.
std::string InKey(Program& program);
// Waits until a key arrives and returns its text. With no keyboard (no
// terminal, or its input ended) it returns Esc at once.
std::string WaitForKey(Program& program);
// "Press a Key to Continue" at row 25, column 1, then waits for a key and
// drops it. Without a keyboard it returns at once.
void PressAnyKey(Program& program);

// Line entry at the cursor: "? ", the typing echoed, up to Enter. Leading and
// trailing blanks dropped; a text in double quotes gives what stands between
// them; a comma outside quotes gives "Redo from start" and a new entry.
std::string ReadLineEntry(Program& program);

// Gives the receiver its own zone back when it is still at zero.
void GiveZoneBack(Program& program);

// The orderly exit: gives the receiver its zone back, stops the time code,
// cursor to row 25, column 1, closes all channels, ends with
// `program.exitStatus`. Does not return.
[[noreturn]] void ExitProgram(Program& program);
// Ends the program on the spot, as the factory-defaults reset does: all
// channels closed, nothing more sent. Ends with `program.exitStatus`.
[[noreturn]] void EndAtOnce(Program& program);

}  // namespace quastro
