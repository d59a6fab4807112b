// SPDX-License-Identifier: BSD-2-Clause
// The few procedures every part uses: the waits, the key waits and the line
// entry, over the platform's keyboard, screen and timer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

// A termination request (SIGINT, SIGTERM, SIGHUP) seen by a wait: it unwinds
// to the modes' edge, which gives the receiver its settings back and ends the
// program with 128 + `signal`.
struct Terminated {
  int signal = 0;
};

// Seconds on the monotonic timer, as a double (the program's timer).
double Timer(Platform& platform);
MonoTime SecondsToMono(double seconds);

// The one way the program waits: until `deadline`, or sooner when an event of
// `wakeOn` is waiting. A termination request throws Terminated.
// When received bytes end the wait, returns when they were seen.
std::optional<SerialArrival> WaitUntil(Platform& platform, MonoTime deadline, unsigned wakeOn);
// Checks for a termination request without waiting.
void CheckTermination(Platform& platform);

// Polls the keyboard once without waiting.
std::string InKey(Platform& platform);
// Waits until a key arrives and returns its text. With no keyboard (no
// terminal, or its input ended) it returns Esc at once.
std::string WaitForKey(Platform& platform);
// "Press a Key to Continue" at row 25, column 1, then waits for a key and
// drops it. Without a keyboard it returns at once.
void PressAnyKey(Platform& platform);

// Line entry at the cursor: "? ", the typing echoed, up to Enter. Leading and
// trailing blanks dropped; a text in double quotes gives what stands between
// them; a comma outside quotes gives "Redo from start" and a new entry.
std::string ReadLineEntry(Platform& platform);

}  // namespace quastro
