// SPDX-License-Identifier: BSD-2-Clause
#include "app/options.h"

#include <string_view>

namespace quastro {

namespace {

enum class Takes { kNothing, kValue };

struct Option {
  const char* names[2];  // the short and the long name ("" when there is none)
  Takes takes;
};

constexpr Option kOptions[] = {
    {{"", "--dry-run"}, Takes::kNothing}, {{"", "--no-rtc"}, Takes::kNothing},
    {{"", "--list"}, Takes::kNothing},    {{"-h", "--help"}, Takes::kNothing},
    {{"", "--version"}, Takes::kNothing}, {{"-d", "--device"}, Takes::kValue},
    {{"", "--com1"}, Takes::kValue},      {{"", "--com2"}, Takes::kValue},
    {{"", "--log"}, Takes::kValue},      {{"", "--chrony-sock"}, Takes::kValue},
};

const Option* FindOption(std::string_view name) {
  for (const Option& o : kOptions)
    for (const char* n : o.names)
      if (*n != '\0' && name == n) return &o;
  return nullptr;
}

void Apply(Arguments& a, std::string_view name, const std::string& value) {
  const std::string_view longName = FindOption(name)->names[1];
  if (longName == "--dry-run") a.dryRun = true;
  if (longName == "--no-rtc") a.noRtc = true;
  if (longName == "--list") a.list = true;
  if (longName == "--help") a.help = true;
  if (longName == "--version") a.version = true;
  if (longName == "--device") a.device = value;
  if (longName == "--com1") a.com1 = value;
  if (longName == "--com2") a.com2 = value;
  if (longName == "--log") a.log = value;
  if (longName == "--chrony-sock") a.chronySock = value;
}

std::string Refusal(const std::string& what) {
  return "quastro: " + what + "; see quastro --help";
}

}  // namespace

Arguments ParseArguments(const std::vector<std::string>& arguments) {
  Arguments a;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      a.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const Option* option = FindOption(name);
    if (!option) {
      a.error = Refusal("unknown option '" + name + "'");
      return a;
    }
    std::string value;
    if (option->takes == Takes::kValue) {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      if (value.empty()) {
        a.error = Refusal("option '" + name + "' needs a value");
        return a;
      }
    } else if (equals != std::string::npos) {
      a.error = Refusal("option '" + name + "' takes no value");
      return a;
    }
    Apply(a, name, value);
  }
  return a;
}

namespace {

constexpr const char* kOptionsHelpHead =
    "Usage: quastro [OPTION]... [port1|port2|autoset PORT RATE|refclock PORT RATE|\n"
    "                            gps2defaults PORT|?]\n"
    "\n"
    "Options:\n"
    "  -d, --device PATH  the device of the port the mode uses: the search tries\n"
    "                     COM1 only, with PATH as COM1; autoset N and gps2defaults N\n"
    "                     use PATH as COM N\n"
    "      --com1 PATH    the device of COM1 (wins over QUASTRO_COM1)\n"
    "      --com2 PATH    the device of COM2 (wins over QUASTRO_COM2)\n"
    "      --list         list the serial devices of this machine and whether you\n"
    "                     may open them, then end\n"
    "      --log FILE     append every byte sent to and received from the receiver\n"
    "                     to FILE, with monotonic timestamps (- for standard error)\n"
    "      --dry-run      measure the computer's clock against GPS time, change\n"
    "                     nothing\n"
    "      --no-rtc       set the system clock only, not the hardware clock\n"
    "      --chrony-sock PATH  refclock: the socket of chrony's SOCK driver that\n"
    "                     the samples go to (default /run/chrony.quastro.sock)\n"
    "  -h, --help         the usage pages, then this text\n"
    "      --version      the version and the licence\n"
    "\n"
    "Environment:\n";

constexpr const char* kOptionsHelpTail =
    "  QUASTRO_DRY_RUN             1: as --dry-run\n"
    "\n"
    "Exit status:\n"
    "  0    done (autoset: the clock was set)\n"
    "  1    failed: the receiver was not found, the clock was not set, the reset\n"
    "       found no receiver, refclock's port or rate is refused\n"
    "  64   the command line is refused\n"
    "  70   an internal error\n"
    "  73   the log file cannot be written\n"
    "  74   standard output cannot be written\n"
    "  128+N  ended by signal N (the receiver's settings given back first)\n";

}  // namespace

std::string OptionsHelp(const SystemConventions& system) {
  return std::string(kOptionsHelpHead) + std::string(system.helpEnvironment) + kOptionsHelpTail;
}

std::vector<std::string> DeviceListLines(const std::vector<SerialDeviceEntry>& devices) {
  std::vector<std::string> lines;
  for (const SerialDeviceEntry& d : devices) {
    std::string line = d.path;
    if (!d.target.empty()) line += " -> " + d.target;
    line += d.usable ? "  (you may open it)"
                     : "  (you may not open it: join the dialout group, or run as root)";
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("no serial devices found");
  return lines;
}

}  // namespace quastro
