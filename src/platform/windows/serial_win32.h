// SPDX-License-Identifier: BSD-2-Clause
// A Windows COM port: the receiver's serial line, read with overlapped I/O
// so that the platform's one wait (WaitForMultipleObjects) sees arrivals.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quastro {

// The device that stands for COM`port`: `override` when it is not empty
// (QUASTRO_COM1, QUASTRO_COM2, --com1...), else "COM1" or "COM2".
std::string ComDevicePath(int port, const std::string& override);
// The name CreateFileW is given for `device`: a bare COMn (any n, COM10 and
// above included) becomes \\.\COMn; a name that already has the \\.\ prefix,
// or any other path, is left as it is.
std::string Win32DeviceName(const std::string& device);
// The COM ports the registry names (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM),
// sorted by number; none is opened.
std::vector<SerialDeviceEntry> ListComPorts();

// Owns one open COM port. Every operation reports failures as numbers; a
// port that fails (a USB adapter pulled out) is lost: its handle is closed
// at once, the port still counts as open, reads and writes fail with 57 and
// no bytes are waiting, and it is opened again by reopenIfLost().
class ComPort {
 public:
  ComPort();
  ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Opens `device` (ComDevicePath's form) at `line`: 8 or 7 data bits, the
  // parity, 1 or 2 stop bits, no flow control, DTR on and RTS off, both
  // queues purged, and an overlapped read started. A port another program
  // holds is kBusy (Windows opens a COM port for one program only).
  SerialOpenResult open(const std::string& device, const LineSettings& line);
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE || lost_; }
  bool lost() const { return lost_; }

  // The event that is signalled when the overlapped read has completed
  // (bytes came, or the port failed); nullptr when closed or lost. After it
  // is signalled the wait calls collect().
  HANDLE readEvent() const;
  // Takes the result of a completed read into the receive buffer and starts
  // the next read; marks the port lost when the read failed. True when bytes
  // were added.
  bool collect();

  // Sends all of `bytes`. Returns 0 or a failure number.
  int write(std::string_view bytes);
  // Bytes waiting, at most kReceiveBufferBytes (collects a completed read
  // first, without waiting).
  std::size_t waiting();
  // Appends up to `count` waiting bytes to `out`. Returns 0 or a failure
  // number.
  int read(std::size_t count, std::string& out);
  // Lets queued bytes go out (for a bounded time, the wire time of what was
  // written included), then closes the port.
  void close();
  const LineSettings& settings() const { return line_; }

  // A lost port is opened again at the same device and settings at most
  // once every kReopenInterval. True when it is back.
  bool reopenIfLost(std::chrono::nanoseconds now);
  std::chrono::nanoseconds nextReopen() const { return nextReopen_; }
  static constexpr std::chrono::seconds kReopenInterval{1};

 private:
  // Starts the next overlapped read unless one is pending or the receive
  // buffer is full. False when the system refuses it.
  bool startRead();
  // After a read's first byte: takes the bytes behind it that are there
  // already, as many as the receive buffer has room for. False when the
  // port failed.
  bool takeWhatIsThere();
  // Ends this port's claim on its device name (see open()).
  void releaseHolder();
  // Closes the handle of a port that failed; it stays open as lost.
  void markLost();

  struct Impl;
  // The overlapped state, on the heap: it must not move while a read is
  // pending.
  std::unique_ptr<Impl> impl_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE holder_ = nullptr;  // the named mutex that marks the device as held
  std::string device_;
  LineSettings line_;
  bool lost_ = false;
  std::chrono::nanoseconds nextReopen_{0};
};

}  // namespace quastro
