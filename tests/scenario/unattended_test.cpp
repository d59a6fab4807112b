// Runs from cron or a service: no terminal on standard output. The failures
// go where failures go (standard error), each with its cause, and nothing
// waits for a key that nobody will press.
#include <gtest/gtest.h>

#include "app/startup.h"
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

  explicit UnattendedRun(std::vector<std::string> arguments, sim::SerialPeer* com1 = nullptr) {
    if (com1) platform.attach(1, com1);
    platform.setInteractiveOutput(false);
    platform.screen().setSink(&sink);
    platform.setArguments(std::move(arguments));
    Program program{platform};
    TakeCommandLine(program, platform.arguments());
    status = RunProgram(program);
    if (!sink.line.empty()) sink.endLine();
  }
};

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
  }
}

}  // namespace
}  // namespace quastro
