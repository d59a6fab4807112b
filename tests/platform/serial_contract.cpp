// SPDX-License-Identifier: BSD-2-Clause
// The serial line's contract, run against each realisation's port: on Linux
// over a pseudo-terminal that the test serves, under wine over COM1 as
// quastro-sim serves it.
#include "platform/serial_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>


namespace quastro {
namespace {

using namespace std::chrono_literals;

class SerialContract : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = MakeSerialRig();
    if (const std::string why = rig_->skipReason(); !why.empty()) GTEST_SKIP() << why;
    port_ = rig_->makePort();
    line_ = std::make_unique<SerialLine>(*port_);
  }
  void TearDown() override {
    line_.reset();
    port_.reset();
    rig_.reset();
  }

  void Open(const LineSettings& settings) {
    const SerialOpenResult opened = line_->open(rig_->device(), settings);
    ASSERT_EQ(opened.error.kind, ErrorKind::kNone) << opened.detail;
    ASSERT_TRUE(line_->isOpen());
  }
  // What arrives on `line` within `limit`, looked at every few
  // milliseconds; stops early once `until` has come.
  std::string Receive(SerialLine& line, std::chrono::milliseconds limit, const std::string& until) {
    std::string got;
    for (const MonoTime giveUp = port_->now() + limit; port_->now() < giveUp;) {
      if (line.waiting() == 0) {
        if (line.lost()) break;
        port_->pause(5ms);
        continue;
      }
      if (line.read(kReceiveBufferBytes, got).failed()) break;
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }
  // The far end answers the request on `line`.
  void ExpectAnswer(SerialLine& line) {
    ASSERT_EQ(line.write(kContractRequest).kind, ErrorKind::kNone);
    EXPECT_NE(Receive(line, 3000ms, kContractAnswer).find(kContractAnswer), std::string::npos);
  }

  std::unique_ptr<SerialRig> rig_;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<SerialLine> line_;
};

TEST_F(SerialContract, BytesGoBothWays) {
  rig_->peerAt(19200, "8N1");
  Open(LineOf(19200, "8N1"));
  EXPECT_FALSE(line_->lost());
  EXPECT_EQ(line_->settings(), LineOf(19200, "8N1"));
  ExpectAnswer(*line_);
  line_->close();
  EXPECT_FALSE(line_->isOpen());
  EXPECT_FALSE(port_->isOpen());
}

TEST_F(SerialContract, AMissingDeviceFailsAtOnceAndNothingIsDoneOnIt) {
  for (const std::string& device : rig_->missingDevices()) {
    SCOPED_TRACE(device);
    const MonoTime started = port_->now();
    const SerialOpenResult opened = line_->open(device, LineOf(9600, "8N1"));
    EXPECT_LT(port_->now() - started, 2s);
    EXPECT_TRUE(opened.error.failed());
    EXPECT_EQ(opened.reason, OpenFailure::kNoSuchDevice) << opened.detail;
    EXPECT_EQ(opened.device, device);
    EXPECT_FALSE(opened.detail.empty());
    EXPECT_FALSE(line_->isOpen());
    std::string out;
    EXPECT_EQ(line_->read(1, out).kind, ErrorKind::kNotOpen);
    EXPECT_EQ(line_->write("x").kind, ErrorKind::kNotOpen);
    EXPECT_EQ(line_->write("x").kind, ErrorKind::kNotOpen);
    EXPECT_EQ(line_->waiting(), 0u);
    EXPECT_EQ(out, "");
    line_->close();  // harmless
  }
}

TEST_F(SerialContract, RefusedSettingsLeaveNothingHeld) {
  const LineSettings kLines[] = {
      {0, 'N', 8, 1}, {9600, 'X', 8, 1}, {9600, 'N', 9, 1}, {9600, 'N', 8, 3},
  };
  rig_->peerAt(9600, "8N1");
  for (const LineSettings& line : kLines) {
    SCOPED_TRACE(std::to_string(line.baud) + " " + line.parity + std::to_string(line.dataBits) +
                 std::to_string(line.stopBits));
    const SerialOpenResult opened = line_->open(rig_->device(), line);
    EXPECT_EQ(opened.error.kind, ErrorKind::kBadSettings);
    EXPECT_EQ(opened.reason, OpenFailure::kBadSettings);
    EXPECT_FALSE(line_->isOpen());
  }
  Open(LineOf(9600, "8N1"));
}

TEST_F(SerialContract, ASecondOpeningIsBusyUntilTheFirstCloses) {
  rig_->peerAt(9600, "8N1");
  Open(LineOf(9600, "8N1"));
  std::unique_ptr<SerialPort> port = rig_->makePort();
  SerialLine second(*port);
  const SerialOpenResult opened = second.open(rig_->device(), LineOf(9600, "8N1"));
  EXPECT_TRUE(opened.error.failed());
  EXPECT_EQ(opened.reason, OpenFailure::kBusy) << opened.detail;
  EXPECT_FALSE(opened.detail.empty());
  EXPECT_FALSE(second.isOpen());
  for (const std::string& name : rig_->otherNames())
    EXPECT_EQ(second.open(name, LineOf(9600, "8N1")).reason, OpenFailure::kBusy) << name;
  // The first is untouched; once it is closed, the port is free.
  ExpectAnswer(*line_);
  line_->close();
  EXPECT_EQ(second.open(rig_->device(), LineOf(9600, "8N1")).error.kind, ErrorKind::kNone);
}

// Closing lets what was written reach the far end first: the wire time of
// 40 characters at 1200 baud, 8N1, is 333 ms.
TEST_F(SerialContract, CloseWaitsOutTheWireTime) {
  rig_->peerAt(1200, "8N1");
  Open(LineOf(1200, "8N1"));
  const MonoTime started = port_->now();
  ASSERT_EQ(line_->write(std::string(38, 'x') + "\r\n").kind, ErrorKind::kNone);
  line_->close();
  const MonoTime took = port_->now() - started;
  EXPECT_GE(took, 320ms);
  EXPECT_LT(took, 1500ms);
}

// A flood is kept to the receive buffer: no more is ever waiting, and
// nothing beyond it is taken in until the program reads.
TEST_F(SerialContract, TheReceiveBufferIsBounded) {
  rig_->peerAt(19200, "8N1", true);
  Open(LineOf(19200, "8N1"));
  for (const MonoTime giveUp = port_->now() + 12s;
       port_->now() < giveUp && line_->waiting() < kReceiveBufferBytes;)
    port_->pause(50ms);
  ASSERT_EQ(line_->waiting(), kReceiveBufferBytes);
  rig_->checkFull(*port_);
  port_->pause(300ms);
  EXPECT_EQ(line_->waiting(), kReceiveBufferBytes);
  std::string out;
  ASSERT_EQ(line_->read(2 * kReceiveBufferBytes, out).kind, ErrorKind::kNone);
  EXPECT_EQ(out.size(), kReceiveBufferBytes);
  // And then it takes more again.
  EXPECT_FALSE(Receive(*line_, 2000ms, "").empty());
}

// The far end's adapter pulled out: the line is lost, reads and writes fail
// with 57; it is opened again no more than once a second, and is back once
// the adapter is.
TEST_F(SerialContract, APulledDeviceIsLostAndComesBack) {
  rig_->peerAt(9600, "8N1");
  Open(LineOf(9600, "8N1"));
  ExpectAnswer(*line_);

  rig_->pull();
  for (const MonoTime giveUp = port_->now() + 5s; port_->now() < giveUp && !line_->lost();) {
    std::string ignored;
    if (line_->waiting() > 0 || !line_->read(1, ignored).failed()) port_->pause(20ms);
  }
  ASSERT_TRUE(line_->lost());
  EXPECT_TRUE(line_->isOpen()) << "the line stays open while the device is gone";
  EXPECT_FALSE(port_->isOpen()) << "nothing holds the lost device";
  rig_->checkLost(*port_);
  EXPECT_EQ(line_->waiting(), 0u);
  std::string out;
  EXPECT_EQ(line_->read(10, out).kind, ErrorKind::kDeviceLost);
  EXPECT_EQ(line_->write(kContractRequest).kind, ErrorKind::kDeviceLost);
  EXPECT_EQ(line_->read(10, out).kind, ErrorKind::kDeviceLost);

  const MonoTime t0 = port_->now();
  EXPECT_FALSE(line_->reopenIfLost(t0)) << "still out";
  EXPECT_EQ(line_->nextReopen(), t0 + SerialLine::kReopenInterval);
  EXPECT_TRUE(line_->lost());
  rig_->plug();
  EXPECT_FALSE(line_->reopenIfLost(t0 + 500ms)) << "not yet due: not tried";
  EXPECT_TRUE(line_->lost());
  ASSERT_TRUE(line_->reopenIfLost(t0 + SerialLine::kReopenInterval));
  EXPECT_FALSE(line_->lost());
  EXPECT_EQ(line_->settings(), LineOf(9600, "8N1"));
  ExpectAnswer(*line_);
}

}  // namespace
}  // namespace quastro
