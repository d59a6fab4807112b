// SPDX-License-Identifier: BSD-2-Clause
// The few procedures every part uses: the waits, the key waits and the line
// entry, over the platform's keyboard, screen and timer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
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

// Seconds on the monotonic timer, as a double (the program's timer).
double Timer(Platform& platform);
MonoTime SecondsToMono(double seconds);

// ---- termination requests ----------------------------------------------------
// A termination request (SIGINT, SIGTERM, SIGHUP) ends every wait from the
// moment it comes. The waits report it as a value (kTerminated, `terminated`)
// and each caller passes it up, doing nothing more, to the modes' edge, which
// gives the receiver its settings back and ends the program with 128 + the
// signal. The request stays: once it has come, every later wait reports it
// at once.

// True once a termination request has come; looks without waiting.
bool Terminating(Platform& platform);

// What ended a wait.
struct Woken {
  // When received bytes ended the wait: when they were seen.
  std::optional<SerialArrival> arrival;
  bool terminated = false;  // a termination request: nothing was waited for
};

// The one way the program waits: until `deadline`, or sooner when an event of
// `wakeOn` is waiting, or a termination request.
Woken WaitUntil(Platform& platform, MonoTime deadline, unsigned wakeOn);

// A key text ("" for none), or the termination request that came instead.
struct KeyOrEnd {
  std::string key;
  bool terminated = false;
};

// Polls the keyboard once without waiting.
KeyOrEnd InKey(Platform& platform);
// Waits until a key arrives and returns its text. With no keyboard (no
// terminal, or its input ended) it returns Esc at once.
KeyOrEnd WaitForKey(Platform& platform);
// "Press a Key to Continue" at row 25, column 1, then waits for a key and
// drops it. Without a keyboard it returns at once. kDone, or kTerminated.
Outcome PressAnyKey(Platform& platform);

// Line entry at the cursor: "? ", the typing echoed, up to Enter. Leading and
// trailing blanks dropped; a text in double quotes gives what stands between
// them; a comma outside quotes gives "Redo from start" and a new entry. None
// after a termination request.
std::optional<std::string> ReadLineEntry(Platform& platform);

}  // namespace quastro
