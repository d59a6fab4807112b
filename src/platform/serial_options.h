// SPDX-License-Identifier: BSD-2-Clause
// The serial option string of the receiver's channel, for instance
// "COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000", and the line settings
// it stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quastro {

struct LineSettings {
  long baud = 9600;
  char parity = 'N';  // N none, O odd, E even, M mark, S space
  int dataBits = 8;   // 7 or 8
  int stopBits = 1;   // 1 or 2

  // Bits on the wire for one character: start, data, parity, stop.
  int bitsPerCharacter() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
  // Time one character takes on the wire, in nanoseconds.
  long long characterNanos() const {
    return baud > 0 ? 1'000'000'000LL * bitsPerCharacter() / baud : 0;
  }
  // "8N1" and the like.
  std::string frameText() const;
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The standard serial speeds, slowest first: every speed a line may be set
// to. `inOptionString` marks the ones an option string may name; the others
// (a few rare old ones, and the fast ones) serve only lines set up directly.
struct StandardSpeed {
  long baud;
  bool inOptionString;
};
inline constexpr StandardSpeed kStandardSpeeds[] = {
    {50, false},      {75, true},       {110, true},      {134, false},     {150, true},
    {200, false},     {300, true},      {600, true},      {1200, true},     {1800, true},
    {2400, true},     {4800, true},     {9600, true},     {19200, true},    {38400, true},
    {57600, true},    {115200, true},   {230400, false},  {460800, false},  {500000, false},
    {576000, false},  {921600, false},  {1000000, false}, {1152000, false}, {1500000, false},
    {2000000, false}, {2500000, false}, {3000000, false}, {3500000, false}, {4000000, false},
};

// The receive buffer of the receiver's channel: the platform never reports
// more bytes waiting, and a reply line that never ends keeps at most this
// many of its newest characters.
constexpr std::size_t kReceiveBufferBytes = 3000;

struct SerialOptions {
  int port = 0;                  // 1 or 2
  LineSettings line;
  bool textMode = false;         // ASC: text mode (Ctrl-Z on close)
  bool lineFeedAfterCr = false;  // LF: a line feed goes after every carriage return
};

// Parses an option string. A string that names no port is kNotFound, a
// field the port refuses kBadSettings. Option words are read in any letter
// case, blanks are ignored.
PlatformError ParseSerialOptions(std::string_view text, SerialOptions& out);

}  // namespace quastro
