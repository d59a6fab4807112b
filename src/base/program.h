// SPDX-License-Identifier: BSD-2-Clause
// The program-wide state and the few procedures every part uses: the waits
// and the key waits.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_store.h"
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
constexpr int kKeyF7 = 65;
constexpr int kKeyF8 = 66;
constexpr int kKeyF9 = 67;
constexpr int kKeyF10 = 68;
// The two-character text of a function or cursor key.
std::string ExtendedKey(int code);
// True for the text of function key `code`.
bool IsFunctionKey(const std::string& key, int code);

// Ends the program with `status`: thrown only at the modes' edge (app/),
// caught by RunProgram (or a test).
struct ProgramEnd {
  int status = 0;
};

// A termination request (SIGINT, SIGTERM, SIGHUP) seen by a wait: it unwinds
// to the modes' edge, which gives the receiver its settings back and ends the
// program with 128 + `signal`.
struct Terminated {
  int signal = 0;
};

// What the command line asks for; found once, at start-up.
enum class Mode {
  kInteractive,   // find the receiver, then the main menu
  kUsage,         // "?": the usage pages
  kFactoryReset,  // gps2defaults
  kAutoSet,       // autoset: set the clock unattended
  kRefClock,      // refclock: feed chrony's SOCK driver until stopped
  kWatch,         // watch: a keeper's stream of objects, as it comes
  kStatus,        // status: one snapshot of a keeper's receiver
  kHistory,       // history: show the health history kept; no receiver
  kWeb,           // web: serve a keeper's stream and the history over HTTP
};

struct Program {
  explicit Program(Platform& p) : platform(p) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Platform& platform;
  Screen& screen() { return platform.terminal().screen(); }

  Mode mode = Mode::kInteractive;
  // The devices the command line names for COM1 and COM2 ("" where it names
  // none), and the one port the interactive search tries when it names one.
  std::array<std::string, 2> comDevices;
  std::optional<int> forcedPort;
  // The port and rate of autoset and refclock, as the command line gives
  // them; portAndRateRefusal says why they are refused ("" when they are
  // not), which the mode shows before it ends.
  std::int16_t commandPort = 0;
  std::int16_t commandRate = 0;
  // The character frame the command line names after the rate ("7O1"), ""
  // for the factory's 8N1.
  std::string commandFrame;
  std::string portAndRateRefusal;
  // gps2defaults: the port as the command line writes it ("1" or "2" when
  // it is good); the reset checks it. A rate and a frame after the port
  // name the receiver's own factory settings, where they are not 9600 8N1:
  // the reset looks for the receiver there once it is done.
  std::string resetPortText;
  std::int16_t resetRate = 0;
  std::string resetFrame;
  std::string settingsFileName;    // read and written; "" when there is none
  std::string settingsSystemFile;  // read when settingsFileName is missing
  // The process runs with raised privileges (a file capability,
  // set-user-ID): the user's environment and paths are not followed and no
  // settings file is written.
  bool privileged = false;
  // The wire log's file ("-" for standard error), "" for none.
  std::string wireLogPath;
  // The socket of chrony's SOCK driver that refclock sends its samples to;
  // "" for none (--shm without --chrony-sock).
  std::string chronySocket;
  // The SHM unit refclock writes its samples to (--shm), when it does.
  std::optional<int> shmUnit;
  // The keeper (refclock): its socket for watchers, its history and metrics
  // folders ("" for the defaults: serve and history; none for metrics), the
  // days of history kept and how often the receiver's health is read.
  std::string serveSocket;
  std::string historyDir;
  std::string metricsDir;
  int historyDays = 400;
  // Where the keeper's history goes: the system's files (main gives them);
  // none keeps no history (the tests' simulated runs, unless they give one).
  FileStore* historyFiles = nullptr;
  std::chrono::seconds healthEvery{10};
  // The clock is measured but not changed.
  bool dryRun = false;
  // The hardware clock is not set after the system clock (--no-rtc).
  bool leaveHardwareClock = false;
  // Exit status of the run (autoset: 1 on failure).
  int exitStatus = 0;
  // The usage pages, which F1 shows during a reply wait. Start-up sets it:
  // the help sits above the waits.
  std::function<void(Program&)> showUsage;
};

// Seconds on the monotonic timer, as a double (the program's timer).
double Timer(Program& program);
MonoTime SecondsToMono(double seconds);

// The one way the program waits: until `deadline`, or sooner when an event of
// `wakeOn` is waiting. A termination request throws Terminated.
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

}  // namespace quastro
