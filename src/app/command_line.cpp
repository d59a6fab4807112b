// SPDX-License-Identifier: BSD-2-Clause
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/duration.h"
#include "base/text.h"
#include "link/session.h"
#include "platform/shm_time.h"

namespace quastro {

namespace {

// ---- the options ------------------------------------------------------------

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
    {{"", "--json"}, Takes::kNothing},
    {{"", "--since"}, Takes::kValue},    {{"", "--svg"}, Takes::kValue},
    {{"", "--phase-out"}, Takes::kValue},
    {{"", "--history-days"}, Takes::kValue},
    {{"", "--history-dir"}, Takes::kValue}, {{"", "--serve"}, Takes::kValue},
    {{"", "--metrics-dir"}, Takes::kValue}, {{"", "--health-every"}, Takes::kValue},
    {{"", "--shm"}, Takes::kValue},
    {{"", "--listen"}, Takes::kValue},   {{"", "--allow-host"}, Takes::kValue},
    {{"", "--show-position"}, Takes::kNothing},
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
  if (longName == "--json") a.json = true;
  if (longName == "--since") a.since = value;
  if (longName == "--svg") a.svg = value;
  if (longName == "--phase-out") a.phaseOut = value;
  if (longName == "--history-days") a.historyDays = value;
  if (longName == "--history-dir") a.historyDir = value;
  if (longName == "--serve") a.serve = value;
  if (longName == "--metrics-dir") a.metricsDir = value;
  if (longName == "--health-every") a.healthEvery = value;
  if (longName == "--shm") a.shm = value;
  if (longName == "--listen") a.listen = value;
  if (longName == "--allow-host") a.allowHosts.push_back(value);
  if (longName == "--show-position") a.showPosition = true;
}

std::string Refusal(const std::string& what) {
  return "quastro: " + what + "; see quastro --help";
}

// A word of the command line in quotes, on one line: a control character
// stands as \xNN.
std::string Quoted(std::string_view word) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string quoted = "'";
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// ---- the words ----------------------------------------------------------------

// The commands that count only as the first word of the tail (in any letter
// case). The words after them are theirs alone: no word of the older forms
// is looked for there.
enum class Operands {
  kPortAndRate,  // as autoset's: PortAndRate
  kSocket,       // at most one word: the keeper's socket
  kPaths,        // files and folders, each word as it is written
};

struct Command {
  const char* word;  // upper case
  Mode mode;
  Operands operands;
  // As the refusal of an unknown word lists it; nullptr for the keeper's
  // clients, which --help lists (the refusal names the receiver's forms).
  const char* form;
};

constexpr Command kCommands[] = {
    {"REFCLOCK", Mode::kRefClock, Operands::kPortAndRate, "refclock PORT RATE"},
    {"WATCH", Mode::kWatch, Operands::kSocket, nullptr},
    {"STATUS", Mode::kStatus, Operands::kSocket, nullptr},
    {"WEB", Mode::kWeb, Operands::kSocket, nullptr},
    // The refusal's list of forms stays as scripts and users know it; the
    // history is in --help.
    {"HISTORY", Mode::kHistory, Operands::kPaths, nullptr},
};

// The options that belong to one mode, and the mode.
struct ModeOption {
  std::string Arguments::*value;
  const char* name;
  Mode mode;
  Mode alsoMode;  // a second mode that takes it (mode again when none)
};

constexpr ModeOption kModeOptions[] = {
    {&Arguments::since, "--since", Mode::kHistory, Mode::kHistory},
    {&Arguments::svg, "--svg", Mode::kHistory, Mode::kHistory},
    {&Arguments::phaseOut, "--phase-out", Mode::kHistory, Mode::kHistory},
    {&Arguments::historyDays, "--history-days", Mode::kRefClock, Mode::kRefClock},
    {&Arguments::historyDir, "--history-dir", Mode::kRefClock, Mode::kWeb},
    {&Arguments::serve, "--serve", Mode::kRefClock, Mode::kRefClock},
    {&Arguments::metricsDir, "--metrics-dir", Mode::kRefClock, Mode::kRefClock},
    {&Arguments::healthEvery, "--health-every", Mode::kRefClock, Mode::kRefClock},
    {&Arguments::shm, "--shm", Mode::kRefClock, Mode::kRefClock},
    {&Arguments::listen, "--listen", Mode::kWeb, Mode::kWeb},
};

const char* ModeWord(Mode mode) {
  switch (mode) {
    case Mode::kHistory: return "history";
    case Mode::kWeb: return "web";
    default: return "refclock";
  }
}

// The most days of history --history-days may keep: a few centuries is a
// typing error.
constexpr int kMostHistoryDays = 100000;

const Command* FindCommand(std::string_view firstWord) {
  for (const Command& c : kCommands)
    if (ToUpper(firstWord) == c.word) return &c;
  return nullptr;
}

// Words that ask for no mode. Taken as the interactive mode they would find
// the receiver and show its menu to nobody, then end as if all went well.
std::string UnknownCommand(std::string_view word) {
  std::string forms = "quastro [port1|port2], quastro autoset PORT RATE";
  for (const Command& c : kCommands)
    if (c.form) forms += std::string(", quastro ") + c.form;
  forms += ", quastro gps2defaults PORT, quastro ?";
  return Refusal("unknown command " + Quoted(word) + "; the forms are: " + forms);
}

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The words after the first word (which is a command's), as written.
std::vector<std::string> CommandOperands(const std::vector<std::string>& words) {
  std::size_t first = 0;
  while (first < words.size() && Trim(words[first]).empty()) ++first;
  if (first == words.size()) return {};
  return {words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end()};
}

// The options of one mode given to another, and their values: the reason
// to refuse the line, or "".
std::string ModeOptionRefusal(CommandLine& line) {
  for (const ModeOption& o : kModeOptions) {
    const std::string& value = line.options.*o.value;
    if (!value.empty() && line.mode != o.mode && line.mode != o.alsoMode && line.mode != Mode::kUsage)
      return Refusal(std::string("option ") + Quoted(o.name) + " belongs to quastro " +
                     ModeWord(o.mode) + (o.alsoMode != o.mode ? std::string(" and quastro ") + ModeWord(o.alsoMode) : ""));
  }
  if ((!line.options.allowHosts.empty() || line.options.showPosition) && line.mode != Mode::kWeb &&
      line.mode != Mode::kUsage)
    return Refusal(std::string("option ") +
                   (line.options.showPosition ? "'--show-position'" : "'--allow-host'") +
                   " belongs to quastro web");
  if (!line.options.since.empty()) {
    line.since = ParseDuration(line.options.since);
    if (!line.since)
      return Refusal("option '--since' takes a span such as 90s, 30m, 24h or 7d, not " +
                     Quoted(line.options.since));
  }
  line.svgPath = line.options.svg;
  line.phasePath = line.options.phaseOut;
  if (!line.options.historyDays.empty()) {
    const std::string& text = line.options.historyDays;
    const bool digits = text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    const int days = digits ? std::stoi(text) : 0;
    if (days < 1 || days > kMostHistoryDays)
      return Refusal("option '--history-days' takes a number of days from 1 to " +
                     std::to_string(kMostHistoryDays) + ", not " + Quoted(text));
    line.historyDays = days;
  }
  if (!line.options.healthEvery.empty()) {
    line.healthEvery = ParseDuration(line.options.healthEvery);
    if (!line.healthEvery)
      return Refusal("option '--health-every' takes a span such as 10s, 5m or 1h, not " +
                     Quoted(line.options.healthEvery));
  }
  if (!line.options.shm.empty()) {
    const std::string& text = line.options.shm;
    const bool digits = text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    const int unit = digits ? std::stoi(text) : -1;
    if (unit < 0 || unit > kShmUnitMost)
      return Refusal("option '--shm' takes an SHM unit from 0 to " + std::to_string(kShmUnitMost) +
                     ", not " + Quoted(text));
    line.shmUnit = unit;
  }
  return "";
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
      a.error = Refusal("unknown option " + Quoted(name));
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
        a.error = Refusal("option " + Quoted(name) + " needs a value");
        return a;
      }
    } else if (equals != std::string::npos) {
      a.error = Refusal("option " + Quoted(name) + " takes no value");
      return a;
    }
    Apply(a, name, value);
  }
  return a;
}

std::optional<int> ForcedPort(std::string_view tail) {
  const std::size_t p = Find(ToLower(tail), "port");
  if (p == 0) return std::nullopt;
  const std::string_view rest = tail.size() >= p + 3 ? tail.substr(p + 3) : "";
  const std::optional<std::int16_t> n = ReadInt16(rest);
  if (n == 1 || n == 2) return *n;
  return std::nullopt;
}

// The word after the rate when it has the shape of a frame word (data bits,
// parity letter, stop bits: "7O1"), upper case; "" otherwise (what follows
// the rate has always been passed over).
std::string FrameWordAfterRate(std::string_view afterPort) {
  const std::string text = Trim(afterPort);
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return "";
  const std::string word = ToUpper(Trim(text.substr(blank + 1)));
  const bool shaped = word.size() == 3 && std::isdigit(static_cast<unsigned char>(word[0])) &&
                      std::isalpha(static_cast<unsigned char>(word[1])) &&
                      std::isdigit(static_cast<unsigned char>(word[2]));
  return shaped ? word : "";
}

PortAndRate ReadPortAndRate(std::string_view tail, std::string_view word) {
  const std::string text = Trim(tail);
  // The word, exactly one separator, then the port digit, one separator and
  // the rate.
  const std::size_t p = Find(text, word);
  const std::string rest = p + word.size() <= text.size() ? text.substr(p + word.size()) : "";
  PortAndRate result;
  result.port = ReadInt16(rest.substr(0, 1)).value_or(0);
  result.rate = ReadInt16(rest.size() > 2 ? rest.substr(2) : "").value_or(0);
  result.frame = FrameWordAfterRate(rest.size() > 2 ? rest.substr(2) : "");
  if (result.port != 1 && result.port != 2) {
    result.refusal = "Comm Port out of range of {1,2}";
  } else if (std::find(std::begin(kReceiverRates), std::end(kReceiverRates), result.rate) ==
             std::end(kReceiverRates)) {
    result.refusal = "Illegal baud rate specified";
  } else if (!result.frame.empty() && !FrameOfWord(result.frame)) {
    result.refusal = "Illegal frame specified (8N1, 7O1 or 7E1)";
  }
  return result;
}

std::string ResetPortText(std::string_view tail) {
  // The port text starts 12 characters after the first character of
  // "gps2default": past "gps2defaults" and the character after it.
  constexpr std::size_t kPortTextOffset = 12;
  const std::size_t p = Find(ToLower(tail), "gps2default");
  const std::size_t from = p - 1 + kPortTextOffset;
  return Trim(p != 0 && from < tail.size() ? tail.substr(from) : "");
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.options = ParseArguments(arguments);
  line.refusal = line.options.error;

  std::string joined;
  for (const std::string& word : line.options.words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  joined = TrimLeft(joined);
  line.tail = ToUpper(joined);
  const std::string firstWord = joined.substr(0, joined.find(' '));
  const std::string lower = ToLower(line.tail);

  // The first form that matches decides, in this order.
  const Command* command = FindCommand(firstWord);
  if (line.options.help || Trim(line.tail) == "?") {
    line.mode = Mode::kUsage;
  } else if (command) {
    line.mode = command->mode;
    switch (command->operands) {
      case Operands::kPortAndRate:
        line.portAndRate = ReadPortAndRate(line.tail, command->word);
        break;
      case Operands::kSocket: {
        const std::vector<std::string>& words = line.options.words;
        // The words as given (a path keeps its letter case); the first
        // is the command itself, wherever blanks put it.
        std::vector<std::string> operands;
        for (const std::string& w : words)
          if (!Trim(w).empty()) operands.push_back(w);
        if (operands.size() > 2 && line.refusal.empty())
          line.refusal = Refusal(ToLower(command->word) + " takes one SOCKET at most, not " +
                                 Quoted(operands[2]));
        if (operands.size() >= 2) line.watchSocket = operands[1];
        break;
      }
      case Operands::kPaths:
        line.historyInputs = CommandOperands(line.options.words);
        break;
    }
  } else if (Contains(lower, "gps2defaults")) {
    line.mode = Mode::kFactoryReset;
    line.resetPortText = ResetPortText(line.tail);
    // "1 19200 7O1": the port, then where the receiver's factory settings
    // put it.
    const std::size_t blank = line.resetPortText.find(' ');
    const std::string frame = FrameWordAfterRate(
        blank == std::string::npos ? "" : line.resetPortText.substr(blank + 1));
    const std::optional<std::int16_t> rate =
        blank == std::string::npos ? std::nullopt : ReadInt16(line.resetPortText.substr(blank + 1));
    if (!frame.empty() && FrameOfWord(frame) && rate &&
        std::find(std::begin(kReceiverRates), std::end(kReceiverRates), *rate) !=
            std::end(kReceiverRates)) {
      line.resetRate = *rate;
      line.resetFrame = frame;
      line.resetPortText = line.resetPortText.substr(0, blank);
    }
  } else if (Contains(line.tail, "AUTOSET")) {
    line.mode = Mode::kAutoSet;
    line.portAndRate = ReadPortAndRate(line.tail, "AUTOSET");
  } else {
    line.mode = Mode::kInteractive;
    line.forcedPort = ForcedPort(line.tail);
    if (!line.tail.empty() && !Contains(line.tail, "?") && !Contains(line.tail, "PORT") &&
        line.refusal.empty())
      line.refusal = UnknownCommand(firstWord);
  }
  if (line.options.json && line.mode != Mode::kStatus && line.mode != Mode::kHistory &&
      line.refusal.empty())
    line.refusal = Refusal("option '--json' is for quastro status and quastro history");
  if (line.refusal.empty()) line.refusal = ModeOptionRefusal(line);
  return line;
}

}  // namespace quastro
