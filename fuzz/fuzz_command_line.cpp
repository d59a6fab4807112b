// SPDX-License-Identifier: BSD-2-Clause
// Any command line, with no keyboard and no receiver: a refused one gives
// one line of refusal; every mode ends, and the exit status is one of those
// the program gives (64 and 73 for a path refused at start). refclock runs until it is told to stop, so every run is
// stopped by SIGTERM after a few minutes of virtual time.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "support/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200) return 0;
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  arguments.push_back(current);

  // A refused command line ends before anything is opened (main), with one
  // line that points to --help.
  const quastro::CommandLine line = quastro::ParseCommandLine(arguments);
  if (!line.refusal.empty()) {
    const std::string_view refusal = line.refusal;
    if (refusal.rfind("quastro: ", 0) != 0 || !refusal.ends_with("; see quastro --help") ||
        refusal.find('\n') != std::string_view::npos)
      std::abort();
    return 0;
  }

  // The keeper's clients, the history and the web server are plain text
  // that main runs before the screen is taken; they open no receiver.
  if (line.mode == quastro::Mode::kWatch || line.mode == quastro::Mode::kStatus ||
      line.mode == quastro::Mode::kHistory || line.mode == quastro::Mode::kWeb)
    return 0;

  quastro::sim::SimPlatform platform;
  platform.setArguments(arguments);
  platform.setKeyboardEnded(true);
  platform.setPortProblem(2, quastro::OpenFailure::kBusy);
  platform.requestTerminationAt(std::chrono::minutes(3), SIGTERM);
  quastro::Program program{platform};
  quastro::TakeArguments(program, line);
  int status = quastro::RunProgram(program);
  // 64 and 73: a socket path or a log refused at start.
  if (status != 0 && status != 1 && status != 64 && status != 73 && status != 128 + SIGTERM)
    std::abort();
  return 0;
}
