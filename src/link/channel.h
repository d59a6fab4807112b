// SPDX-License-Identifier: BSD-2-Clause
// Channel 1, the receiver's serial port, with the text-mode rules of its
// option string. A failed send or read does nothing, and the program goes on:
// what the receiver did not hear or say shows as a reply that never comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "link/session.h"

namespace quastro {

// The device that stands for COM`port`: the one the command line names, else
// the one QUASTRO_COM1 or QUASTRO_COM2 names (not with raised privileges),
// else the platform's own.
std::string DevicePath(Session& session, int port);

// Closes all channels, then opens channel 1 with an option string such as
// "COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000". A port that cannot be
// opened is remembered in openProblems. Returns why the channel is not open,
// nothing when it is.
PlatformError OpenChannel(Session& session, std::string_view optionString);

// Sends one command line: the text, then CR LF. With the LF option every CR
// inside the text is followed by a line feed (not twice), so a text ending in
// CR goes out as text, CR, LF, CR, LF.
void SendLine(Session& session, std::string_view text);

// Bytes waiting on channel 1 (0 when it is not open); never waits.
std::size_t BytesWaiting(Session& session);

// A line whose first byte comes after the line was quiet this long may mark
// an instant by that byte (a time code's second): the readers stamp its first
// bytes one by one (reply_reader.h).
constexpr std::chrono::milliseconds kEdgeQuiet{100};

// Reads exactly the bytes waiting on channel 1, and notes when they came.
std::string ReadWaiting(Session& session);

// Closes all channels. Channel 1 in text mode first sends one byte 26
// (Ctrl-Z), lets queued bytes go out, then releases the port.
void CloseAllChannels(Session& session);

// The bytes SendLine puts on the line for `text` under `options`.
std::string EncodeLine(std::string_view text, const SerialOptions& options);

}  // namespace quastro
