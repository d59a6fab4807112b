// SPDX-License-Identifier: BSD-2-Clause
#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::Key;
using sim::SimPlatform;

// What a run showed first, telling the modes apart.
enum class Mode { kUsage, kReset, kAutoSet, kInteractive };

// One command line and the run it must lead to. forcedPort is read only when mode is kInteractive;
// the other cases carry 0 as a filler.
struct DispatchCase {
  std::vector<std::string> arguments;
  Mode mode;
  int forcedPort;  // interactive mode: the only port tried, 0 for both
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DispatchCase. Quoting each word keeps a blank argument such as ' ' visible in a failure message.
void PrintTo(const DispatchCase& c, std::ostream* os) {
  *os << "quastro";
  for (const auto& a : c.arguments) *os << " '" << a << "'";
}

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, TheFirstMatchingWordDecides) {
  const DispatchCase& c = GetParam();
  SimPlatform platform;
  platform.setArguments(c.arguments);
  Program program{platform};
  TakeCommandLine(program, platform.process().arguments());

  // These flags latch: a later screen may overwrite the text that set them, so once true they stay
  // true for the rest of the run.
  bool usage = false, reset = false, autoset = false;
  std::vector<int> ports;
  // The condition doubles as a probe: it is evaluated while the program waits and records what the
  // screen shows. It returns true, which sends Esc, only on a usage or reset page; autoset and
  // interactive runs get no key and must end by themselves.
  platform.pressKeyWhen(
      [&](SimPlatform& p) {
        usage = usage || p.screenShows("Command Line Usage (Page 1 of 2):");
        reset = reset || p.screenShows("To Begin Press Enter");
        autoset = autoset || p.screenShows("Comm Port out of range") ||
                  p.screenShows("Setting Computer to GPS Time");
        // The same message can stay up over several probes, so a port is added only when it
        // differs from the last one noted. Probes seeing 1, 1, 2 give {1, 2}.
        for (int port : {1, 2})
          if (p.screenShows("Attempting to communicate on port " + std::to_string(port)) &&
              (ports.empty() || ports.back() != port))
            ports.push_back(port);
        return usage || reset;
      },
      Key(27));
  platform.setKeyboardEnded(true);
  int status = RunProgram(program);
  // The message may be drawn after the last probe, so the final screen is looked at once more.
  autoset = autoset || platform.screenShows("Comm Port out of range");

  // Autoset and the search fail: no receiver answers.
  EXPECT_EQ(status, c.mode == Mode::kAutoSet || c.mode == Mode::kInteractive ? 1 : 0);
  // Each flag is compared in both directions, so a run that also shows another mode's text fails.
  // In interactive mode all three must be false.
  EXPECT_EQ(usage, c.mode == Mode::kUsage);
  EXPECT_EQ(reset, c.mode == Mode::kReset);
  EXPECT_EQ(autoset, c.mode == Mode::kAutoSet);
  if (c.mode == Mode::kInteractive) {
    // A forcedPort of 2 expects {2}, while 0 expects the whole search in order, {1, 2}.
    std::vector<int> expected = c.forcedPort ? std::vector<int>{c.forcedPort} : std::vector<int>{1, 2};
    EXPECT_EQ(ports, expected);
    EXPECT_TRUE(platform.screenShows("Could Not Locate the GPS"));
  }
}

// Case does not matter, and a port number may be joined to its word or follow it. "?" counts only
// as a whole word, so "?x" goes interactive. Reset wins over "?" and autoset wherever it stands.
// "Port1.5" forces port 2, while "port3" forces none and leaves the full search.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Dispatch,
    ::testing::Values(DispatchCase{{"?"}, Mode::kUsage, 0}, DispatchCase{{" ", "?", " "}, Mode::kUsage, 0},
                      DispatchCase{{"-h"}, Mode::kUsage, 0}, DispatchCase{{"--help"}, Mode::kUsage, 0},
                      DispatchCase{{"/?"}, Mode::kInteractive, 0},
                      DispatchCase{{"?x"}, Mode::kInteractive, 0},
                      DispatchCase{{"GPS2DEFAULTS", "1"}, Mode::kReset, 0},
                      DispatchCase{{"?", "gps2defaults"}, Mode::kReset, 0},
                      DispatchCase{{"gps2defaults", "autoset"}, Mode::kReset, 0},
                      DispatchCase{{"autoset", "port", "2"}, Mode::kAutoSet, 0},
                      DispatchCase{{"AutoSet"}, Mode::kAutoSet, 0},
                      DispatchCase{{}, Mode::kInteractive, 0},
                      DispatchCase{{"port2"}, Mode::kInteractive, 2},
                      DispatchCase{{"PORT", "1"}, Mode::kInteractive, 1},
                      DispatchCase{{"Port1.5"}, Mode::kInteractive, 2},
                      DispatchCase{{"port3"}, Mode::kInteractive, 0}));

TEST(StartUp, TheDryRunOptionComesAmongTheWords) {
  SimPlatform platform;
  Program program{platform};
  // The words keep their stray blanks, and the option comes last, after the autoset words. Only
  // the parsing is tested: RunProgram is not called.
  TakeCommandLine(program, std::vector<std::string>{"  autoset", "1", "9600 ", "--dry-run"});
  EXPECT_TRUE(program.start.dryRun);
}

TEST(StartUp, ExitAfterTheUsagePagesShowsNoFailure) {
  SimPlatform platform;
  platform.setArguments({"?"});
  // No Esc is scheduled here, unlike in Dispatch, so the ended keyboard alone has to bring the
  // usage pages to a close with status 0.
  platform.setKeyboardEnded(true);
  Program program{platform};
  TakeCommandLine(program, platform.process().arguments());
  EXPECT_EQ(RunProgram(program), 0);
  EXPECT_EQ(platform.terminal().screen().row(), 25);
  EXPECT_TRUE(platform.openings().empty());
}

TEST(StartUp, TerminationRequestEndsThroughTheOrderlyExit) {
  SimPlatform platform;
  platform.requestTerminationAt(5s, 15);
  Program program{platform};
  TakeCommandLine(program, {});
  // 128 + 15 = 143 is the status a shell reports for a process ended by signal 15, SIGTERM.
  EXPECT_EQ(RunProgram(program), 128 + 15);
  // The clock is simulated, so the comparison can be exact: any wait taken after the request would
  // move it past 5 s.
  EXPECT_EQ(platform.now(), 5s);
  EXPECT_EQ(platform.terminal().screen().row(), 25);
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

TEST(StartUp, TheCommandLineNamesTheDeviceOfEachPort) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> opened;  // the devices opened, each once, in order
  };
  // The two ways to name a device differ under autoset. With "autoset 2", -d replaces the device
  // that is opened, whereas --com1 concerns port 1 only and leaves port 2 on /dev/ttyS1.
  const Case cases[] = {
      {{}, {"/dev/ttyS0", "/dev/ttyS1"}},
      {{"-d", "/dev/ttyUSB0"}, {"/dev/ttyUSB0"}},  // the search tries COM1 only
      {{"port2", "--com2", "/dev/ttyACM0"}, {"/dev/ttyACM0"}},
      {{"--com1=/dev/ttyUSB1"}, {"/dev/ttyUSB1", "/dev/ttyS1"}},
      {{"-d", "/dev/ttyUSB0", "autoset", "2", "9600"}, {"/dev/ttyUSB0"}},
      {{"autoset", "2", "9600", "--com1", "/dev/ttyUSB0"}, {"/dev/ttyS1"}},
      // A device name is no word: this one forces no port.
      {{"--com1", "/dev/serial/by-id/usb-x-if00-port2"},
       {"/dev/serial/by-id/usb-x-if00-port2", "/dev/ttyS1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    SimPlatform platform;
    platform.setKeyboardEnded(true);
    platform.setArguments(c.arguments);
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    RunProgram(program);
    // Only neighbouring repeats are merged: ttyS0, ttyS0, ttyS1 becomes ttyS0, ttyS1. A return to
    // an earlier device would stay in the list and fail the comparison.
    std::vector<std::string> opened;
    for (const std::string& d : platform.openedDevices())
      if (opened.empty() || opened.back() != d) opened.push_back(d);
    EXPECT_EQ(opened, c.opened);
  }
}

TEST(StartUp, OptionsAndTheirValuesNeverChooseTheMode) {
  SimPlatform platform;
  platform.setKeyboardEnded(true);
  Program program{platform};
  // The log path contains "autoset" and must not be taken for that word, yet "port1" behind it
  // must still count.
  TakeCommandLine(program, std::vector<std::string>{"--log", "/tmp/autoset.log", "port1"});
  // The qualified name picks the program's own Mode; plain Mode would find the enum of this file,
  // which is a different type.
  EXPECT_EQ(program.mode, quastro::Mode::kInteractive);
  EXPECT_EQ(program.interactive.forcedPort, 1);
  RunProgram(program);
  EXPECT_EQ(platform.wireLog(), "/tmp/autoset.log");
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

TEST(StartUp, EveryValueOfTheDryRunVariableButZeroIsADryRun) {
  // The value is not read as yes or no: "no" turns the dry run on just as "yes" does.
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"true", true}, {"no", true}};
  for (auto [value, dry] : cases) {
    sim::SimPlatform platform;
    platform.setEnv("QUASTRO_DRY_RUN", value);
    Program program{platform};
    TakeCommandLine(program, std::vector<std::string>{"autoset", "1", "9600"});
    EXPECT_EQ(program.start.dryRun, dry) << "QUASTRO_DRY_RUN=" << value;
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

TEST(StartUp, ADeviceVariableSetToNothingIsRefusedBeforeAnythingIsOpened) {
  // The run asks for port 1 only, yet an empty QUASTRO_COM2 must stop it as well: both variables
  // are checked, whichever port is wanted.
  for (const char* variable : {"QUASTRO_COM1", "QUASTRO_COM2"}) {
    sim::SimPlatform platform;
    platform.setEnv(variable, "");
    platform.setArguments({"autoset", "1", "9600"});
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    EXPECT_EQ(RunProgram(program), kStatusUsage) << variable;
    EXPECT_TRUE(platform.openings().empty());
    EXPECT_TRUE(platform.openedDevices().empty());
    EXPECT_TRUE(platform.screenShows(std::string(variable) + " is set but empty")) << variable;
  }
}

// Every text the screen was given, line ends as newlines.
struct AllText : TextSink {
  // Text is only ever appended, so a notice can still be found after the screen has been cleared
  // or overwritten, which screenShows could not do.
  std::string all;
  void text(std::string_view bytes, bool) override { all += bytes; }
  void endLine() override { all += '\n'; }
};

TEST(StartUp, RaisedPrivilegesFollowNothingTheUserNames) {
  // A binary given CAP_SYS_TIME, started by anyone: a pty of the user's own
  // could feed it any time, a link in the home any file to write.
  sim::SimPlatform platform;
  AllText shown;
  platform.terminal().screen().setSink(&shown);
  platform.setRaisedPrivileges(true);
  platform.setKeyboardEnded(true);
  // The environment offers a device outside /dev and a home for settings; the command line below
  // adds a second such device and a log file. Only the word "port1" may take effect, which leaves
  // /dev/ttyS0 as the one device to open.
  platform.setEnv("QUASTRO_COM1", "/home/u/fake-gps");
  platform.setEnv("XDG_CONFIG_HOME", "/home/u/conf");
  platform.setEnv("HOME", "/home/u");
  platform.setProgramPath("/opt/quastro/quastro");
  platform.files()["/opt/quastro/quastro.ini"] = "3 \r\n";
  platform.setArguments({"--com2", "/tmp/fifo", "--log", "/etc/shadow", "port1"});
  Program program{platform};
  TakeCommandLine(program, platform.process().arguments());
  RunProgram(program);
  EXPECT_NE(shown.all.find("quastro runs with raised privileges"), std::string::npos);
  for (const std::string& device : platform.openedDevices()) EXPECT_EQ(device, "/dev/ttyS0");
  // The loop above passes on an empty list, so this makes sure that a device was opened at all.
  EXPECT_FALSE(platform.openedDevices().empty());
  EXPECT_EQ(platform.wireLog(), "");
  EXPECT_EQ(program.interactive.clock.settings.settingsFileName, "") << "no settings file is written";
  EXPECT_EQ(program.interactive.clock.settings.settingsSystemFile, "/etc/quastro.ini");
  // A device under /dev that the command line names is still taken.
  sim::SimPlatform other;
  other.setRaisedPrivileges(true);
  other.setKeyboardEnded(true);
  other.setArguments({"-d", "/dev/ttyUSB0"});
  Program second{other};
  TakeCommandLine(second, other.arguments());
  RunProgram(second);
  // This has to be an ASSERT: front() on an empty list is undefined, so the test must stop here if
  // nothing was opened.
  ASSERT_FALSE(other.openedDevices().empty());
  EXPECT_EQ(other.openedDevices().front(), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace quastro
