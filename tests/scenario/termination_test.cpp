// SPDX-License-Identifier: BSD-2-Clause
// A termination request in every kind of wait of every screen mode: the run
// ends at once with 128 + the signal, through the orderly exit, and the
// receiver is left with its own zone and its time code off.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::SimPlatform;

// The main menu is up: discovery found the receiver.
constexpr const char* kMenu = "Flow Control = None";

// The receiver model, and what was sent to it from an instant on.
class SentFrom : public sim::SerialPeer {
 public:
  SentFrom(sim::SerialPeer& inner, MonoTime from) : inner_(inner), from_(from) {}
  const std::string& sent() const { return sent_; }

  void opened(const LineSettings& l, MonoTime t) override { inner_.opened(l, t); }
  void closed(MonoTime t) override { inner_.closed(t); }
  void fromComputer(std::string_view b, MonoTime t) override {
    if (t >= from_) sent_ += b;
    inner_.fromComputer(b, t);
  }
  std::string toComputer(MonoTime t, std::size_t max) override {
    return inner_.toComputer(t, max);
  }
  std::size_t waiting(MonoTime t) override { return inner_.waiting(t); }
  MonoTime nextArrival(MonoTime t) override { return inner_.nextArrival(t); }
  bool present(MonoTime t) override { return inner_.present(t); }

 private:
  sim::SerialPeer& inner_;
  MonoTime from_;
  std::string sent_;
};

// What the orderly exit sends: the receiver's own zone back when it was at
// zero, the time code stopped, and the end of text as the port closes.
const std::string kExitLines = ":ptim:tcod:cont 0\r\n\x1a";
const std::string kExitLinesWithZone = ":ptim:tzon -5,+0\r\n" + kExitLines;

struct TerminationCase {
  const char* legend;
  std::vector<std::string> arguments;
  bool receiver;  // the receiver model on COM1 at 9600 8N1
  std::function<void(SimPlatform&)> keys;
  MonoTime at;  // when SIGTERM comes
  // What the port was sent from the request on: the orderly exit's lines
  // alone.
  std::string sentAfter;
};

const TerminationCase kCases[] = {
    {.legend = "interactive: discovery with nothing connected",
     .arguments = {}, .receiver = false, .keys = {}, .at = 5s, .sentAfter = ""},
    {.legend = "interactive: the main menu's key wait",
     .arguments = {}, .receiver = true, .keys = {}, .at = 30s, .sentAfter = kExitLines},
    {.legend = "interactive: F1's usage pages",
     .arguments = {}, .receiver = true,
     .keys = [](SimPlatform& p) { p.pressKeyWhenShown(kMenu, FKey(kKeyF1)); },
     .at = 30s, .sentAfter = kExitLines},
    {.legend = "interactive: F10's offset entry",
     .arguments = {}, .receiver = true,
     .keys = [](SimPlatform& p) { p.pressKeyWhenShown(kMenu, FKey(kKeyF10)); },
     .at = 30s, .sentAfter = kExitLines},
    {.legend = "interactive: F10's message after the clock was set",
     .arguments = {"--dry-run"}, .receiver = true,
     .keys =
         [](SimPlatform& p) {
           p.pressKeyWhenShown(kMenu, FKey(kKeyF10));
           p.pressKeyWhenShown("Press Enter to accept", Key(kEnter));
         },
     .at = 30s, .sentAfter = kExitLinesWithZone},  // the zone is still at zero there
    {.legend = "interactive: F9's clock, its time code running",
     .arguments = {}, .receiver = true,
     .keys =
         [](SimPlatform& p) {
           p.pressKeyWhenShown(kMenu, FKey(kKeyF9));
           p.pressKeyWhenShown("Press Enter to accept", Key(kEnter));
         },
     .at = 30s, .sentAfter = kExitLinesWithZone},
    {.legend = "interactive: F8's status pages",
     .arguments = {}, .receiver = true,
     .keys = [](SimPlatform& p) { p.pressKeyWhenShown(kMenu, FKey(kKeyF8)); },
     .at = 30s, .sentAfter = kExitLines},
    {.legend = "interactive: F1 during F8's reply wait",
     .arguments = {}, .receiver = true,
     .keys =
         [](SimPlatform& p) {
           p.pressKeyWhenShown(kMenu, FKey(kKeyF8));
           p.pressKeyWhenShown("Press Esc to Exit", FKey(kKeyF1));
         },
     .at = 40s, .sentAfter = kExitLines},
    {.legend = "usage pages", .arguments = {"?"}, .receiver = false, .keys = {}, .at = 5s,
     .sentAfter = ""},
    {.legend = "gps2defaults: its introduction",
     .arguments = {"gps2defaults", "1"}, .receiver = true, .keys = {}, .at = 5s,
     .sentAfter = ""},
    {.legend = "gps2defaults: its attempts",
     .arguments = {"gps2defaults", "1"}, .receiver = true,
     .keys = [](SimPlatform& p) { p.pressKeyWhenShown("To Begin Press Enter", Key(kEnter)); },
     .at = 3s, .sentAfter = kExitLines},
    {.legend = "autoset: the identification",
     .arguments = {"autoset", "1", "9600"}, .receiver = true, .keys = {}, .at = 100ms,
     .sentAfter = kExitLines},
};

TEST(Termination, EveryWaitOfEveryScreenModeEndsAtOnceThroughTheOrderlyExit) {
  for (const TerminationCase& c : kCases) {
    SCOPED_TRACE(c.legend);
    SimPlatform platform;
    sim::ReceiverModel model(sim::ReceiverConfig{.zoneHours = -5},
                             [&platform](MonoTime t) { return platform.trueUtc(t); });
    platform.setTrueUtcAtStart(std::chrono::seconds(1798718400));
    SentFrom port(model, c.at);
    if (c.receiver) platform.attach(1, &port);
    if (c.keys) c.keys(platform);
    platform.requestTerminationAt(c.at, SIGTERM);
    platform.setArguments(c.arguments);
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());

    EXPECT_EQ(RunProgram(program), 128 + SIGTERM);
    // Nothing waited once the request had come.
    EXPECT_GE(platform.now(), c.at);
    EXPECT_LT(platform.now(), c.at + 100ms);
    EXPECT_FALSE(platform.serial().serialIsOpen());
    EXPECT_EQ(port.sent(), c.sentAfter);
    if (!c.receiver) continue;
    model.update(platform.now() + 1s);  // the last lines carried out
    EXPECT_EQ(model.zoneText(), "-5,+0");
    EXPECT_FALSE(model.timeCodeOn());
  }
}

}  // namespace
}  // namespace quastro
