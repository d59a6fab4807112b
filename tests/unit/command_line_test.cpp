// SPDX-License-Identifier: BSD-2-Clause
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <utility>

namespace quastro {
namespace {

using Words = std::vector<std::string>;

// Each row pairs raw arguments with the words left after the options and their values are taken
// out. An option may stand anywhere: "autoset --dry-run 1 --no-rtc 9600" leaves autoset, 1, 9600
// and sets both flags. Words keep their order and case at this stage; joining and upper-casing
// belong to ParseCommandLine.
TEST(ParseArguments, OptionsAreTakenOutBeforeTheWordsAreLookedAt) {
  struct Case {
    // The two flags come last with default values, so a row names them only when it expects them
    // set. The rows are filled by position, so a new field goes at the end or every row has to
    // change.
    Words arguments;
    Words words;
    std::string device, com1, com2, log;
    bool dryRun = false, noRtc = false;
  };
  const Case cases[] = {
      {{"autoset", "1", "9600"}, {"autoset", "1", "9600"}, "", "", "", ""},
      {{"?"}, {"?"}, "", "", "", ""},
      {{"-d", "/dev/ttyUSB0"}, {}, "/dev/ttyUSB0", "", "", ""},
      {{"--device=/dev/ttyACM0", "autoset", "1", "9600"}, {"autoset", "1", "9600"}, "/dev/ttyACM0",
       "", "", ""},
      // A value never counts as a word: no autoset here, no forced port there.
      {{"--log", "autoset.log"}, {}, "", "", "", "autoset.log"},
      {{"--com1", "/dev/serial/by-id/usb-x-if00-port0", "--com2=/dev/ttyS4"}, {},
       "", "/dev/serial/by-id/usb-x-if00-port0", "/dev/ttyS4", ""},
      {{"autoset", "--dry-run", "1", "--no-rtc", "9600"}, {"autoset", "1", "9600"}, "", "", "", "",
       true, true},
      {{"--log", "-"}, {}, "", "", "", "-"},
      // After "--" every word is a word; a lone "-" is a word.
      {{"--", "-d"}, {"-d"}, "", "", "", ""},
      {{"-"}, {"-"}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // The trace prints the row's arguments with a failure, as the expectations alone would not
    // tell which row they belong to.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Arguments a = ParseArguments(c.arguments);
    // No row here expects an error. An option wrongly refused shows up at this line first, before
    // the differences it causes in the fields below.
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.words, c.words);
    EXPECT_EQ(a.device, c.device);
    EXPECT_EQ(a.com1, c.com1);
    EXPECT_EQ(a.com2, c.com2);
    EXPECT_EQ(a.log, c.log);
    EXPECT_EQ(a.dryRun, c.dryRun);
    EXPECT_EQ(a.noRtc, c.noRtc);
  }
}

// The message names the option as typed but without its "=value" part: "--com1=" is reported as
// '--com1' and "--dry-run=yes" as '--dry-run'. An empty value after "=" counts as no value at all.
// A leading "-" makes even "-5" an option, so a negative number is not taken as a word unless "--"
// comes before it.
TEST(ParseArguments, AWordThatLooksLikeAnOptionQuastroDoesNotKnowIsRefused) {
  struct Case {
    Words arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--port", "/dev/ttyUSB0"}, "quastro: unknown option '--port'; see quastro --help"},
      {{"autoset", "1", "9600", "-b"}, "quastro: unknown option '-b'; see quastro --help"},
      {{"-d"}, "quastro: option '-d' needs a value; see quastro --help"},
      {{"--com1="}, "quastro: option '--com1' needs a value; see quastro --help"},
      {{"--dry-run=yes"}, "quastro: option '--dry-run' takes no value; see quastro --help"},
      {{"-5"}, "quastro: unknown option '-5'; see quastro --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(ParseArguments(c.arguments).error, c.error);
  }
}

TEST(CommandLine, WordPortForcesOnlyOneOrTwo) {
  const std::pair<const char*, int> cases[] = {
      {"PORT2", 2},   {"PORT 1", 1}, {"PORT   2", 2}, {"PORT1.5", 2}, {"PORT2.5", 2},
      {"PORT", 0},    {"PORT0", 0},  {"PORT3", 0},    {"", 0},        {"X PORT 2 Y", 2},
      {"PORT 0.6", 1}, {"PORTX2", 0},
  };
  // In the table 0 stands for no forced port, which value_or(0) makes of an empty result. The
  // input line goes into the failure message because the loop sets no trace.
  for (auto [line, port] : cases) EXPECT_EQ(ForcedPort(line).value_or(0), port) << line;
}

// The words are joined with one blank between them. The blanks before "autoset" are dropped, the
// one after "9600" stays, and "--dry-run" leaves no mark in the tail because it was taken out
// first.
TEST(ParseCommandLine, TheTailIsJoinedUpperCasedAndKeepsTrailingBlanks) {
  const CommandLine line = ParseCommandLine({"  autoset", "1", "9600 ", "--dry-run"});
  EXPECT_EQ(line.tail, "AUTOSET 1 9600 ");
  EXPECT_TRUE(line.options.dryRun);
}

// What each command line asks for. The older words are found anywhere in
// the tail, in this order: "?" alone, gps2defaults, autoset; then the word
// port for the search. A command of kCommands counts only as the first word.
struct ModeCase {
  // The helpers below fill these fields by position, and several neighbours share a type (three
  // ints, two strings). Swapping two of them would still compile and silently check the wrong
  // values, so a change of order here has to be made in each helper too.
  Words arguments;
  Mode mode;
  int forcedPort = 0;          // interactive: 0 for both ports
  int port = 0, rate = 0;      // autoset, refclock: when they are good
  std::string portAndRate;     // autoset, refclock: the refusal
  std::string resetPortText;   // gps2defaults
};

// GoogleTest finds this function through the namespace of ModeCase and uses it to show the
// parameter of a failed test. Without it the parameter would be printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << testing::PrintToString(c.arguments); }

// The zeros and empty strings are expectations too: the usage mode must leave no forced port, no
// port or rate, and no reset text.
ModeCase Usage(Words arguments) { return {std::move(arguments), Mode::kUsage, 0, 0, 0, "", ""}; }
ModeCase Search(Words arguments, int forcedPort = 0) {
  return {std::move(arguments), Mode::kInteractive, forcedPort, 0, 0, "", ""};
}
// The port text is given as the parser keeps it, upper-cased and not turned into a number: "01"
// stays "01", and the words 1 and x become "1 X".
ModeCase Reset(Words arguments, std::string portText = "") {
  return {std::move(arguments), Mode::kFactoryReset, 0, 0, 0, "", std::move(portText)};
}
// autoset or refclock with a good port and rate.
ModeCase PortRate(Mode mode, Words arguments, int port, int rate) {
  return {std::move(arguments), mode, 0, port, rate, "", ""};
}
// autoset or refclock with the refusal it shows.
ModeCase PortRateRefused(Mode mode, Words arguments, std::string refusal) {
  // The zeros for port and rate only fill the places here. The test does not compare them when a
  // refusal is expected.
  return {std::move(arguments), mode, 0, 0, 0, std::move(refusal), ""};
}

// The port is judged before the rate. A bare "autoset" lacks both and gets the port's refusal,
// while "autoset 1" has a good port and gets the rate's.
constexpr const char* kPortRefused = "Comm Port out of range of {1,2}";
constexpr const char* kRateRefused = "Illegal baud rate specified";

// The fixture holds no state. It only ties the parameter type to the test below, which the
// instantiations after it run once for each of their rows.
class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, TheFirstMatchingFormDecides) {
  const ModeCase& c = GetParam();
  const CommandLine line = ParseCommandLine(c.arguments);
  // A bad port or rate does not refuse the command line itself. "autoset 3 9600" still has the
  // mode kAutoSet and an empty refusal here; its message stands in portAndRate.refusal, checked
  // below.
  EXPECT_EQ(line.refusal, "");
  EXPECT_EQ(line.mode, c.mode);
  EXPECT_EQ(line.forcedPort.value_or(0), c.forcedPort);
  EXPECT_EQ(line.resetPortText, c.resetPortText);
  EXPECT_EQ(line.portAndRate.refusal, c.portAndRate);
  // Port and rate are compared only when no refusal is expected. That includes the modes that take
  // neither, where both must still be 0.
  if (c.portAndRate.empty()) {
    EXPECT_EQ(line.portAndRate.port, c.port);
    EXPECT_EQ(line.portAndRate.rate, c.rate);
  }
}

// These rows must also pass the check for an empty refusal. So "report" and "what?" are accepted
// although neither is a command: the older forms are looked for inside words as well. In the last
// row "refclock.log" and "x-port2" would change the mode and the forced port if option values
// reached the tail.
INSTANTIATE_TEST_SUITE_P(
    UsageAndInteractive, Modes,
    ::testing::Values(
        // "?" alone, blanks around it or not; with anything else on the line
        // it is a word that gives the interactive mode.
        Usage({"?"}), Usage({" ", "?", " "}),
        Usage({"-h"}), Usage({"--help", "autost"}),
        Search({"/?"}), Search({"?x"}),
        Search({"what?"}),
        Search({}), Search({""}),
        Search({"  "}),
        // The word port: directly, after blanks, in any case; 1.5 rounds to 2.
        Search({"port2"}, 2), Search({"PORT", "1"}, 1),
        Search({"Port1.5"}, 2), Search({"port", "1.5"}, 2),
        Search({"port"}), Search({"port0"}),
        Search({"port3"}), Search({"?", "port2"}, 2),
        Search({"report"}),
        // Only the first word is a command: here refclock is an older line.
        Search({"port1", "refclock", "1", "9600"}, 1),
        // Values of options are no words.
        Search({"--log", "refclock.log", "--com1", "/dev/x-port2"})));

// The separator after autoset is what decides some of these rows. The words "autoset", " 1" join
// to two blanks, so the second blank stands where the port digit should be and the port is
// refused. A comma separates as well as a blank does: "2,19200" gives port 2 and rate 19200. The
// reset is looser, taking its digit directly after the word or with blanks around it.
INSTANTIATE_TEST_SUITE_P(
    ResetAndAutoset, Modes,
    ::testing::Values(
        Reset({"GPS2DEFAULTS", "1"}, "1"),
        Reset({"gps2defaults2"}, "2"),
        Reset({"gps2defaults", "  2  "}, "2"),
        Reset({"gps2defaults"}),
        Reset({"gps2defaults", "01"}, "01"),
        Reset({"gps2defaults", "1", "x"}, "1 X"),
        // The reset wins over "?" and over autoset.
        Reset({"?", "gps2defaults"}),
        Reset({"gps2defaults", "autoset"}, "AUTOSET"),
        Reset({"refclock.sh", "gps2defaults", "1"}, "1"),
        // Autoset: the word, exactly one separator, the port digit, one
        // separator, the rate.
        PortRate(Mode::kAutoSet, {"autoset", "1", "9600"}, 1, 9600),
        PortRate(Mode::kAutoSet, {"AutoSet", "2", "19200"}, 2, 19200),
        PortRate(Mode::kAutoSet, {"autoset", "2,19200"}, 2, 19200),
        PortRate(Mode::kAutoSet, {"x", "autoset", "1", "1200"}, 1, 1200),
        PortRateRefused(Mode::kAutoSet, {"autoset", " 1", "9600"}, kPortRefused),
        PortRateRefused(Mode::kAutoSet, {"autoset", "1"}, kRateRefused),
        PortRateRefused(Mode::kAutoSet, {"autoset", "1", "600"}, kRateRefused),
        PortRateRefused(Mode::kAutoSet, {"autoset"}, kPortRefused),
        PortRateRefused(Mode::kAutoSet, {"autoset", "3", "9600"}, kPortRefused),
        // Autoset wins over the word port, which forces nothing there.
        PortRateRefused(Mode::kAutoSet, {"autoset", "port", "2"}, kPortRefused)));

// A command is matched in any case, and options may stand before it or after its operands without
// shifting them. "refclock 1 9600 gps2defaults" must stay a refclock line: reading the last word
// as an older form would turn it into a factory reset.
INSTANTIATE_TEST_SUITE_P(
    Commands, Modes,
    ::testing::Values(
        PortRate(Mode::kRefClock, {"refclock", "1", "9600"}, 1, 9600),
        PortRate(Mode::kRefClock, {"--chrony-sock", "/tmp/s", "REFCLOCK", "2", "19200"}, 2, 19200),
        PortRate(Mode::kRefClock, {"refclock", "1", "9600", "--chrony-sock", "/tmp/s"}, 1, 9600),
        PortRateRefused(Mode::kRefClock, {"refclock", "3", "9600"}, kPortRefused),
        PortRateRefused(Mode::kRefClock, {"refclock", "1", "9601"}, kRateRefused),
        // The words after a command are its own: no older word counts there.
        PortRateRefused(Mode::kRefClock, {"refclock", "report-autoset.csv"}, kPortRefused),
        PortRate(Mode::kRefClock, {"refclock", "1", "9600", "gps2defaults"}, 1, 9600),
        PortRateRefused(Mode::kRefClock, {"refclock", "?"}, kPortRefused)));

// The message quotes the first word as it was typed, not upper-cased, and only up to a blank: "
// hello world" is reported as 'hello'. In "x refclock 1 9600" the unknown word is x, since
// refclock counts only in first place.
TEST(ParseCommandLine, WordsThatAskForNoModeAreRefused) {
  const std::string forms =
      "; the forms are: quastro [port1|port2], quastro autoset PORT RATE, quastro refclock PORT "
      "RATE, quastro gps2defaults PORT, quastro ?; see quastro --help";
  struct Case {
    Words arguments;
    std::string refusal;
  };
  const Case cases[] = {
      {{"autost", "1", "9600"}, "quastro: unknown command 'autost'" + forms},
      {{"Refclok"}, "quastro: unknown command 'Refclok'" + forms},
      {{"  hello world"}, "quastro: unknown command 'hello'" + forms},
      {{"x", "refclock", "1", "9600"}, "quastro: unknown command 'x'" + forms},
      {{"--dry-run", "--", "-x"}, "quastro: unknown command '-x'" + forms},
      {{"-"}, "quastro: unknown command '-'" + forms},
      {{"a\nb"}, "quastro: unknown command 'a\\x0ab'" + forms},
      // An option refused comes first.
      {{"autost", "--port"}, "quastro: unknown option '--port'; see quastro --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.refusal, c.refusal);
    // The refusal has to stay on one line whatever the arguments hold. The row with a line feed
    // proves it: the character is shown as \x0a instead of being passed through.
    EXPECT_EQ(line.refusal.find('\n'), std::string::npos);
  }
}

// A frame word after the rate: autoset, refclock and the reset's check.
TEST(ParseCommandLine, FrameWordAfterTheRate) {
  // The frame is expected upper-cased, so "8n1" gives "8N1". One with the right shape but no
  // supported value, such as "8X2", is kept in the field along with its refusal, while "now" does
  // not have the shape and leaves both empty.
  struct Case {
    Words arguments;
    std::string frame;    // autoset, refclock
    std::string refusal;  // autoset, refclock
  };
  const Case cases[] = {
      {{"autoset", "1", "19200", "7O1"}, "7O1", ""},
      {{"refclock", "2", "9600", "8n1"}, "8N1", ""},
      {{"autoset", "1", "9600"}, "", ""},
      // What follows the rate has always been passed over, unless it is
      // shaped like a frame.
      {{"autoset", "1", "9600", "now"}, "", ""},
      {{"autoset", "1", "9600", "8X2"}, "8X2", "Illegal frame specified (8N1, 7O1 or 7E1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.portAndRate.frame, c.frame);
    EXPECT_EQ(line.portAndRate.refusal, c.refusal);
  }
  // A frame at the end lets the reset split its text into port, rate and frame. Only then does the
  // port text shrink to "1"; with "1 x" the whole rest of the tail remains the port text.
  const CommandLine reset = ParseCommandLine({"gps2defaults", "1", "19200", "7O1"});
  EXPECT_EQ(reset.resetPortText, "1");
  EXPECT_EQ(reset.resetRate, 19200);
  EXPECT_EQ(reset.resetFrame, "7O1");
  // Without a frame the port text stays as it was read.
  EXPECT_EQ(ParseCommandLine({"gps2defaults", "1", "x"}).resetPortText, "1 X");
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// Mode, socket and flag are checked in the refused rows as well, since a refusal does not clear
// what was read: "status a b" keeps the mode and the socket "a" and refuses only "b". The command
// matches in any case, but the socket path keeps its own, as Dev-X.sock shows.
TEST(ParseCommandLine, TheKeepersClientsTakeOneSocketAtMost) {
  struct Case {
    std::vector<std::string> arguments;
    Mode mode;
    std::string socket;
    bool json;
    std::string refusal;  // "" when accepted
  };
  const Case cases[] = {
      {{"watch"}, Mode::kWatch, "", false, ""},
      {{"WATCH", "/run/quastro/Dev-X.sock"}, Mode::kWatch, "/run/quastro/Dev-X.sock", false, ""},
      {{"status", "--json"}, Mode::kStatus, "", true, ""},
      {{"--com1", "/dev/ttyUSB0", "status", "s.sock", "--json"}, Mode::kStatus, "s.sock", true, ""},
      // The operand is never searched for the older words.
      {{"watch", "autoset-port1.sock"}, Mode::kWatch, "autoset-port1.sock", false, ""},
      {{"status", "a", "b"}, Mode::kStatus, "a", false,
       "quastro: status takes one SOCKET at most, not 'b'; see quastro --help"},
      {{"--json", "watch"}, Mode::kWatch, "", true,
       "quastro: option '--json' is for quastro status and quastro history; see quastro --help"},
      {{"autoset", "1", "9600", "--json"}, Mode::kAutoSet, "", true,
       "quastro: option '--json' is for quastro status and quastro history; see quastro --help"},
      // Only as the first word.
      {{"port1", "watch"}, Mode::kInteractive, "", false, ""},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    // The first argument labels a failure, so a row needs at least one argument; an empty list
    // would be indexed out of range.
    EXPECT_EQ(line.mode, c.mode) << c.arguments[0];
    EXPECT_EQ(line.watchSocket, c.socket) << c.arguments[0];
    EXPECT_EQ(line.options.json, c.json) << c.arguments[0];
    EXPECT_EQ(line.refusal, c.refusal) << c.arguments[0];
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// history is a first word whose words are files: none of them is read for
// the older forms, whatever it holds.
TEST(ParseCommandLine, HistoryTakesItsWordsAsFilesAndItsOwnOptions) {
  // The fields after inputs have defaults, and since is written in seconds: 24h is 86400 and 7d is
  // 7 * 86400 = 604800.
  struct Case {
    Words arguments;
    Words inputs;
    long long since = 0;  // seconds, 0 for none
    std::string svg;
    bool json = false;
    std::string phase;
  };
  const Case cases[] = {
      {{"history"}, {}, 0, "", false, ""},
      {{"HISTORY", "a.csv", "/var/lib/quastro"}, {"a.csv", "/var/lib/quastro"}, 0, "", false, ""},
      {{"history", "autoset.csv"}, {"autoset.csv"}, 0, "", false, ""},
      {{"history", "report-port2.csv"}, {"report-port2.csv"}, 0, "", false, ""},
      {{"history", "gps2defaults", "1"}, {"gps2defaults", "1"}, 0, "", false, ""},
      {{"history", "?"}, {"?"}, 0, "", false, ""},
      {{"history", "My Files/x.csv"}, {"My Files/x.csv"}, 0, "", false, ""},
      {{"--since", "24h", "history"}, {}, 86400, "", false, ""},
      {{"history", "--svg", "out.svg", "x", "--since=7d"}, {"x"}, 604800, "out.svg", false, ""},
      {{"history", "--", "-odd.csv"}, {"-odd.csv"}, 0, "", false, ""},
      {{"history", "--json", "--phase-out", "p.txt", "d"}, {"d"}, 0, "", true, "p.txt"},
      {{"--phase-out=p.txt", "history"}, {}, 0, "", false, "p.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.refusal, "");
    EXPECT_EQ(line.mode, Mode::kHistory);
    EXPECT_EQ(line.options.json, c.json);
    EXPECT_EQ(line.phasePath, c.phase);
    EXPECT_EQ(line.historyInputs, c.inputs);
    // Zero can stand for no span because a span of zero is itself refused, as the next test shows
    // with "0s".
    EXPECT_EQ(line.since.value_or(std::chrono::seconds{0}).count(), c.since);
    EXPECT_EQ(line.svgPath, c.svg);
    // This guards rows such as "report-port2.csv", where a search of the file names for the word
    // port would force port 2.
    EXPECT_EQ(line.forcedPort, std::nullopt);
  }
}

// An option is checked both for its value and for the mode it belongs to. "--svg x.svg" has no
// word at all, which means the interactive mode, so it is refused there. The day counts 0 and
// 100001 lie just outside the limits of 1 and 100000, and "1e3" shows that only plain digits are
// read as a number.
TEST(ParseCommandLine, TheHistoryOptionsAreRefusedWithBadValuesOrAnotherMode) {
  struct Case {
    Words arguments;
    std::string refusal;
  };
  const std::string help = "; see quastro --help";
  const Case cases[] = {
      {{"history", "--since", "5x"},
       "quastro: option '--since' takes a span such as 90s, 30m, 24h or 7d, not '5x'" + help},
      {{"history", "--since", "0s"},
       "quastro: option '--since' takes a span such as 90s, 30m, 24h or 7d, not '0s'" + help},
      {{"history", "--since"}, "quastro: option '--since' needs a value" + help},
      {{"autoset", "1", "9600", "--since", "1h"},
       "quastro: option '--since' belongs to quastro history" + help},
      {{"--svg", "x.svg"}, "quastro: option '--svg' belongs to quastro history" + help},
      {{"watch", "--phase-out", "p.txt"},
       "quastro: option '--phase-out' belongs to quastro history" + help},
      {{"history", "--phase-out"}, "quastro: option '--phase-out' needs a value" + help},
      {{"history", "--history-days", "30"},
       "quastro: option '--history-days' belongs to quastro refclock" + help},
      {{"refclock", "1", "9600", "--history-days", "0"},
       "quastro: option '--history-days' takes a number of days from 1 to 100000, not '0'" + help},
      {{"refclock", "1", "9600", "--history-days", "1e3"},
       "quastro: option '--history-days' takes a number of days from 1 to 100000, not '1e3'" + help},
      {{"refclock", "1", "9600", "--history-days", "100001"},
       "quastro: option '--history-days' takes a number of days from 1 to 100000, not '100001'" + help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(ParseCommandLine(c.arguments).refusal, c.refusal);
  }
  // Only the first word is a command.
  EXPECT_EQ(ParseCommandLine({"x", "history"}).refusal.rfind("quastro: unknown command 'x'", 0), 0u);
  // Here the line is accepted, unlike the one before, because "port2" is an older form. The word
  // history after it has no effect on the mode.
  EXPECT_EQ(ParseCommandLine({"port2", "history"}).mode, Mode::kInteractive);
  const CommandLine kept = ParseCommandLine({"refclock", "1", "9600", "--history-days", "30"});
  EXPECT_EQ(kept.refusal, "");
  EXPECT_EQ(kept.historyDays, 30);
  // Without the option the number of days is empty rather than some default, so the caller can
  // tell that none was given.
  EXPECT_EQ(ParseCommandLine({"refclock", "1", "9600"}).historyDays, std::nullopt);
}

}  // namespace
}  // namespace quastro
