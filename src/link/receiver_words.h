// SPDX-License-Identifier: BSD-2-Clause
// Every word the program says to the receiver, and every reply it looks for.
// Nothing outside this folder spells a receiver command: the parts above ask
// the session (session.h) for what they need.
#pragma once

#include <string>
#include <string_view>

namespace quastro::words {

// ---- commands (each sent as one line) ---------------------------------------
inline constexpr std::string_view kStopTimeCode = ":ptim:tcod:cont 0";
inline constexpr std::string_view kStartTimeCode = ":ptim:tcod:cont 1";
inline constexpr std::string_view kClearStatus = "*cls";
// The identification query as the port opening sends it, and as the search
// sends it to see its echo at a lone prompt.
inline constexpr std::string_view kIdentify = "*idn?";
inline constexpr std::string_view kIdentifyAtPrompt = "*IDN?";
inline constexpr std::string_view kZoneQuery = ":ptim:tzon?";
inline constexpr std::string_view kZoneToZero = ":ptim:tzon 0, 0";
// The status query ends in its own CR: the receiver then takes an empty line
// after the query and prompts once more, so the prompt after the page
// arrives on a line of its own, which is what ends the capture.
inline constexpr std::string_view kStatusQuery = ":syst:stat?\r";
inline constexpr std::string_view kLifetimeCountQuery = ":diag:lif:count?";
// Restores the factory serial settings (and saves them); answers nothing.
inline constexpr std::string_view kSerialPreset = ":syst:comm:ser:pres";
// An empty line: the receiver answers it with a new prompt.
inline constexpr std::string_view kWakePrompt = "\r";
// Asks for one time code, where the receiver sends it only when asked: it
// answers at its next second.
inline constexpr std::string_view kTimeCodeQuery = ":ptim:tcod?";
// GPS time less UTC, in whole seconds.
inline constexpr std::string_view kGpsUtcQuery = ":ptim:leap:acc?";

// The command that gives the receiver back the zone `zone` (its own reply to
// kZoneQuery, sent back unchanged).
inline std::string ZoneSetting(std::string_view zone) {
  return std::string(":ptim:tzon ") + std::string(zone);
}

// ---- replies ----------------------------------------------------------------
// The prompt, as a line of its own, blanks at both ends removed (any case).
inline constexpr std::string_view kPrompt = "scpi >";
// The echo of `command` at the prompt: the prompt, one blank, the command.
inline std::string EchoOf(std::string_view command) {
  return std::string(kPrompt) + " " + std::string(command);
}
// The prompt as the receiver prints it before every line it waits for (no
// line end after it): "scpi > ", or "E-113> " while its error queue holds
// an error. A receiver that does not echo puts it at the head of the next
// line it sends.
//
// `line` without the prompts and blanks at its head.
std::string_view AfterPrompts(std::string_view line);
// How many bytes a prompt is.
std::size_t PromptBytes();
// `line` without the prompts at its head; blanks stay (a row of the status
// page begins with them).
std::string_view WithoutPrompts(std::string_view line);
// The bytes still missing from a plain prompt whose head `text` ends in,
// after its whole prompts and blanks ("scp": 4); 0 when what follows them is
// no such head (nothing, or any other text).
std::size_t PromptRest(std::string_view text);
// True for a prompt that says the receiver holds an error ("E-113> ").
bool IsErrorPrompt(std::string_view text);
// True for the echo of kStatusQuery at a prompt: the prompts, then the query
// without its own CR (any case, blanks around it allowed).
bool IsStatusQueryEcho(std::string_view line);

// What every identification reply holds (any case).
inline constexpr std::string_view kMaker = "hewlett-packard";
// The row of the status page that says what the outputs are worth.
inline constexpr std::string_view kSynchronizationRow = "SYNCHRONIZATION";
// The heading of the status page's first row (any case).
inline constexpr std::string_view kStatusHeading = "receiver status";
// Inside the synchronization row's brackets while the outputs are valid (any
// case; "Outputs Invalid" does not hold it).
inline constexpr std::string_view kOutputsValid = "OUTPUTS VALID";

}  // namespace quastro::words
