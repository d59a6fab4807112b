// SPDX-License-Identifier: BSD-2-Clause
// The COM port against quastro-sim, as tests/wine/run.sh sets it up: COM1
// leads to the peer, which the test restarts at other settings, pulls out
// and plugs in through the harness's control folder; COM2 leads nowhere.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/program.h"
#include "platform/failures.h"
#include "platform/windows/serial_win32.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kIdentification = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::chrono::nanoseconds Now() { return Clock::now().time_since_epoch(); }

LineSettings Line(long baud, const std::string& frame) {
  LineSettings line;
  line.baud = baud;
  line.dataBits = frame[0] - '0';
  line.parity = frame[1];
  line.stopBits = frame[2] - '0';
  return line;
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
std::string Receive(ComPort& port, std::chrono::milliseconds limit, const std::string& until) {
  std::string got;
  for (auto giveUp = Clock::now() + limit; Clock::now() < giveUp;) {
    HANDLE event = port.readEvent();
    if (!event) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
    if (WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
        WAIT_OBJECT_0)
      break;
    port.collect();
    if (port.read(kReceiveBufferBytes, got) != 0) break;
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
    const SerialOpenResult opened = port_.open(com1_, line);
    ASSERT_EQ(opened.failure, 0) << opened.detail;
    ASSERT_TRUE(port_.isOpen());
    ASSERT_NE(port_.readEvent(), nullptr);
  }
  std::string com1_, com2_;
  ComPort port_;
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
    OpenCom1(Line(c.baud, c.frame));
    ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
    EXPECT_NE(Receive(port_, 3000ms, kIdentification).find(kIdentification), std::string::npos);
    port_.close();
    EXPECT_FALSE(port_.isOpen());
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
    OpenCom1(Line(c.baud, c.frame));
    ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
    EXPECT_EQ(Receive(port_, 1500ms, "").find(kIdentification), std::string::npos);
    port_.close();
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
  OpenCom1(Line(9600, "8N1"));
  const auto started = Clock::now();
  EXPECT_EQ(port_.waiting(), 0u);
  std::string out;
  EXPECT_EQ(port_.read(100, out), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(port_.collect());
  EXPECT_LT(Clock::now() - started, 100ms);
  EXPECT_EQ(WaitForSingleObject(port_.readEvent(), 400), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(port_.waiting(), 0u);

  ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
  const auto sent = Clock::now();
  ASSERT_EQ(WaitForSingleObject(port_.readEvent(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(Clock::now() - sent, 500ms);
  EXPECT_TRUE(port_.collect());
  const std::size_t first = port_.waiting();
  EXPECT_GT(first, 0u);
  // The rest of the reply comes in later reads; nothing is lost between them.
  std::string reply;
  ASSERT_EQ(port_.read(kReceiveBufferBytes, reply), 0);
  EXPECT_EQ(reply.size(), first);
  reply += Receive(port_, 3000ms, kIdentification);
  EXPECT_NE(reply.find(kIdentification), std::string::npos) << reply;
}

TEST_F(ComPortTest, MissingDeviceFailsAtOnce) {
  const std::string kDevices[] = {com2_, "COM250", "Z:\\no\\such\\port", "\\\\.\\COM251"};
  for (const std::string& device : kDevices) {
    SCOPED_TRACE(device);
    const auto started = Clock::now();
    const SerialOpenResult opened = port_.open(device, Line(9600, "8N1"));
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(opened.failure, failure::kDeviceUnavailable);
    EXPECT_EQ(opened.reason, OpenFailure::kNoSuchDevice) << opened.detail;
    EXPECT_EQ(opened.device, device);
    EXPECT_FALSE(opened.detail.empty());
    EXPECT_FALSE(port_.isOpen());
    EXPECT_EQ(port_.readEvent(), nullptr);
    std::string out;
    EXPECT_EQ(port_.read(1, out), failure::kBadFileMode);
    EXPECT_EQ(port_.write("x"), failure::kBadFileMode);
    EXPECT_EQ(port_.waiting(), 0u);
  }
}

TEST_F(ComPortTest, RefusedSettings) {
  const LineSettings kLines[] = {
      {0, 'N', 8, 1}, {9600, 'X', 8, 1}, {9600, 'N', 9, 1}, {9600, 'N', 8, 3},
  };
  Peer(9600, "8N1");
  for (const LineSettings& line : kLines) {
    SCOPED_TRACE(std::to_string(line.baud) + " " + line.parity + std::to_string(line.dataBits) +
                 std::to_string(line.stopBits));
    const SerialOpenResult opened = port_.open(com1_, line);
    EXPECT_EQ(opened.failure, failure::kBadFileName);
    EXPECT_EQ(opened.reason, OpenFailure::kBadSettings);
    EXPECT_FALSE(port_.isOpen());
  }
  // Nothing was left holding the port.
  OpenCom1(Line(9600, "8N1"));
}

TEST_F(ComPortTest, SecondOpeningIsBusy) {
  Peer(9600, "8N1");
  OpenCom1(Line(9600, "8N1"));
  ComPort second;
  const SerialOpenResult opened = second.open(com1_, Line(9600, "8N1"));
  EXPECT_EQ(opened.failure, failure::kDeviceUnavailable);
  EXPECT_EQ(opened.reason, OpenFailure::kBusy) << opened.detail;
  EXPECT_FALSE(opened.detail.empty());
  // By another of its names too.
  EXPECT_EQ(second.open("\\\\.\\" + com1_, Line(9600, "8N1")).reason, OpenFailure::kBusy);
  // The first is untouched.
  ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
  EXPECT_NE(Receive(port_, 3000ms, kIdentification).find(kIdentification), std::string::npos);
  // Once it is closed, the port is free.
  port_.close();
  EXPECT_EQ(second.open(com1_, Line(9600, "8N1")).failure, 0);
}

// Closing lets what was written reach the far end first: the wire time of
// 40 characters at 1200 baud, 8N1, is 333 ms.
TEST_F(ComPortTest, CloseWaitsOutTheWireTime) {
  Peer(1200, "8N1");
  OpenCom1(Line(1200, "8N1"));
  const auto started = Clock::now();
  ASSERT_EQ(port_.write(std::string(38, 'x') + "\r\n"), 0);
  port_.close();
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 320ms);
  EXPECT_LT(took, 1500ms);
}

// A flood is kept to the receive buffer: no more is ever waiting, and
// nothing beyond it is taken in until the program reads.
TEST_F(ComPortTest, ReceiveBufferIsBounded) {
  Peer(19200, "8N1", " --fault garbage");
  OpenCom1(Line(19200, "8N1"));
  for (auto giveUp = Clock::now() + 12s;
       Clock::now() < giveUp && port_.waiting() < kReceiveBufferBytes; Sleep(50)) {
  }
  ASSERT_EQ(port_.waiting(), kReceiveBufferBytes);
  // Full: the event stays signalled while bytes are waiting.
  EXPECT_EQ(WaitForSingleObject(port_.readEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  Sleep(300);
  EXPECT_EQ(port_.waiting(), kReceiveBufferBytes);
  std::string out;
  ASSERT_EQ(port_.read(2 * kReceiveBufferBytes, out), 0);
  EXPECT_EQ(out.size(), kReceiveBufferBytes);
  // And then it takes more again.
  EXPECT_FALSE(Receive(port_, 2000ms, "").empty());
}

// The peer's adapter pulled out: the port is lost, reads and writes fail
// with 57; it is opened again no more than once a second, and is back once
// the adapter is.
TEST_F(ComPortTest, PulledDeviceIsLostAndComesBack) {
  Peer(9600, "8N1");
  OpenCom1(Line(9600, "8N1"));
  ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
  ASSERT_NE(Receive(port_, 3000ms, kIdentification).find(kIdentification), std::string::npos);

  ASSERT_EQ(AskHarness("pull"), "ok");
  for (auto giveUp = Clock::now() + 5s; Clock::now() < giveUp && !port_.lost();) {
    if (HANDLE event = port_.readEvent(); event && WaitForSingleObject(event, 100) == WAIT_OBJECT_0)
      port_.collect();
  }
  ASSERT_TRUE(port_.lost());
  EXPECT_TRUE(port_.isOpen());
  EXPECT_EQ(port_.readEvent(), nullptr);
  EXPECT_EQ(port_.waiting(), 0u);
  std::string out;
  EXPECT_EQ(port_.read(10, out), failure::kDeviceIoError);
  EXPECT_EQ(port_.write("*IDN?\r\n"), failure::kDeviceIoError);

  const auto t0 = Now();
  EXPECT_FALSE(port_.reopenIfLost(t0));  // still out
  EXPECT_EQ(port_.nextReopen(), t0 + ComPort::kReopenInterval);
  EXPECT_TRUE(port_.lost());
  ASSERT_EQ(AskHarness("plug"), "ok");
  EXPECT_FALSE(port_.reopenIfLost(t0 + 500ms));  // not yet due: not tried
  EXPECT_TRUE(port_.lost());
  ASSERT_TRUE(port_.reopenIfLost(t0 + ComPort::kReopenInterval));
  EXPECT_FALSE(port_.lost());
  EXPECT_EQ(port_.settings(), Line(9600, "8N1"));
  ASSERT_EQ(port_.write("*IDN?\r\n"), 0);
  EXPECT_NE(Receive(port_, 3000ms, kIdentification).find(kIdentification), std::string::npos);
}

}  // namespace
}  // namespace quastro
