// SPDX-License-Identifier: BSD-2-Clause
#include "base/channel.h"

#include <algorithm>

#include "platform/failures.h"

namespace quastro {

std::string DevicePath(Program& program, int port) {
  if (port == 1 || port == 2) {
    // Ports count from 1 and the array from 0. Only ports 1 and 2 have a slot; any other goes
    // straight to the lookups below.
    const std::string& named = program.comDevices[static_cast<std::size_t>(port - 1)];
    if (!named.empty()) return named;
  }
  const std::string variable = "QUASTRO_COM" + std::to_string(port);
  // A privileged program does not look at the environment and falls through to the platform's
  // default device.
  std::string fromEnvironment =
      program.privileged ? "" : program.platform.environment(variable.c_str());
  if (!fromEnvironment.empty()) return fromEnvironment;
  return program.platform.defaultSerialDevice(port);
}

int OpenChannel(Program& program, std::string_view optionString) {
  // Comes first because closing still needs the old channel's options. The old channel is
  // therefore gone even when the new option string is refused.
  CloseAllChannels(program);
  SerialOptions options;
  int parsed = ParseSerialOptions(optionString, options);
  if (parsed != 0) {
    Trap(program, parsed);
    return parsed;
  }
  SerialOpenResult result =
      program.platform.serialOpen(options.port, DevicePath(program, options.port), options.line);
  auto& problems = program.openProblems;
  // Drops this port's earlier problem whatever the result, so a successful open clears it and a
  // failed one leaves a single, current entry per port.
  problems.erase(std::remove_if(problems.begin(), problems.end(),
                                [&](const PortOpenProblem& p) { return p.port == options.port; }),
                 problems.end());
  if (result.failure != 0) {
    Trap(program, result.failure);
    problems.push_back({options.port, result.reason, result.device, result.detail});
    return result.failure;
  }
  // Kept only after a successful open; SendLine encodes with these options and CloseAllChannels
  // reads textMode from them.
  program.channelOptions = options;
  program.portNote = result.note;
  return 0;
}

std::string EncodeLine(std::string_view text, const SerialOptions& options) {
  std::string line(text);
  line += "\r";
  // Only the final CR gets a line feed here: "a\rb" becomes "a\rb\r\n". The loop below turns the
  // same text into "a\r\nb\r\n".
  if (!options.lineFeedAfterCr) return line + "\n";
  std::string out;
  out.reserve(line.size() + 4);
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    // A CR that already has its line feed is left alone, so "\r\n" inside the text is not doubled.
    if (line[i] == '\r' && !(i + 1 < line.size() && line[i + 1] == '\n')) out += '\n';
  }
  return out;
}

void SendLine(Program& program, std::string_view text) {
  if (!program.platform.serialIsOpen()) {
    Trap(program, failure::kBadFileMode);
    return;
  }
  Trap(program, FailureNumber(program.platform.serialWrite(EncodeLine(text, program.channelOptions))));
}

std::size_t BytesWaiting(Program& program) {
  if (!program.platform.serialIsOpen()) return 0;
  return program.platform.serialWaiting();
}

std::string ReadWaiting(Program& program) {
  std::string out;
  if (!program.platform.serialIsOpen()) {
    Trap(program, failure::kBadFileMode);
    return out;
  }
  // Asks for just the count already waiting. With nothing waiting it returns an empty text without
  // calling Trap.
  std::size_t n = program.platform.serialWaiting();
  if (n == 0) return out;
  Trap(program, FailureNumber(program.platform.serialRead(n, out)));
  return out;
}

void CloseAllChannels(Program& program) {
  if (!program.platform.serialIsOpen()) return;
  // In text mode the end-of-file character (Ctrl-Z) goes out last, and must be written while the
  // port is still open.
  if (program.channelOptions.textMode) program.platform.serialWrite(std::string(1, '\x1a'));
  program.platform.serialClose();
}

}  // namespace quastro
