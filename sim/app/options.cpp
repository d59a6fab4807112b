// SPDX-License-Identifier: BSD-2-Clause
#include "sim/app/options.h"

#include <termios.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/real/serial_posix.h"
#include "sim/receiver_control.h"

namespace quastro::sim::app {

// Turns the command line into an Options and holds the text that --help prints. ParseArguments()
// goes over the arguments twice: the first pass looks only for a model and copies its factory line
// setting and identification, the second applies the options in the order given. Each option with
// a value has a row in kOptions, whose function parses the value and stores it, mostly through the
// Parse helpers, and returns false to refuse it. The first refusal ends the parsing and becomes
// the error text. The table and the usage text are not linked, so a new option has to be entered
// in both.
const char* const kUsage =
    "Usage: quastro-sim [OPTION]...\n"
    "Serves a simulated GPS timing receiver of the Z3816A family on a\n"
    "pseudo-terminal.\n"
    "Prints the device path on the first line of standard output, then serves\n"
    "until SIGINT, SIGTERM or SIGHUP. Open the device at the receiver's rate and\n"
    "frame (9600 8N1 unless told otherwise); at another rate or frame the\n"
    "receiver understands nothing and what it sends arrives as garbage.\n"
    "\n"
    "Options:\n"
    "  --model M        the receiver: z3816a (default: the 17-position time code,\n"
    "                   continuous, 9600 8N1, echo), 58503a (T2 time code,\n"
    "                   continuous after :PTIM:TCOD:CONT 1, 9600 8N1, echo) or\n"
    "                   z3801a (T1 time code answering :PTIM:TCOD?, no\n"
    "                   :PTIM:TCOD:CONT, 19200 7O1, no echo); it sets the rate,\n"
    "                   the frame and the *IDN? reply, which the options below\n"
    "                   change. On the pseudo-terminal the frame cannot be seen:\n"
    "                   a z3801a runs at 19200 and the frame is ignored\n"
    "  --baud N         the receiver's baud rate, one that termios knows\n"
    "                   (default 9600, 19200 for the z3801a)\n"
    "  --frame DPS      data bits, parity (N, O, E, M, S) and stop bits, e.g. 7E1\n"
    "                   (default 8N1, 7O1 for the z3801a)\n"
    "  --state S        the synchronization state at start: power-up, locked\n"
    "                   (default), holdover or recovery (which turns into locked\n"
    "                   after 5 minutes); it shows in the status page, the\n"
    "                   health queries and the T1 and T2 flags\n"
    "  --rollover N     report dates N periods of 1024 weeks (7168 days) early,\n"
    "                   the time of day unchanged, as after a GPS week rollover\n"
    "                   (0 to 9, default 0)\n"
    "  --control PATH   a local datagram socket at PATH (removed on exit) that\n"
    "                   takes lines, each answered to the sender on a line:\n"
    "                   \"state NAME\" (ok), \"state?\" (the state's name), \"step\"\n"
    "                   (as SIGUSR1 with --usr1 state; the new state's name),\n"
    "                   \"rollover N\" (ok), \"rollover?\" (N)\n"
    "  --usr1 WHAT      what SIGUSR1 does: adapter (default: pulls the adapter\n"
    "                   out, see below) or state (steps the state: locked ->\n"
    "                   holdover -> recovery -> locked, power-up -> locked)\n"
    "  --zone H,M       the receiver's time zone, hours and minutes east of\n"
    "                   Greenwich, as :PTIM:TZON sets it (default 0,0)\n"
    "  --count N        the lifetime count that :DIAG:LIF:COUN? answers (three-hour\n"
    "                   periods of operation; default 2)\n"
    "  --leap N         GPS minus UTC in seconds, carried by the time code\n"
    "                   (default 18)\n"
    "  --ident TEXT     the reply to *IDN? (default\n"
    "                   HEWLETT-PACKARD,Z3816A,3718A01234,3805-A, or the\n"
    "                   model's)\n"
    "  --link PATH      also make PATH a symbolic link to the device (removed on\n"
    "                   exit)\n"
    "  --log FILE       write every byte that crosses the line, one line of FILE\n"
    "                   for each line on the wire, as quastro's own --log does:\n"
    "                   the monotonic clock in seconds with six decimals, '>'\n"
    "                   for bytes the computer sent, '<' for bytes the receiver\n"
    "                   sent, and the bytes, control bytes shown as \\r, \\n or\n"
    "                   \\xNN; a line the computer sent at a wrong rate or frame\n"
    "                   has <garbled> before its bytes. A line without its end is\n"
    "                   written when the direction changes, after 200 ms and when\n"
    "                   the other side closes the device\n"
    "  --fault KIND     none (default); silent: sends nothing; garbage: endless\n"
    "                   bytes without line ends; nmea: endless NMEA sentences as a\n"
    "                   GPS at 4800 baud sends, understands no command; noise:\n"
    "                   drops or changes some of the bytes it sends; unplugged:\n"
    "                   the device goes away once its path is printed (as\n"
    "                   SIGUSR1 does; SIGUSR2 plugs it in); short-lines: answers\n"
    "                   :SYST:STAT? with endless lines \"a\" and a CR, as fast as\n"
    "                   the other side takes them, and understands nothing more\n"
    "                   until the device is closed (the --log grows by three\n"
    "                   characters for every two bytes of them); a line on\n"
    "                   standard error then tells how many bytes went out\n"
    "  --seed N         seed of the noise, of the garbage and of the wander of\n"
    "                   the time interval and the EFC (default 1)\n"
    "  --noise-rate R   share of bytes spoiled by the noise fault (default 0.01)\n"
    "  --behind MS      the receiver's time runs MS milliseconds (a fraction, or\n"
    "                   below zero: ahead) behind this machine's clock\n"
    "  --burst N        at the first opening of the device, N bytes without a line\n"
    "                   end, as fast as the other side takes them, beside what the\n"
    "                   receiver sends (which is lost while the device is full);\n"
    "                   what is left when the device is closed is dropped; a line\n"
    "                   on standard error tells how many bytes went out\n"
    "  --page-lines N   the lines of the status page that :SYST:STAT? answers, as\n"
    "                   firmware of other layouts prints it (0 to 1000, default\n"
    "                   23): the usual page cut after its first N lines, or\n"
    "                   followed by an event log up to N lines\n"
    "  --help           show this text and exit\n"
    "\n"
    "Signals:\n"
    "  SIGUSR1          pulls the serial adapter out: the device goes away (the\n"
    "                   other side's reads and writes fail, its poll reports a\n"
    "                   hang-up) and the --link path is removed; the receiver\n"
    "                   keeps its settings and its time code and carries on\n"
    "  SIGUSR2          plugs it in again: a new device, whose path is printed on\n"
    "                   a line of standard output, with the --link path pointing\n"
    "                   to it; the receiver sees a new opening when the other\n"
    "                   side opens it\n"
    "\n"
    "Only the speed and the stop bits of the other side can be read off a\n"
    "pseudo-terminal (Linux forces 8 data bits and no parity on it), so a\n"
    "mismatch is told from those two.\n";

namespace {

// Takes the whole text as one decimal number or refuses it: "12" gives 12, "12x" is refused
// because strtol stops at the x. Leading blanks and a sign pass, as strtol allows them. `value` is
// written even when the result is false, so callers that must keep their old value parse into a
// local first.
bool ParseLong(std::string_view text, long& value) {
  // Without this an empty text would pass as 0: strtol converts nothing and leaves `end` at the
  // start, which is then the terminator as well.
  if (text.empty()) return false;
  // strtol needs a terminated string, and a view may end in the middle of one, as the hours of
  // "5,30" do.
  std::string s(text);
  char* end = nullptr;
  // strtol sets errno when the number overflows but does not clear it otherwise, so an older error
  // would be taken for an overflow.
  errno = 0;
  value = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Reads exactly three characters: "7e1" gives 7 data bits, parity 'E' and 1 stop bit. The fields
// are written only after all three have passed, and the baud rate in `line` is left alone, so
// --baud and --frame can come in either order.
bool ParseFrame(std::string_view text, LineSettings& line) {
  if (text.size() != 3) return false;
  // toupper is undefined for negative values, which a plain char can have, hence the cast to
  // unsigned char.
  const char bits = text[0],
             parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1]))),
             stop = text[2];
  if ((bits != '7' && bits != '8') ||
      std::string_view("NOEMS").find(parity) == std::string_view::npos ||
      (stop != '1' && stop != '2'))
    return false;
  line.dataBits = bits - '0';
  line.parity = parity;
  line.stopBits = stop - '0';
  return true;
}

// A whole number from `low` to `high`.
template <typename Number>
bool ParseInRange(std::string_view text, long low, long high, Number& value) {
  // Parsed into a local, so `value` keeps what it had when the number is refused.
  long n = 0;
  if (!ParseLong(text, n) || n < low || n > high) return false;
  // The range check comes before the cast, so the number survives it as long as `low` and `high`
  // themselves fit in Number.
  value = static_cast<Number>(n);
  return true;
}

// Hours with optional minutes: "5,30" gives 5 and 30, "5" gives 5 and 0, and "5," is refused
// because the minutes are empty. Each part carries its own sign, so a zone three and a half hours
// west is "-3,-30".
bool ParseZone(std::string_view text, int& hours, int& minutes) {
  int h = 0, m = 0;
  const std::size_t comma = text.find(',');
  // Without a comma `comma` is npos, and substr then takes the whole text as the hours.
  if (!ParseInRange(text.substr(0, comma), -12, 14, h)) return false;
  // The test for npos has to come first: npos + 1 wraps to 0, so "5" would be read a second time
  // as 5 minutes.
  if (comma != std::string_view::npos && !ParseInRange(text.substr(comma + 1), -59, 59, m))
    return false;
  // Stored only now that both parts have passed, so a bad minute does not leave a new hour behind.
  hours = h;
  minutes = m;
  return true;
}

// The names match exactly, case included. "unplugged" is stored like the others, but the server
// does not pass it to the model: it pulls the device out after start instead.
bool ParseFault(std::string_view text, Fault& fault) {
  static const std::pair<const char*, Fault> kKinds[] = {
      {"none", Fault::kNone},     {"silent", Fault::kSilent},   {"garbage", Fault::kGarbageSpew},
      {"nmea", Fault::kNmeaSpew}, {"noise", Fault::kLineNoise}, {"unplugged", Fault::kUnplugged},
      {"short-lines", Fault::kShortLines}};
  for (const auto& [name, kind] : kKinds)
    if (text == name) {
      fault = kind;
      return true;
    }
  return false;
}

// Stores the model alone. The line setting and identification that belong to it were copied by the
// first pass of ParseArguments(); setting them here would undo a --baud, --frame or --ident that
// stands before --model.
bool ParseModel(std::string_view text, Options& o) {
  const std::optional<ReceiverKind> kind = ParseReceiverKind(text);
  if (!kind) return false;
  o.config.model = *kind;
  return true;
}

// An option that takes a value: what the value does to the options, false
// when it is refused with "<refusal> <value><hint>".
struct OptionRow {
  const char* name;
  // Left empty in rows whose function accepts every value, since it is then not shown.
  const char* refusal;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they work
  // on comes in as arguments.
  bool (*apply)(const std::string& value, Options& o);
  // Appended straight after the value, so it brings its own leading space.
  const char* hint = "";
};

// The upper bound for options that have only a lower one; a number too big for a long is already
// refused by ParseLong().
constexpr long kLongMax = std::numeric_limits<long>::max();

// The order of the rows does not affect the lookup. --help is absent because it takes no value,
// and ParseArguments() handles it before it searches here.
constexpr OptionRow kOptions[] = {
    {"--model", "unknown model",
     [](const std::string& value, Options& o) { return ParseModel(value, o); },
     " (z3816a, 58503a or z3801a)"},
    {"--state", "unknown state",
     [](const std::string& value, Options& o) {
       const std::optional<SyncState> state = ParseSyncState(value);
       // An unknown name leaves the state as it was.
       if (state) o.config.state = *state;
       return state.has_value();
     },
     " (power-up, locked, holdover or recovery)"},
    {"--rollover", "bad rollover",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, kMostRolloverPeriods, o.config.rolloverPeriods);
     }},
    {"--control", "",
     [](const std::string& value, Options& o) {
       // Only kept here; the server checks the path's length and binds the socket at start. An
       // empty path means no socket.
       o.control = value;
       return true;
     }},
    {"--usr1", "bad SIGUSR1 use",
     [](const std::string& value, Options& o) {
       // Assigned for either word, so a later "--usr1 adapter" takes back an earlier "--usr1
       // state".
       o.usr1StepsState = value == "state";
       return value == "state" || value == "adapter";
     },
     " (adapter or state)"},
    {"--baud", "bad baud rate",
     [](const std::string& value, Options& o) {
       speed_t code;  // a rate the pseudo-terminal can be set to
       // The range starts at 1 because termios uses speed 0 for hanging up. The number is stored
       // first and then looked up; the code found is dropped, and Device::PlugIn() asks for it
       // again when it sets the terminal.
       return ParseInRange(value, 1, kLongMax, o.config.line.baud) &&
              quastro::SpeedCode(o.config.line.baud, code);
     }},
    {"--frame", "bad frame",
     [](const std::string& value, Options& o) { return ParseFrame(value, o.config.line); },
     " (for instance 8N1 or 7E1)"},
    {"--zone", "bad zone",
     [](const std::string& value, Options& o) {
       return ParseZone(value, o.config.zoneHours, o.config.zoneMinutes);
     }},
    {"--count", "bad count",
     [](const std::string& value, Options& o) { return ParseLong(value, o.config.lifetimeCount); }},
    {"--leap", "bad leap seconds",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, 99, o.config.leapSeconds);
     }},
    {"--ident", "",
     [](const std::string& value, Options& o) {
       // Replaces the identification that the first pass took from the model.
       o.config.identification = value;
       return true;
     }},
    {"--link", "",
     [](const std::string& value, Options& o) {
       o.link = value;
       return true;
     }},
    {"--log", "",
     [](const std::string& value, Options& o) {
       // The file is opened at start, not here, and an empty path means no log.
       o.log = value;
       return true;
     }},
    {"--fault", "unknown fault",
     [](const std::string& value, Options& o) { return ParseFault(value, o.config.fault); }},
    {"--seed", "bad seed",
     [](const std::string& value, Options& o) {
       if (!ParseInRange(value, 0, kLongMax, o.config.noiseSeed)) return false;
       // One --seed sets both seeds; the server gives the noise seed to the burst as well.
       o.config.stateSeed = o.config.noiseSeed;
       return true;
     }},
    {"--noise-rate", "bad noise rate",
     [](const std::string& value, Options& o) {
       char* end = nullptr;
       const double r = std::strtod(value.c_str(), &end);
       // Written as "not within the range" so that NaN, for which every comparison is false, is
       // refused too.
       if (!end || *end != '\0' || !(r >= 0 && r <= 1)) return false;
       o.config.noiseRate = r;
       return true;
     }},
    {"--behind", "bad time behind",
     [](const std::string& value, Options& o) {
       char* end = nullptr;
       const double ms = std::strtod(value.c_str(), &end);
       if (!end || *end != '\0' || !(ms >= -1e6 && ms <= 1e6)) return false;
       // Milliseconds to whole microseconds: 1.5 becomes 1500 and -0.25 becomes -250. The limit of
       // 1e6 ms keeps the result within 1e9, which fits even a 32-bit long.
       o.behindMicroseconds = std::lround(ms * 1000);
       return true;
     }},
    {"--page-lines", "bad page length",
     [](const std::string& value, Options& o) {
       // The limit is also written out in the hint below and in the usage text, which do not
       // follow the constant.
       return ParseInRange(value, 0, kMostStatusPageLines, o.config.statusPageLines);
     },
     " (0 to 1000 lines)"},
    {"--burst", "bad burst length",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, kLongMax, o.burst);
     }},
};

}  // namespace

// Takes both "--name=value" and "--name value". An option given twice ends with its later value,
// since each use overwrites the one before. On an error `o` keeps what the earlier options set, so
// the caller must not go on with it.
std::string ParseArguments(int argc, char** argv, Options& o) {
  // The model's factory setting and identification first, for the other
  // options to change.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    // rfind with position 0 looks only at the start of the text, which makes it a prefix test; the
    // 8 below is the length of "--model=".
    if (arg.rfind("--model=", 0) == 0)
      value = arg.substr(8);
    else if (arg == "--model" && i + 1 < argc)
      value = argv[i + 1];
    else
      continue;
    // An unknown model is passed over here without a word; the second pass meets it again and
    // refuses it through ParseModel().
    if (const std::optional<ReceiverKind> kind = ParseReceiverKind(value)) {
      const ReceiverConfig factory = ConfigFor(*kind);
      // Just these two fields are taken from the factory setting, and before any other option is
      // applied: "--baud 4800 --model z3801a" first gets the z3801a's line, then 4800 as its rate.
      o.config.line = factory.line;
      o.config.identification = factory.identification;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // Splits at the first '=', so a value may contain more of them: "--log=a=b" gives the name
    // "--log" and the value "a=b".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      // Tells "--link=", whose value is empty, from "--link", whose value is the next argument.
      hasValue = true;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      // Parsing goes on after --help, so a wrong option behind it still gives an error instead of
      // the help text.
      continue;
    }
    const OptionRow* option = nullptr;
    for (const OptionRow& row : kOptions)
      if (arg == row.name) option = &row;
    // A stray word without dashes ends here too, as no row has its name.
    if (!option) return "unknown option " + arg;
    if (!hasValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      // The next argument is the value whatever it looks like, which lets "--behind -5" work.
      // Moving `i` on keeps the loop from reading it as an option.
      value = argv[++i];
    }
    // The brackets make " " + value a std::string first, since two C strings cannot be added. A
    // frame of 9N1 gives "bad frame 9N1 (for instance 8N1 or 7E1)".
    if (!option->apply(value, o)) return option->refusal + (" " + value) + option->hint;
  }
  return "";
}

}  // namespace quastro::sim::app
