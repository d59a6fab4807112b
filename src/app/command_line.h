// SPDX-License-Identifier: BSD-2-Clause
// The command line, read once at start-up into one value: the options, the
// mode the words ask for, and what each mode reads from the words. Nothing
// else in the program looks at the command line's text.
//
// The options are taken out before the words of the command tail are looked
// at, so that a path or a file name given to an option never counts as a
// word ("--log autoset.log" is no autoset, a device named ...-port0 forces
// no port).
//
// The words keep their old reading: "?" alone, then "gps2defaults", then
// "AUTOSET" and "port", each found anywhere in the tail in any letter case.
// The commands added since (kCommands: refclock, watch, status, history)
// count only as the first word, and the words after them are never searched
// for the old ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"

namespace quastro {

// What the command line asks for.
enum class Mode {
  kInteractive,   // find the receiver, then the main menu
  kUsage,         // "?": the usage pages
  kFactoryReset,  // gps2defaults
  kAutoSet,       // autoset: set the clock unattended
  kRefClock,      // refclock: feed chrony's SOCK driver until stopped
  kWatch,         // watch: a keeper's stream of objects, as it comes
  kStatus,        // status: one snapshot of a keeper's receiver
  kHistory,       // history: show the health history kept; no receiver
  kWeb,           // web: serve a keeper's stream and the history over HTTP
};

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
  std::string shm;                 // --shm: refclock's SHM unit, as written
  bool json = false;               // --json: status prints the objects as they came, history one object
  std::string since;               // --since: history's span, as written
  std::string svg;                 // --svg: history's SVG file
  std::string phaseOut;            // --phase-out: history's phase file
  std::string historyDays;         // --history-days: the days of history refclock keeps, as written
  std::string historyDir;          // --history-dir: refclock's history folder
  std::string serve;               // --serve: refclock's socket for watchers
  std::string metricsDir;          // --metrics-dir: refclock's metrics folder
  std::string healthEvery;         // --health-every: refclock's health sampling span, as written
  std::string listen;              // --listen: web's ADDR:PORT (or DEVICE=ADDR:PORT ...)
  std::vector<std::string> allowHosts;  // --allow-host, each time it is given: web's other names
  bool showPosition = false;       // --show-position: web shows the receiver's position
  // Why an option is refused, "" when none is.
  std::string error;
};

struct CommandLine {
  Arguments options;
  // The words joined by single blanks, leading blanks removed, the letters
  // a to z in upper case; trailing blanks stay.
  std::string tail;
  Mode mode = Mode::kInteractive;
  // Interactive mode: the only port the search tries, as the word port asks.
  std::optional<int> forcedPort;
  // autoset, refclock: what follows the mode's word.
  PortAndRate portAndRate;
  // gps2defaults: the text where the port stands, blanks around it removed.
  // The reset checks it once its introduction has been read.
  std::string resetPortText;
  // gps2defaults PORT RATE FRAME: where the receiver's factory settings put
  // it (0 and "" when not given).
  std::int16_t resetRate = 0;
  std::string resetFrame;
  // watch, status, web: the keeper's socket as the command line names it
  // ("" for the keeper of COM1's device).
  std::string watchSocket;
  // history: the files and folders to read (the words after "history", as
  // written), the span of --since and the SVG file of --svg ("" for none).
  std::vector<std::string> historyInputs;
  std::optional<std::chrono::seconds> since;
  std::string svgPath;
  // history: the phase file of --phase-out ("" for none).
  std::string phasePath;
  // refclock: the days of history kept (--history-days), when given.
  std::optional<int> historyDays;
  // refclock: how often the receiver's health is read (--health-every).
  std::optional<std::chrono::seconds> healthEvery;
  // refclock: the SHM unit written (--shm), when given.
  std::optional<int> shmUnit;
  // Why the command line is refused (an option, or words that ask for no
  // mode), "" when it is not. A refused command line opens nothing and ends
  // with kStatusUsage.
  std::string refusal;
};

// The one reading of the command line.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Its first step: takes the options out of `arguments` (options and words
// may come in any order; "--" ends the options; an option's value follows it
// or comes after "="). A word that begins with "-" and names no option is
// refused.
Arguments ParseArguments(const std::vector<std::string>& arguments);

// The readings of a tail (upper case, as CommandLine::tail):
// The port forced by the word "port" (1 or 2), if any: the number read from
// the fourth character after the first "port" on.
std::optional<int> ForcedPort(std::string_view tail);
// The port digit and the rate after `word` (upper case): exactly one
// separator before each.
PortAndRate ReadPortAndRate(std::string_view tail, std::string_view word);
// gps2defaults' port text: from the twelfth character after the first
// "gps2default" on, blanks around it removed ("gps2defaults 2" and
// "gps2defaults2" both give "2").
std::string ResetPortText(std::string_view tail);

}  // namespace quastro
