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
#include "platform/serial_line.h"
#include "platform/windows/win32_text.h"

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

// The Win32 system calls of the serial line (platform/serial_line.h): one
// open COM port, read with overlapped I/O.
class ComPort final : public SerialPort {
 public:
  ComPort();
  ~ComPort() override;
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Opens `device` (ComDevicePath's form) at `line`: 8 or 7 data bits, the
  // parity, 1 or 2 stop bits, no flow control, DTR on and RTS off, both
  // queues purged, and an overlapped read started. A port another program
  // holds is kBusy (Windows opens a COM port for one program only).
  SerialOpenResult open(const std::string& device, const LineSettings& line) override;
  bool isOpen() const override { return static_cast<bool>(handle_); }
  PlatformError write(std::string_view bytes, MonoTime giveUp) override;
  // Collects a completed read first, without waiting.
  PlatformError waiting(std::size_t& count) override;
  PlatformError read(std::size_t count, std::string& out) override;
  std::size_t queuedOutput() override;
  void discardOutput() override;
  void close() override;
  MonoTime now() override;
  void pause(std::chrono::nanoseconds duration) override;

  // The event that is signalled when the overlapped read has completed
  // (bytes came, or the port failed); nullptr when closed. After it is
  // signalled the wait calls collect().
  HANDLE readEvent() const;
  // Takes the result of a completed read into the receive buffer and starts
  // the next read. kFailed: the port failed, and its line is lost.
  enum class Collected { kNothing, kBytes, kFailed };
  Collected collect();

 private:
  // Starts the next overlapped read unless one is pending or the receive
  // buffer is full. False when the system refuses it.
  bool startRead();
  // After a read's first byte: takes the bytes behind it that are there
  // already, as many as the receive buffer has room for. False when the
  // port failed.
  bool takeWhatIsThere();

  struct Impl;
  // The overlapped state, on the heap: it must not move while a read is
  // pending.
  std::unique_ptr<Impl> impl_;
  UniqueHandle handle_;
  UniqueHandle holder_;  // the named mutex that marks the device as held
};

}  // namespace quastro
