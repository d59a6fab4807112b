// SPDX-License-Identifier: BSD-2-Clause
// The command line: the options quastro knows, taken out before the words of
// the command tail are looked at, so that a path or a file name given to an
// option never counts as a word ("--log autoset.log" is no autoset, a device
// named ...-port0 forces no port).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

struct Arguments {
  std::vector<std::string> words;  // the command tail, in order
  bool dryRun = false;             // --dry-run
  bool noRtc = false;              // --no-rtc
  bool list = false;               // --list
  bool help = false;               // -h, --help
  bool version = false;            // --version
  std::string device;              // -d, --device: the device of the port the mode uses
  std::string com1;                // --com1
  std::string com2;                // --com2
  std::string log;                 // --log: the wire log ("-" for standard error)
  std::string chronySock;          // --chrony-sock: refclock's socket ("" for the default)
  // Why the command line is refused, "" when it is not. A refused command
  // line opens nothing and ends with kStatusUsage.
  std::string error;
};

// Exit statuses of the whole program besides 0 (done) and 1 (failed).
constexpr int kStatusUsage = 64;        // the command line is refused
constexpr int kStatusInternal = 70;     // an internal error
constexpr int kStatusCannotCreate = 73; // the wire log cannot be written
constexpr int kStatusOutput = 74;       // standard output could not be written

// Takes the options out of `arguments` (options and words may come in any
// order; "--" ends the options; an option's value follows it or comes after
// "="). A word that begins with "-" and names no option is refused.
Arguments ParseArguments(const std::vector<std::string>& arguments);

// The options, the environment and the exit statuses, as --help prints them
// after the usage pages, with the system's own environment lines.
std::string OptionsHelp(const SystemConventions& system);

// One line per serial device for --list: its path, where a link leads, and
// whether the user may open it.
std::vector<std::string> DeviceListLines(const std::vector<SerialDeviceEntry>& devices);

}  // namespace quastro
