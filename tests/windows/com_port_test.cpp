// SPDX-License-Identifier: BSD-2-Clause
// The COM port against quastro-sim, as tests/wine/run.sh sets it up: COM1
// leads to the peer, which the test restarts at other settings, pulls out
// and plugs in through the harness's control folder; COM2 leads nowhere.
// The serial line's contract (tests/platform/) runs here against the COM
// port; what stays here is the COM port's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/program.h"
#include "platform/serial_contract.h"
#include "platform/serial_line.h"
#include "platform/windows/serial_win32.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kIdentification = kContractAnswer;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The peer's wire log as it is now.
std::string PeerLog() {
  std::ifstream file(Env("QUASTRO_TEST_PEER_LOG"), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Asks the harness for `request` (see run.sh); its reply.
std::string AskHarness(const std::string& request) {
  const std::string folder = Env("QUASTRO_TEST_PEER_CONTROL");
  const std::string reply = folder + "\\reply";
  DeleteFileA(reply.c_str());
  {
    std::ofstream file(folder + "\\request.new", std::ios::binary);
    file << request << "\n";
  }
  if (!MoveFileExA((folder + "\\request.new").c_str(), (folder + "\\request").c_str(),
                   MOVEFILE_REPLACE_EXISTING))
    return "failed: no request written";
  for (auto giveUp = Clock::now() + 8s; Clock::now() < giveUp; Sleep(20)) {
    std::ifstream file(reply);
    std::string answer;
    if (file && std::getline(file, answer)) {
      file.close();
      DeleteFileA(reply.c_str());
      return answer;
    }
  }
  return "failed: no reply";
}

// What arrives within `limit`, read as the platform would: waiting on the
// read event, then collecting. Stops early once `until` has come.
std::string Receive(ComPort& port, SerialLine& line, std::chrono::milliseconds limit,
                    const std::string& until) {
  std::string got;
  for (auto giveUp = Clock::now() + limit; Clock::now() < giveUp;) {
    HANDLE event = port.readEvent();
    if (!event) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
    if (WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
        WAIT_OBJECT_0)
      break;
    if (port.collect() == ComPort::Collected::kFailed) line.markLost();
    if (line.read(kReceiveBufferBytes, got).failed()) break;
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("QUASTRO_TEST_PEER_CONTROL").empty()) GTEST_SKIP() << "not under tests/wine/run.sh";
    com1_ = Env("QUASTRO_TEST_COM1");
    com2_ = Env("QUASTRO_TEST_COM2");
  }
  // The peer started again at `baud` and `frame`.
  void Peer(long baud, const std::string& frame, const std::string& more = "") {
    ASSERT_EQ(AskHarness("restart --baud " + std::to_string(baud) + " --frame " + frame + more), "ok");
  }
  void OpenCom1(const LineSettings& line) {
    const SerialOpenResult opened = line_.open(com1_, line);
    ASSERT_EQ(opened.error.kind, ErrorKind::kNone) << opened.detail;
    ASSERT_TRUE(line_.isOpen());
    ASSERT_NE(port_.readEvent(), nullptr);
  }
  std::string com1_, com2_;
  ComPort port_;
  SerialLine line_{port_};
};

TEST(ComPortNames, Win32DeviceName) {
  const std::pair<const char*, const char*> kCases[] = {
      {"COM1", "\\\\.\\COM1"},         {"COM2", "\\\\.\\COM2"},
      {"COM10", "\\\\.\\COM10"},       {"COM256", "\\\\.\\COM256"},
      {"com3", "\\\\.\\com3"},         {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"\\\\.\\COM12", "\\\\.\\COM12"}, {"COM", "COM"},
      {"COM1:", "COM1:"},              {"COMX", "COMX"},
      {"C:\\ports\\COM1", "C:\\ports\\COM1"}, {"Z:\\tmp\\peer", "Z:\\tmp\\peer"},
      {"", ""},
  };
  for (const auto& [device, name] : kCases) EXPECT_EQ(Win32DeviceName(device), name) << device;
}

TEST(ComPortNames, ComDevicePath) {
  EXPECT_EQ(ComDevicePath(1, ""), "COM1");
  EXPECT_EQ(ComDevicePath(2, ""), "COM2");
  EXPECT_EQ(ComDevicePath(12, ""), "COM12");
  EXPECT_EQ(ComDevicePath(1, "COM7"), "COM7");
  EXPECT_EQ(ComDevicePath(2, "\\\\.\\COM9"), "\\\\.\\COM9");
  EXPECT_EQ(ComDevicePath(0, ""), "");
}

TEST_F(ComPortTest, ListsTheRegistrysPortsInOrder) {
  const auto ports = ListComPorts();
  ASSERT_GE(ports.size(), 2u);
  EXPECT_EQ(ports[0].path, "COM1");
  EXPECT_EQ(ports[1].path, "COM2");
  for (const auto& entry : ports) {
    EXPECT_TRUE(entry.usable) << entry.path;
    EXPECT_EQ(entry.target, "") << entry.path;
  }
}

// Every rate quastro tries, and the frames the peer can be set to: an
// identification comes back at the right settings.
TEST_F(ComPortTest, AnswersAtEachRateAndFrame) {
  struct Case { long baud; const char* frame; };
  std::vector<Case> cases;
  for (const auto rate : kReceiverRates) cases.push_back({rate, "8N1"});
  for (const char* frame : {"7E1", "7O1", "8N2", "7E2", "8O1", "7M1", "7S2"}) cases.push_back({9600, frame});
  cases.push_back({1200, "7O2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " " + c.frame);
    Peer(c.baud, c.frame);
    OpenCom1(LineOf(c.baud, c.frame));
    ASSERT_EQ(line_.write("*IDN?\r\n").kind, ErrorKind::kNone);
    EXPECT_NE(Receive(port_, line_, 3000ms, kIdentification).find(kIdentification), std::string::npos);
    line_.close();
    EXPECT_FALSE(line_.isOpen());
  }
}

// At a rate or stop bits the peer does not have, it takes the line for
// garbage and answers nothing. (A pseudo-terminal carries no parity and
// always 8 data bits: those the peer cannot tell.)
TEST_F(ComPortTest, WrongRateOrStopBitsIsGarbled) {
  struct Case { long peerBaud; const char* peerFrame; long baud; const char* frame; };
  const Case kCases[] = {
      {9600, "8N1", 4800, "8N1"}, {9600, "8N1", 19200, "8N1"},
      {1200, "8N1", 2400, "8N1"}, {9600, "8N1", 9600, "8N2"}, {9600, "8N2", 9600, "8N1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.baud) + " " + c.frame + " against " +
                 std::to_string(c.peerBaud) + " " + c.peerFrame);
    Peer(c.peerBaud, c.peerFrame);
    OpenCom1(LineOf(c.baud, c.frame));
    ASSERT_EQ(line_.write("*IDN?\r\n").kind, ErrorKind::kNone);
    EXPECT_EQ(Receive(port_, line_, 1500ms, "").find(kIdentification), std::string::npos);
    line_.close();
    std::string log;
    for (auto giveUp = Clock::now() + 3s; Clock::now() < giveUp; Sleep(50))
      if ((log = PeerLog()).find("> <garbled> *IDN?") != std::string::npos) break;
    EXPECT_NE(log.find("> <garbled> *IDN?"), std::string::npos) << log;
  }
}

// Nothing comes: nothing blocks, nothing is waiting, the event stays
// unsignalled. A byte that comes ends the read at once (not after the read's
// idle limit, nor once its buffer is full).
TEST_F(ComPortTest, QuietLineDoesNotBlockAndArrivalsWakeAtOnce) {
  Peer(9600, "8N1");
  OpenCom1(LineOf(9600, "8N1"));
  const auto started = Clock::now();
  EXPECT_EQ(line_.waiting(), 0u);
  std::string out;
  EXPECT_EQ(line_.read(100, out).kind, ErrorKind::kNone);
  EXPECT_EQ(out, "");
  EXPECT_EQ(port_.collect(), ComPort::Collected::kNothing);
  EXPECT_LT(Clock::now() - started, 100ms);
  EXPECT_EQ(WaitForSingleObject(port_.readEvent(), 400), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(line_.waiting(), 0u);

  ASSERT_EQ(line_.write("*IDN?\r\n").kind, ErrorKind::kNone);
  const auto sent = Clock::now();
  ASSERT_EQ(WaitForSingleObject(port_.readEvent(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(Clock::now() - sent, 500ms);
  EXPECT_EQ(port_.collect(), ComPort::Collected::kBytes);
  const std::size_t first = line_.waiting();
  EXPECT_GT(first, 0u);
  // The rest of the reply comes in later reads; nothing is lost between them.
  // (The bytes waiting are read, no more: the echo goes on arriving, a byte
  // every character time, while the test looks.)
  std::string reply;
  ASSERT_EQ(line_.read(first, reply).kind, ErrorKind::kNone);
  EXPECT_EQ(reply.size(), first);
  reply += Receive(port_, line_, 3000ms, kIdentification);
  EXPECT_NE(reply.find(kIdentification), std::string::npos) << reply;
}

// ---- the serial line's contract ---------------------------------------------

class ComRig final : public SerialRig {
 public:
  std::string skipReason() override {
    return Env("QUASTRO_TEST_PEER_CONTROL").empty() ? "not under tests/wine/run.sh" : "";
  }
  std::unique_ptr<SerialPort> makePort() override { return std::make_unique<ComPort>(); }
  std::string device() override { return Env("QUASTRO_TEST_COM1"); }
  std::vector<std::string> otherNames() override { return {"\\\\.\\" + device()}; }
  std::vector<std::string> missingDevices() override {
    return {Env("QUASTRO_TEST_COM2"), "COM250", "Z:\\no\\such\\port", "\\\\.\\COM251"};
  }
  void peerAt(long baud, const std::string& frame, bool flooding) override {
    ASSERT_EQ(AskHarness("restart --baud " + std::to_string(baud) + " --frame " + frame +
                         (flooding ? " --fault garbage" : "")),
              "ok");
  }
  void pull() override { ASSERT_EQ(AskHarness("pull"), "ok"); }
  void plug() override { ASSERT_EQ(AskHarness("plug"), "ok"); }
  void checkLost(SerialPort& port) override {
    EXPECT_EQ(static_cast<ComPort&>(port).readEvent(), nullptr);
  }
  // Full: the event stays signalled while bytes are waiting.
  void checkFull(SerialPort& port) override {
    EXPECT_EQ(WaitForSingleObject(static_cast<ComPort&>(port).readEvent(), 0),
              static_cast<DWORD>(WAIT_OBJECT_0));
  }
};

}  // namespace

std::unique_ptr<SerialRig> MakeSerialRig() { return std::make_unique<ComRig>(); }

}  // namespace quastro
