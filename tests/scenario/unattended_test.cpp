// SPDX-License-Identifier: BSD-2-Clause
// Runs from cron or a service: no terminal on standard output. The failures
// go where failures go (standard error), each with its cause, and nothing
// waits for a key that nobody will press.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/command_line.h"
#include "app/startup.h"
#include "link/channel.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"
#include "time/clock_setting.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The plain lines of a run, and which of them reported a failure.
struct RecordingSink : TextSink {
  Lines out, failures;
  std::string line;
  bool failure = false;
  void text(std::string_view bytes, bool isFailure) override {
    if (line.empty()) failure = isFailure;
    line += bytes;
  }
  void endLine() override {
    (failure ? failures : out).push_back(line);
    line.clear();
    failure = false;
  }
};

struct UnattendedRun {
  sim::SimPlatform platform;
  RecordingSink sink;
  int status = -1;

  explicit UnattendedRun(std::vector<std::string> arguments, sim::SerialPeer* com1 = nullptr,
                         const std::function<void(sim::SimPlatform&)>& prepare = {}) {
    if (com1) platform.attach(1, com1);
    if (prepare) prepare(platform);
    platform.setInteractiveOutput(false);
    platform.terminal().screen().setSink(&sink);
    platform.setArguments(std::move(arguments));
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    status = RunProgram(program);
    if (!sink.line.empty()) sink.endLine();
  }
};

// The reset a failure line hints at ("or quastro ... to reset the
// receiver"), read as a command line would be: it must reach the device the
// run used.
void CheckTheHintedReset(const UnattendedRun& run) {
  constexpr std::string_view kBefore = "or quastro ", kAfter = " to reset the receiver";
  for (const std::string& line : run.sink.failures) {
    const std::size_t from = line.find(kBefore), to = line.find(kAfter);
    if (from == std::string::npos || to == std::string::npos) continue;
    std::istringstream command(line.substr(from + kBefore.size(), to - from - kBefore.size()));
    std::vector<std::string> words;
    for (std::string word; command >> word;) words.push_back(word);
    sim::SimPlatform platform;
    Program program{platform};
    const CommandLine parsed = ParseCommandLine(words);
    ASSERT_TRUE(parsed.refusal.empty()) << line << ": " << parsed.refusal;
    TakeArguments(program, parsed);
    EXPECT_EQ(program.mode, Mode::kFactoryReset) << line;
    ASSERT_EQ(program.reset.portText, "1") << line;
    Session session(platform, program.start.devices);
    ASSERT_FALSE(run.platform.openedDevices().empty());
    EXPECT_EQ(DevicePath(session, 1), run.platform.openedDevices().front()) << line;
  }
}

TEST(Unattended, FailuresGoApartWithTheirCauseAndWaitForNoKey) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int receiverBaud;  // 0: nothing on COM1
    Lines failures;
  };
  const Case cases[] = {
      {"a receiver at another rate", {"autoset", "1", "9600"}, 19200,
       {kSetTimedOutMessage,
        "no answer at 9600 BPS: run quastro -d /dev/ttyS0 to find the rate, or quastro "
        "gps2defaults 1 to reset the receiver"}},
      {"a receiver at another rate on the device of -d", {"-d", "/dev/ttyUSB3", "autoset", "1", "9600"},
       19200,
       {kSetTimedOutMessage,
        "no answer at 9600 BPS: run quastro -d /dev/ttyUSB3 to find the rate, or quastro -d "
        "/dev/ttyUSB3 gps2defaults 1 to reset the receiver"}},
      {"a receiver at another rate on the device of --com1",
       {"--com1", "/dev/ttyUSB4", "autoset", "1", "9600"}, 19200,
       {kSetTimedOutMessage,
        "no answer at 9600 BPS: run quastro -d /dev/ttyUSB4 to find the rate, or quastro -d "
        "/dev/ttyUSB4 gps2defaults 1 to reset the receiver"}},
      {"a device that is not there", {"--com1", "/dev/ttyUSB7", "autoset", "1", "9600"}, 0,
       {kSetTimedOutMessage, "COM1 (/dev/ttyUSB7): no such device"}},
      {"a port out of range", {"autoset", "3", "9600"}, 0, {"Comm Port out of range of {1,2}"}},
      {"nothing found", {"port1"}, 0,
       {"Could Not Locate the GPS", "Be Sure it is Connected to a Serial Port.",
        "COM1 (/dev/ttyS0): no such device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<sim::ReceiverModel> model;
    if (c.receiverBaud != 0)
      model = std::make_unique<sim::ReceiverModel>(
          sim::ReceiverConfig{.line = LineSettings{.baud = c.receiverBaud}},
          [](MonoTime t) { return std::chrono::seconds(1798718400) + t; });
    UnattendedRun run(c.arguments, model.get());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.sink.failures, c.failures);
    for (const std::string& line : run.sink.out)
      EXPECT_EQ(line.find("Press a Key"), std::string::npos) << line;
    EXPECT_LT(run.platform.now(), 70s) << "no wait for a key";
    CheckTheHintedReset(run);
  }
}

// A port that another program holds is the cause at once, with the holder
// where the opening found it; a flag left by a process that is gone, which
// only root may clear, counts as held.
TEST(Unattended, APortHeldByAnotherEndsTheRunAtOnceWithItsHolder) {
  struct Case {
    const char* label;
    OpenFailure reason;
    std::string detail;
    std::string line;
  };
  const Case cases[] = {
      {"held, holder unknown", OpenFailure::kBusy, "", "in use by another program"},
      {"held by a live process", OpenFailure::kBusy, "4242", "in use by another program (pid 4242)"},
      {"held, the system's words", OpenFailure::kBusy, "Device or resource busy",
       "in use by another program"},
      {"locked by a live process", OpenFailure::kLocked, "77", "in use by another program (pid 77)"},
      {"left exclusive", OpenFailure::kExclusiveLeft, "Device or resource busy",
       "in use by another program, or its exclusive flag was left by a process that is gone, "
       "which only root may clear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnattendedRun run({"autoset", "1", "9600"}, nullptr,
                      [&](sim::SimPlatform& p) { p.setPortProblem(1, c.reason, kForever, c.detail); });
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.sink.failures.size(), 2u);
    EXPECT_EQ(run.sink.failures[0], "GPS Error:  Unable to set computer's clock");
    EXPECT_EQ(run.sink.failures[1], "COM1 (/dev/ttyS0): " + c.line);
    EXPECT_LT(run.platform.now(), 1s) << "no wait for a reply";
  }
}

}  // namespace
}  // namespace quastro
