// SPDX-License-Identifier: BSD-2-Clause
// quastro: a console utility for a GPS timing receiver on a serial port.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/history_mode.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/watch_client.h"
#include "app/web_mode.h"
#include "base/program.h"
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
using HostPlatform = quastro::WindowsPlatform;
#else
#include "platform/real/real_platform.h"
using HostPlatform = quastro::RealPlatform;
#endif

namespace {

// `text` on standard output, flushed: false when it did not arrive whole (a
// full disk, a closed pipe), which ends the program with kStatusOutput.
bool WriteOutput(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quastro;
#ifdef _WIN32
  (void)argc, (void)argv;
  const std::vector<std::string> arguments = HostPlatform::CommandLineArguments();
#else
  const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
  const CommandLine commandLine = ParseCommandLine(arguments);
  const Arguments& parsed = commandLine.options;
  // A refused command line opens nothing.
  if (!commandLine.refusal.empty()) {
    std::fprintf(stderr, "%s\n", commandLine.refusal.c_str());
    return kStatusUsage;
  }
  if (parsed.version) return WriteOutput(std::string(kVersionText) + "\n") ? 0 : kStatusOutput;
  HostPlatform platform(arguments);
  if (commandLine.mode == Mode::kWatch || commandLine.mode == Mode::kStatus) {
    // Plain lines on standard output: the screen is not taken.
    platform.catchTerminations();
    return RunWatchClient(platform, commandLine);
  }
  // The web server: plain lines on standard output, no port opened.
  if (commandLine.mode == Mode::kWeb) {
    platform.catchTerminations();
    try {
      return RunWebMode(platform, *MakeSystemFileStore(), commandLine);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quastro: %s\n", e.what());
      return kStatusInternal;
    }
  }
  // The history is plain text for standard output: the terminal is not
  // taken, no port opened.
  if (commandLine.mode == Mode::kHistory) {
    try {
      return RunHistoryMode(commandLine, platform.process(), *MakeSystemFileStore(),
                            StandardOutputSize(), stdout, stderr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quastro: %s\n", e.what());
      return kStatusInternal;
    }
  }
  if (parsed.list) {
    std::string lines;
    for (const std::string& line : DeviceListLines(platform.serial().listSerialDevices())) lines += line + "\n";
    return WriteOutput(lines) ? 0 : kStatusOutput;
  }
  int status = 0;
  try {
    platform.start();
    Program program(platform);
    TakeArguments(program, commandLine);
    const std::unique_ptr<FileStore> files = MakeSystemFileStore();
    program.refClock.historyFiles = files.get();
    status = RunProgram(program);
  } catch (const std::exception& e) {
    platform.finish();
    std::fprintf(stderr, "quastro: %s\n", e.what());
    return kStatusInternal;
  }
  platform.finish();
  // The blank line apart: mingw's GCC sees a false overlap in "\n" + ...
  const bool helpWritten =
      !parsed.help || (WriteOutput("\n") && WriteOutput(OptionsHelp(platform.conventions())));
  // Output that never arrived whole (a full disk, a closed pipe).
  if (platform.outputFailed() || !helpWritten) return kStatusOutput;
  // The mode went on without its log, but the log is not whole.
  if (status == 0 && platform.wireLogFailed()) return kStatusOutput;
  return status;
}
