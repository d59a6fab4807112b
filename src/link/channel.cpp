// SPDX-License-Identifier: BSD-2-Clause
#include "link/channel.h"

#include <algorithm>
#include <bit>

namespace quastro {

// Opening, writing, reading and closing all go through the session's one serial port and share its
// channelOptions, which are stored only once an open succeeds. Sending encodes text under those
// options, and closing consults them for the farewell byte. Reading feeds the session's arrival
// times and its byte and parity counts, which each open starts again from zero.
std::string DevicePath(Session& session, int port) {
  if (port == 1 || port == 2) {
    const std::string& named = session.devices.named[static_cast<std::size_t>(port - 1)];
    if (!named.empty()) return named;
  }
  const std::string variable = "QUASTRO_COM" + std::to_string(port);
  std::string fromEnvironment =
      !session.devices.followEnvironment ? "" : session.platform.process().environment(variable.c_str());
  if (!fromEnvironment.empty()) return fromEnvironment;
  return session.platform.serial().defaultSerialDevice(port);
}

PlatformError OpenChannel(Session& session, std::string_view optionString) {
  // This comes before the new options are stored, because the closing still needs the old
  // channel's text mode.
  CloseAllChannels(session);
  session.bytesSinceOpen = 0;
  session.oddBytesSinceOpen = 0;
  session.linesSinceOpen = 0;
  SerialOptions options;
  if (PlatformError refused = ParseSerialOptions(optionString, options); refused.failed())
    return refused;
  SerialOpenResult result =
      session.platform.serial().serialOpen(options.port, DevicePath(session, options.port), options.line);
  auto& problems = session.openProblems;
  // The port's earlier problem goes whether or not this open succeeded, so a port has at most one
  // entry.
  problems.erase(std::remove_if(problems.begin(), problems.end(),
                                [&](const PortOpenProblem& p) { return p.port == options.port; }),
                 problems.end());
  if (result.error.failed()) {
    problems.push_back({options.port, result.reason, result.device, result.detail});
    return result.error;
  }
  session.channelOptions = options;
  session.portNote = result.note;
  return {};
}

std::string EncodeLine(std::string_view text, const SerialOptions& options) {
  std::string line(text);
  line += "\r";
  if (!options.lineFeedAfterCr) return line + "\n";
  std::string out;
  out.reserve(line.size() + 4);
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    // A CR already followed by LF gets no second one: "A\r" has become "A\r\r" here and leaves as
    // "A\r\n\r\n".
    if (line[i] == '\r' && !(i + 1 < line.size() && line[i + 1] == '\n')) out += '\n';
  }
  return out;
}

void SendLine(Session& session, std::string_view text) {
  if (!session.platform.serial().serialIsOpen()) return;
  session.platform.serial().serialWrite(EncodeLine(text, session.channelOptions));
}

std::size_t BytesWaiting(Session& session) {
  if (!session.platform.serial().serialIsOpen()) return 0;
  return session.platform.serial().serialWaiting();
}

std::string ReadWaiting(Session& session) {
  std::string out;
  if (!session.platform.serial().serialIsOpen()) return out;
  const std::size_t n = session.platform.serial().serialWaiting();
  if (n > 0) session.platform.serial().serialRead(n, out);
  if (!out.empty()) {
    const MonoTime now = session.platform.now();
    // The gap is taken before lastBytesAt is overwritten; an empty read changes neither.
    session.lastReadAfterQuiet = now - session.lastBytesAt >= kEdgeQuiet;
    session.lastBytesAt = now;
    session.lastReadBytes = out.size();
  }
  session.bytesSinceOpen += out.size();
  // 'C' (0x43, three one bits) counts as odd, 'A' (0x41, two) does not; LooksLike7O1 needs every
  // byte odd.
  for (const char c : out)
    if (std::popcount(static_cast<unsigned char>(c)) % 2 == 1) ++session.oddBytesSinceOpen;
  return out;
}

void CloseAllChannels(Session& session) {
  if (!session.platform.serial().serialIsOpen()) return;
  // The byte must be written while the port is still open.
  if (session.channelOptions.textMode) session.platform.serial().serialWrite(std::string(1, '\x1a'));
  session.platform.serial().serialClose();
}

}  // namespace quastro
