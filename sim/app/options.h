// SPDX-License-Identifier: BSD-2-Clause
// quastro-sim's command line: the receiver it serves and how it serves it.
#pragma once

#include <string>

#include "sim/receiver_model.h"

namespace quastro::sim::app {

struct Options {
  ReceiverConfig config;
  std::string link;
  std::string log;
  std::string control;          // --control: the control socket's path
  bool usr1StepsState = false;  // --usr1 state: SIGUSR1 steps the state, not the adapter
  long long burst = 0;  // --burst: bytes left to send at the first opening
  long behindMicroseconds = 0;  // --behind: the receiver's time behind this machine's clock
  bool help = false;
};

// The text of --help.
extern const char* const kUsage;

// Reads the arguments into `o`. Returns "" or what is wrong with the command
// line. --model goes first wherever it stands: it gives the serial setting
// and the identification that --baud, --frame and --ident then change.
std::string ParseArguments(int argc, char** argv, Options& o);

}  // namespace quastro::sim::app
