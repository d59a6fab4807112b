// SPDX-License-Identifier: BSD-2-Clause
#include "platform/serial_options.h"

#include <cstdlib>
#include <vector>


namespace quastro {

// Turns an option string into a port number and line settings, and writes a frame as short text.
// ParseSerialOptions() normalises the string with Upper(), cuts it at the commas, and checks four
// positional fields before the option words, which may come in any order. The result is gathered
// in a local object and copied out only at the end, so a refused string leaves the caller's
// options as they were.
std::string LineSettings::frameText() const {
  std::string out;
  out += static_cast<char>('0' + dataBits);
  out += parity;
  out += static_cast<char>('0' + stopBits);
  return out;
}

namespace {

// Blanks dropped, ASCII letters in upper case (whatever the locale says).
std::string Upper(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

bool AllDigits(const std::string& s) {
  // Nine digits at most fit a 32-bit long, so atol cannot overflow on text that passes here.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool SupportedSpeed(long baud) {
  for (const StandardSpeed& s : kStandardSpeeds)
    if (s.baud == baud) return s.inOptionString;
  return false;
}

}  // namespace

PlatformError ParseSerialOptions(std::string_view text, SerialOptions& out) {
  const PlatformError refused{ErrorKind::kBadSettings, 0, "the line refuses these settings"};
  SerialOptions o;
  std::string s = Upper(text);
  // The length is tested first, which makes the reads of s[3] and s[4] valid. "COM12:" fails here
  // on the missing colon, while "COM3:" goes on and is reported as no such port.
  if (s.size() < 5 || s.compare(0, 3, "COM") != 0 || s[4] != ':') return refused;
  if (s[3] != '1' && s[3] != '2') return {ErrorKind::kNotFound, 0, "there is no such port"};
  o.port = s[3] - '0';

  std::vector<std::string> fields;
  std::string field;
  // The loop runs one step past the end so that the last field is stored without a closing comma.
  // Empty fields are kept, so positions do not shift.
  for (std::size_t i = 5; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += s[i];
    }
  }
  // Positional fields: speed, parity, data bits, stop bits.
  if (fields.size() < 4) return refused;
  if (!AllDigits(fields[0])) return refused;
  o.line.baud = std::atol(fields[0].c_str());
  if (!SupportedSpeed(o.line.baud)) return refused;
  if (fields[1].size() != 1 || std::string("NOEMS").find(fields[1][0]) == std::string::npos)
    return refused;
  o.line.parity = fields[1][0];
  if (fields[2] != "7" && fields[2] != "8") return refused;
  o.line.dataBits = fields[2][0] - '0';
  // Eight data bits go only with parity N; seven accept all five letters.
  if (o.line.dataBits == 8 && o.line.parity != 'N') return refused;
  if (fields[3] != "1" && fields[3] != "2") return refused;
  o.line.stopBits = fields[3][0] - '0';

  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string& w = fields[i];
    auto numberAfter = [&](std::size_t prefix, long& value) {
      std::string digits = w.substr(prefix);
      // A bare word counts as 0: "CD" passes like "CD0", but "RB" is then refused because 0 is
      // below its range.
      if (digits.empty()) {
        value = 0;
        return true;
      }
      if (!AllDigits(digits)) return false;
      value = std::atol(digits.c_str());
      return true;
    };
    long value = 0;
    // A doubled or trailing comma is harmless among the option words, unlike in the four
    // positional fields.
    if (w.empty()) continue;
    if (w == "ASC") {
      o.textMode = true;
    } else if (w == "BIN") {
      o.textMode = false;
    } else if (w == "LF") {
      o.lineFeedAfterCr = true;
    } else if (w == "RS") {
      // Request-to-send stays off: the platform never raises it.
    } else if (w.compare(0, 2, "RB") == 0 && numberAfter(2, value)) {
      // The platform's receive buffer is kReceiveBufferBytes whatever is asked.
      if (value < 1 || value > 32767) return refused;
    } else if ((w.compare(0, 2, "CD") == 0 || w.compare(0, 2, "CS") == 0 ||
                w.compare(0, 2, "DS") == 0 || w.compare(0, 2, "OP") == 0 ||
                w.compare(0, 2, "TB") == 0) &&
               numberAfter(2, value)) {
      // Modem-line time-outs and the transmit buffer: the lines are never
      // watched on this platform, so only the form is checked.
    } else {
      return refused;
    }
  }
  out = o;
  return {};
}

}  // namespace quastro
