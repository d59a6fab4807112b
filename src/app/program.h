// The program-wide state and the few procedures every part uses: the error
// rule, the waits, the key waits, the orderly exit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

// errorCode values of the program's own.
constexpr std::int16_t kErrorTimeOut = 1000;     // the receiver did not answer in time
constexpr std::int16_t kErrorEscIdent = 1001;    // Esc while identifying the receiver
constexpr std::int16_t kErrorIntegrity = 1012;   // the banner failed its integrity test

// The in-band outcomes of ReadReply.
inline constexpr const char* kTimeOut = "Time Out";
inline constexpr const char* kEscPressed = "ESC PRESSED";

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

// Thrown by ExitProgram; main (or a test) catches it and ends the process
// with `status`.
struct ProgramEnd {
  int status = 0;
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

  // ---- program-wide state ----
  std::int16_t errorCode = 0;
  std::string commandLine;  // the command tail: leading blanks removed, upper case
  std::int16_t portCount = 2;
  std::int16_t comPort = 0;
  std::int16_t baudRate = 0;
  std::string pendingInput;  // received text behind the last line end
  std::string identLine;
  std::string settingsFileName;
  std::int16_t utcOffsetHours = 0;

  // The receiver's own time-zone reply while its zone is set to zero; every
  // way out (a signal included) sends it back.
  std::optional<std::string> zoneToRestore;
  // Ports that could not be opened, the newest problem per port.
  std::vector<PortOpenProblem> openProblems;
  // The clock is measured but not changed.
  bool dryRun = false;
  // The options channel 1 was opened with (text mode, line feeds).
  SerialOptions channelOptions;
  // Exit status of an orderly exit (autoset: 1 on failure).
  int exitStatus = 0;
  // The banner lines of the main screen; tests may alter them to show the
  // integrity failure.
  std::optional<std::array<std::string, 18>> bannerOverride;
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
void WaitUntil(Program& program, MonoTime deadline, unsigned wakeOn);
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

// The orderly exit: stops the time code, cursor to row 25, column 1, closes
// all channels, ends with `program.exitStatus`. Does not return.
[[noreturn]] void ExitProgram(Program& program);
// Ends the program on the spot, as the factory-defaults reset does: all
// channels closed, nothing more sent. Ends with `program.exitStatus`.
[[noreturn]] void EndAtOnce(Program& program);

}  // namespace quastro
