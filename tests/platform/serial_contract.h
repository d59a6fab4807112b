// SPDX-License-Identifier: BSD-2-Clause
// The contract of the serial line (platform/serial_line.h) that every
// realisation's SerialPort keeps. serial_contract.cpp holds the cases; each
// test binary that runs them gives the rig, MakeSerialRig(): the far end of
// a pseudo-terminal that the test serves itself (Linux), or COM1 of a wine
// prefix, served by quastro-sim (tests/wine/run.sh).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_line.h"

namespace quastro {

// What the far end answers the contract's request with.
inline constexpr const char* kContractRequest = "*IDN?\r\n";
inline constexpr const char* kContractAnswer = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";

// The line settings of `baud` and `frame` ("8N1", "7O1").
inline LineSettings LineOf(long baud, const std::string& frame) {
  LineSettings line;
  line.baud = baud;
  line.dataBits = frame[0] - '0';
  line.parity = frame[1];
  line.stopBits = frame[2] - '0';
  return line;
}

class SerialRig {
 public:
  virtual ~SerialRig() = default;
  // Why the cases cannot run here ("" when they can).
  virtual std::string skipReason() { return ""; }
  // A new port of the realisation, closed.
  virtual std::unique_ptr<SerialPort> makePort() = 0;
  // The far end's device, and other names of that same device.
  virtual std::string device() = 0;
  virtual std::vector<std::string> otherNames() = 0;
  // Names that lead to no device.
  virtual std::vector<std::string> missingDevices() = 0;
  // The far end (started again) at `baud` and `frame` ("8N1"), answering
  // kContractRequest with a line that holds kContractAnswer; or, flooding,
  // sending bytes without end.
  virtual void peerAt(long baud, const std::string& frame, bool flooding = false) = 0;
  // The far end's adapter pulled out, and plugged in again.
  virtual void pull() = 0;
  virtual void plug() = 0;
  // What one system checks besides the contract: on `port` of a line whose
  // device was lost, and while its receive buffer is full.
  virtual void checkLost(SerialPort& /*port*/) {}
  virtual void checkFull(SerialPort& /*port*/) {}
};

std::unique_ptr<SerialRig> MakeSerialRig();

}  // namespace quastro
