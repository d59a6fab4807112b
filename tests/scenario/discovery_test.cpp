// SPDX-License-Identifier: BSD-2-Clause
#include "link/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/session.h"

#include "app/main_screen.h"
#include "app/startup.h"
#include "base/text.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::Key;
using sim::ReceiverConfig;
using sim::ReceiverModel;
using sim::SimPlatform;

// A whole interactive run: the scan, then the main screen until Esc.
struct DiscoveryFixture : ::testing::Test {
  SimPlatform platform;
  std::vector<std::unique_ptr<ReceiverModel>> receivers;
  std::vector<std::string> attemptLines;  // as the screen showed them, in order
  std::string mainScreenRow8, mainScreenRow12, mainScreenRow13;

  ReceiverModel& Receiver(int port, ReceiverConfig config) {
    receivers.push_back(std::make_unique<ReceiverModel>(
        config, [this](sim::MonoTime t) { return platform.trueUtc(t); }));
    platform.attach(port, receivers.back().get());
    return *receivers.back();
  }

  // Records each attempt line as it appears; presses Esc once the receiver
  // information stands on the main screen.
  void WatchAndLeave() {
    platform.pressKeyWhen(
        [this](SimPlatform& p) {
          std::string row4 = p.terminal().screen().rowText(4);
          if (row4.rfind("Attempting", 0) == 0 &&
              (attemptLines.empty() || attemptLines.back() != Trim(row4.substr(0, 50))))
            attemptLines.push_back(Trim(row4.substr(0, 50)));
          if (!p.screenShows("Flow Control = None")) return false;
          mainScreenRow8 = p.terminal().screen().rowText(8);
          mainScreenRow12 = p.terminal().screen().rowText(12);
          mainScreenRow13 = p.terminal().screen().rowText(13);
          return true;
        },
        Key(27));
  }

  int Run(std::vector<std::string> arguments) {
    platform.setArguments(std::move(arguments));
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    return RunProgram(program);
  }
};

TEST_F(DiscoveryFixture, ReceiverOnCom2At4800IsFoundAfterTheOtherRatesFail) {
  ReceiverConfig config;
  config.line.baud = 4800;
  Receiver(2, config);
  WatchAndLeave();
  EXPECT_EQ(Run({}), 0);
  std::vector<std::string> expected;
  for (int rate : {9600, 19200, 4800, 2400, 1200})
    expected.push_back("Attempting to communicate on port 1 at " + std::to_string(rate) + " BPS");
  for (int rate : {9600, 19200, 4800})
    expected.push_back("Attempting to communicate on port 2 at " + std::to_string(rate) + " BPS");
  EXPECT_EQ(attemptLines, expected);
  EXPECT_EQ(Trim(mainScreenRow8.substr(0, 50)), "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A");
  EXPECT_EQ(Trim(mainScreenRow12.substr(0, 50)), "Comm Port    = 2");
  EXPECT_EQ(Trim(mainScreenRow13.substr(0, 50)), "Baud Rate    = 4800");
  EXPECT_EQ(platform.terminal().screen().row(), 25) << "Esc left the cursor on row 25";
}

TEST_F(DiscoveryFixture, ForcedPortsScanOnlyThatPort) {
  struct Case {
    std::vector<std::string> arguments;
    int port;
  };
  for (const Case& c : {Case{{"port2"}, 2}, Case{{"PORT", "1"}, 1}, Case{{"port1.5"}, 2}}) {
    SimPlatform p;
    ReceiverModel one({}, [&](sim::MonoTime t) { return p.trueUtc(t); });
    ReceiverModel two({}, [&](sim::MonoTime t) { return p.trueUtc(t); });
    p.attach(1, &one);
    p.attach(2, &two);
    p.pressKeyWhenShown("Flow Control = None", Key(27));
    p.setArguments(c.arguments);
    Program program{p};
    TakeCommandLine(program, p.process().arguments());
    EXPECT_EQ(RunProgram(program), 0);
    for (const auto& [port, line] : p.openings()) EXPECT_EQ(port, c.port) << c.arguments[0];
    // Found at the first rate tried.
    ASSERT_FALSE(p.openings().empty());
    EXPECT_EQ(p.openings().back().second.baud, 9600);
  }
}

TEST_F(DiscoveryFixture, NothingConnectedGivesUpAfterAboutAMinuteAndNamesThePorts) {
  platform.setPortProblem(1, OpenFailure::kPermissionDenied);
  EXPECT_EQ(Run({}), 1) << "giving up is a failure";
  EXPECT_GE(platform.now(), 55s);
  EXPECT_LE(platform.now(), 65s);
  Screen& s = platform.terminal().screen();
  EXPECT_EQ(Trim(s.rowText(7).substr(0, 50)), "Could Not Locate the GPS");
  EXPECT_EQ(Trim(s.rowText(8).substr(0, 50)), "Be Sure it is Connected to a Serial Port.");
  // Each reason wraps inside the 50 columns left of the frame, which stays.
  EXPECT_EQ(Trim(s.rowText(9).substr(0, 50)), "COM1 (/dev/ttyS0): permission denied; add your");
  EXPECT_EQ(Trim(s.rowText(10).substr(0, 50)), "user to the dialout group");
  EXPECT_EQ(Trim(s.rowText(11).substr(0, 50)), "COM2 (/dev/ttyS1): no such device");
  for (int row = 9; row <= 11; ++row) EXPECT_EQ(s.cell(row, 51).ch, 179) << "row " << row;
  EXPECT_EQ(Trim(s.rowText(9).substr(51)), "COM1 or COM2, five rates") << "the banner stays";
  EXPECT_EQ(s.cell(7, 1).fg, 15);
  EXPECT_EQ(s.cell(7, 1).bg, 1);
  EXPECT_EQ(s.cell(18, 51).ch, 193) << "the main screen stays beneath";
  EXPECT_EQ(s.row(), 25);
}

// A peer that answers each command line the computer sends with `Answer`.
struct LinePeer : sim::ScriptedPeer {
  void fromComputer(std::string_view bytes, sim::MonoTime t) override {
    ScriptedPeer::fromComputer(bytes, t);
    std::string text(bytes);
    for (std::size_t end; (end = text.find("\r\n")) != std::string::npos; text.erase(0, end + 2))
      deliver(t + 5ms, Answer(text.substr(0, end)));
  }
  virtual std::string Answer(const std::string& line) = 0;
};

// The search takes the echo of the clearing exactly as written: in capitals,
// or with a blank after it, it does not end the clearing.
struct ClearingEcho : DiscoveryFixture, ::testing::WithParamInterface<std::string> {};
TEST_P(ClearingEcho, NotExactlyAsWrittenDoesNotEndTheClearingButTheAttemptStillSucceeds) {
  struct Echoing : LinePeer {
    std::string clearEcho;
    explicit Echoing(std::string echo) : clearEcho(std::move(echo)) {}
    std::string Answer(const std::string& line) override {
      if (line.empty()) return "\r\nscpi > ";
      std::string reply = std::string(line == "*cls" ? clearEcho : line) + "\r\n";
      if (ToLower(line) == "*idn?") reply += "HEWLETT-PACKARD,Z3816A,1,1\r\n";
      return reply + "scpi > ";
    }
  };
  Echoing peer(GetParam());
  platform.attach(1, &peer);
  WatchAndLeave();
  EXPECT_EQ(Run({"port1"}), 0);
  EXPECT_EQ(Trim(mainScreenRow12.substr(0, 50)), "Comm Port    = 1");
  EXPECT_EQ(Trim(mainScreenRow13.substr(0, 50)), "Baud Rate    = 9600");
  // The clearing sent "*cls" again for every such echo, until its bound,
  // but never more than once every 100 ms.
  std::size_t clears = 0;
  for (std::size_t at = 0; (at = peer.received().find("*cls", at)) != std::string::npos; ++at)
    ++clears;
  EXPECT_GE(clears, 4u);
  EXPECT_LE(clears, kReplySearchLimit / kResendInterval + 4);
}
INSTANTIATE_TEST_SUITE_P(Discovery, ClearingEcho, ::testing::Values("*CLS", "*cls "));

TEST(ReceiverInfo, ALongIdentificationStaysOnItsRow) {
  sim::SimPlatform platform;
  Session session{platform};
  session.identLine = std::string(3000, 'H');
  session.comPort = 1;
  session.baudRate = 9600;
  ShowReceiverInfo(session);
  const Screen& s = platform.terminal().screen();
  EXPECT_EQ(s.rowText(8), std::string(80, 'H'));
  EXPECT_EQ(Trim(s.rowText(10)), "The GPS COM Port Settings Are:");
  EXPECT_EQ(Trim(s.rowText(17)), "Flow Control = None");
  EXPECT_EQ(s.rowText(18), std::string(80, ' '));
}

TEST_F(DiscoveryFixture, MissingIdentificationShowsTimeOutOnRow8) {
  // Answers the identification only while the port is being opened.
  struct MuteAfterEcho : LinePeer {
    int identifications = 0;
    std::string Answer(const std::string& line) override {
      if (line.empty()) return "\r\nscpi > ";
      std::string reply = line + "\r\n";
      if (ToLower(line) == "*idn?" && identifications++ == 0) reply += "HEWLETT-PACKARD,58503A,1,1\r\n";
      return reply + "scpi > ";
    }
  } peer;
  platform.attach(1, &peer);
  WatchAndLeave();
  EXPECT_EQ(Run({"port1"}), 0);
  EXPECT_EQ(Trim(mainScreenRow8.substr(0, 50)), "Time Out");
}

TEST_F(DiscoveryFixture, NmeaSpewerOnCom1IsPassedOverWithinTheBound) {
  ReceiverConfig nmea;
  nmea.line.baud = 4800;
  nmea.fault = Fault::kNmeaSpew;
  Receiver(1, nmea);
  Receiver(2, ReceiverConfig{});
  WatchAndLeave();
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Trim(mainScreenRow12.substr(0, 50)), "Comm Port    = 2");
  // Each of COM1's five attempts ends at the identification's limit (10 s
  // and the reply under way), COM2 answers at once.
  EXPECT_LT(platform.now(), 75s);
}

TEST_F(DiscoveryFixture, AnEchoSearchEndedByItsLimitIsNoSuccess) {
  // Echoes "*IDN?" as "SCPI > *IDN?" once a second, on and on: no echo
  // that the search takes, and once its limit passes the attempt has failed
  // even though the reply in hand matches in lower case.
  struct ShoutingEcho : LinePeer {
    std::string Answer(const std::string& line) override {
      if (line.empty()) return "\r\nscpi > ";
      if (line == "*IDN?") return "";  // its echo comes below, in capitals
      std::string reply = line + "\r\n";
      if (line == "*idn?") reply += "HEWLETT-PACKARD,Z3816A,1,1\r\n";
      return reply + "scpi > ";
    }
    void fromComputer(std::string_view bytes, sim::MonoTime t) override {
      LinePeer::fromComputer(bytes, t);
      if (bytes.find("*IDN?") != std::string_view::npos)
        for (int k = 1; k <= 15; ++k)
          deliver(t + k * 1s, std::string(k == 1 ? "\r\n" : "") + "SCPI > *IDN?\r\n");
    }
  } peer;
  platform.attach(1, &peer);
  WatchAndLeave();
  EXPECT_EQ(Run({"port1"}), 1);
  EXPECT_TRUE(platform.screenShows("Could Not Locate the GPS"));
}

TEST_F(DiscoveryFixture, ErrorPromptFromWrongRatesDoesNotHideTheReceiver) {
  ReceiverConfig config;
  config.line.baud = 2400;
  ReceiverModel& receiver = Receiver(1, config);
  WatchAndLeave();
  EXPECT_EQ(Run({"port1"}), 0);
  EXPECT_EQ(Trim(mainScreenRow13.substr(0, 50)), "Baud Rate    = 2400");
  bool garbled = false;
  for (const auto& line : receiver.received()) garbled = garbled || line == "<garbled>";
  EXPECT_TRUE(garbled) << "the attempts at the wrong rates reached the receiver";
}

TEST_F(DiscoveryFixture, EscDuringAnyWaitEndsTheProgram) {
  // Esc at instants that fall in the identification wait, the handshake's
  // reads and the scan of the second port.
  for (auto at : {1s, 4s, 5s, 7s, 20s, 40s}) {
    SimPlatform p;
    p.pressKeyAt(at, Key(27));
    p.setArguments({});
    Program program{p};
    TakeCommandLine(program, p.process().arguments());
    EXPECT_EQ(RunProgram(program), 0);
    EXPECT_LT(p.now(), at + 1s) << "Esc at " << at.count();
    EXPECT_FALSE(p.screenShows("Could Not Locate the GPS"));
  }
}

TEST_F(DiscoveryFixture, OpeningReadsPastEchoesToTheIdentificationInAnyCase) {
  ReceiverConfig config;
  config.identification = "Hewlett-Packard,Z3816A,3718A01234,3805-A";
  Receiver(1, config);
  Session session{platform};
  EXPECT_EQ(OpenReceiverPort(session, 1, 9600), Outcome::kDone);
  EXPECT_EQ(receivers[0]->received(),
            (std::vector<std::string>{":ptim:tcod:cont 0", "*cls", "*idn?"}));
  EXPECT_LT(platform.now(), 1s) << "the identification ended the wait";
}

TEST_F(DiscoveryFixture, OpeningASilentPortTimesOutAndEscEndsTheWait) {
  Session session{platform};
  EXPECT_EQ(OpenReceiverPort(session, 1, 9600), Outcome::kTimedOut);
  EXPECT_GE(platform.now(), 2500ms);
  EXPECT_LE(platform.now(), 3500ms);
  platform.pressKeyAt(platform.now() + 1s, Key(27));
  EXPECT_EQ(OpenReceiverPort(session, 1, 9600), Outcome::kEscPressed);
}

// A port another program holds is said at once, with its holder, and passed
// over: it is opened once, not at its other rates, and the search goes on to
// the next port with the line kept on each attempt's screen, inside the
// frame, broken between words. A forced port that is held gives up at once
// and names it.
TEST(PortHeld, IsSaidAtOnceAndTheSearchGoesOnToTheNextPort) {
  const std::vector<std::string> heldRows = {"COM1 (/dev/ttyS0): in use by another program (pid",
                                             "4242)"};
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    OpenFailure reason;
    bool receiverOnCom2;
  };
  const Case cases[] = {
      {"a live lock, the receiver on COM2", {}, OpenFailure::kLocked, true},
      {"in exclusive use, COM1 forced", {"port1"}, OpenFailure::kBusy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform platform;
    platform.setPortProblem(1, c.reason, kForever, "4242");
    ReceiverModel receiver({}, [&](sim::MonoTime t) { return platform.trueUtc(t); });
    if (c.receiverOnCom2) platform.attach(2, &receiver);
    std::vector<std::string> heldRowsOnCom2;  // rows 9 and 10 while COM2 was tried
    bool frameKept = true;
    platform.pressKeyWhen(
        [&](SimPlatform& p) {
          Screen& s = p.terminal().screen();
          if (s.rowText(4).rfind("Attempting to communicate on port 2", 0) == 0) {
            heldRowsOnCom2 = {Trim(s.rowText(9).substr(0, 50)), Trim(s.rowText(10).substr(0, 50))};
            frameKept = frameKept && s.cell(9, 51).ch == 179 && s.cell(10, 51).ch == 179;
          }
          return p.screenShows("Flow Control = None");
        },
        Key(27));
    platform.setArguments(c.arguments);
    Program program{platform};
    TakeCommandLine(program, platform.process().arguments());
    const int status = RunProgram(program);
    const std::vector<std::string>& devices = platform.openedDevices();
    EXPECT_EQ(std::count(devices.begin(), devices.end(), "/dev/ttyS0"), 1) << "COM1 once";
    Screen& s = platform.terminal().screen();
    if (c.receiverOnCom2) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(heldRowsOnCom2, heldRows);
      EXPECT_TRUE(frameKept);
      EXPECT_EQ(Trim(s.rowText(12).substr(0, 50)), "Comm Port    = 2");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_LT(platform.now(), 1s) << "no rate waited for";
      EXPECT_EQ(devices, std::vector<std::string>{"/dev/ttyS0"}) << "nor COM2";
      EXPECT_EQ(Trim(s.rowText(7).substr(0, 50)), "Could Not Locate the GPS");
      EXPECT_EQ(Trim(s.rowText(8).substr(0, 50)), "Be Sure it is Connected to a Serial Port.");
      EXPECT_EQ(Trim(s.rowText(9).substr(0, 50)), heldRows[0]);
      EXPECT_EQ(Trim(s.rowText(10).substr(0, 50)), heldRows[1]);
      EXPECT_EQ(Trim(s.rowText(11).substr(0, 50)), "quastro opens no port that another program holds.");
      for (int row = 9; row <= 12; ++row) EXPECT_EQ(s.cell(row, 51).ch, 179) << "row " << row;
      EXPECT_EQ(s.cell(18, 51).ch, 193) << "the main screen stays beneath";
    }
  }
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

TEST_F(DiscoveryFixture, KeysTypedBehindTheSizeMessageNeverReachTheMenu) {
  // An 80x24 terminal until 30 s: F10 and Enter typed at the main screen,
  // which nobody sees, must not set the clock behind the message.
  ReceiverModel& receiver = Receiver(1, ReceiverConfig{});
  platform.setTerminalTooSmallUntil(30s);
  platform.pressKeyAt(20s, sim::FKey(kKeyF10));
  platform.pressKeyAt(21s, Key(kEnter));
  platform.pressKeyAt(31s, Key(kEsc));
  EXPECT_EQ(Run({"port1"}), 0);
  EXPECT_EQ(platform.droppedKeys(), (std::vector<std::string>{sim::FKey(kKeyF10), Key(kEnter)}));
  for (const std::string& line : receiver.received())
    EXPECT_EQ(ToLower(line).find(":ptim:tzon"), std::string::npos) << line;
}

}  // namespace
}  // namespace quastro
