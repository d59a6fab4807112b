// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/serial_win32.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/clocks_win32.h"
#include "platform/windows/win32_text.h"

namespace quastro {

namespace {

// How long a cancelled read may take to be given back.
constexpr DWORD kCancelLimitMs = 1000;
// How long a read of bytes already there may take to be given back.
constexpr DWORD kDrainReadLimitMs = 500;
// The most one read takes.
constexpr std::size_t kReadChunk = 1024;

OpenFailure ReasonOfOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: case ERROR_DEV_NOT_EXIST:
      return OpenFailure::kNoSuchDevice;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return OpenFailure::kBusy;
    default: return OpenFailure::kOther;
  }
}

// The frame and speed of `line` in `dcb`, no flow control, DTR on, RTS off;
// false when the frame is not one a COM port has.
bool ApplyLine(DCB& dcb, const LineSettings& line) {
  if (line.baud <= 0 || line.dataBits < 5 || line.dataBits > 8) return false;
  dcb.BaudRate = static_cast<DWORD>(line.baud);
  dcb.ByteSize = static_cast<BYTE>(line.dataBits);
  switch (line.parity) {
    case 'N': dcb.Parity = NOPARITY; break;
    case 'O': dcb.Parity = ODDPARITY; break;
    case 'E': dcb.Parity = EVENPARITY; break;
    case 'M': dcb.Parity = MARKPARITY; break;
    case 'S': dcb.Parity = SPACEPARITY; break;
    default: return false;
  }
  switch (line.stopBits) {
    case 1: dcb.StopBits = ONESTOPBIT; break;
    case 2: dcb.StopBits = TWOSTOPBITS; break;
    default: return false;
  }
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity != 'N';
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  return true;
}

// "COM12" as 12; 0 for a name that is not COM and a number.
unsigned ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 8) return 0;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  unsigned number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

// The port's time-outs while a read waits for the next byte: none, so that
// it waits as long as it takes. The read asks for one byte and so ends the
// moment it has come; the bytes behind it are then taken by
// takeWhatIsThere(). (Wine has no "end at the first byte" reading of
// ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD: such a read
// waits for its whole count or the constant.) A write may take its wire time
// and the stall limit.
COMMTIMEOUTS WaitingTimeouts(const LineSettings& line) {
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier =
      static_cast<DWORD>((line.characterNanos() + 999'999) / 1'000'000);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(SerialLine::kWriteStallLimit.count());
  return timeouts;
}

// A bare COM port name, with or without the \\.\ prefix.
bool IsComName(const std::string& device) {
  return ComNumber(device.starts_with("\\\\.\\") ? device.substr(4) : device) != 0;
}

// The name of the mutex that marks `device` as held: one for all the names
// of one port (COM3, com3, \\.\COM3).
std::wstring HolderName(const std::string& device) {
  std::string name = device.starts_with("\\\\.\\") ? device.substr(4) : device;
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';  // a backslash would name a namespace
  }
  return L"quastro-port-" + Widen(name);
}

}  // namespace

std::string ComDevicePath(int port, const std::string& override) {
  if (!override.empty()) return override;
  if (port < 1) return {};
  return "COM" + std::to_string(port);
}

std::string Win32DeviceName(const std::string& device) {
  if (device.starts_with("\\\\.\\")) return device;
  if (ComNumber(device) != 0) return "\\\\.\\" + device;
  return device;
}

std::vector<SerialDeviceEntry> ListComPorts() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      wchar_t valueName[256];
      DWORD valueNameLength = static_cast<DWORD>(std::size(valueName));
      wchar_t data[256] = {};
      DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator
      DWORD type = 0;
      const LSTATUS status = RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                           reinterpret_cast<BYTE*>(data), &dataBytes);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) break;
      if (type != REG_SZ) continue;
      std::size_t length = dataBytes / sizeof(wchar_t);
      while (length > 0 && data[length - 1] == L'\0') --length;
      if (length > 0) names.push_back(Narrow(std::wstring_view(data, length)));
    }
    RegCloseKey(key);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const unsigned na = ComNumber(a), nb = ComNumber(b);
    if ((na != 0) != (nb != 0)) return na != 0;  // COM ports first
    return na != nb ? na < nb : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<SerialDeviceEntry> entries;
  for (std::string& name : names) entries.push_back({std::move(name), "", true});
  return entries;
}

// The overlapped state of a port. The read's OVERLAPPED and buffer belong to
// the system while the read is pending, so they live here and stay put.
struct ComPort::Impl {
  OVERLAPPED readOverlapped{};
  OVERLAPPED writeOverlapped{};
  HANDLE readEvent = nullptr;   // manual reset
  HANDLE writeEvent = nullptr;  // manual reset
  char readBuffer[kReadChunk];
  bool readPending = false;
  // Bytes taken from completed reads, oldest first; never more than
  // kReceiveBufferBytes (the rest waits in the driver's queue).
  std::string received;

  Impl() {
    readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Impl() {
    if (readEvent) CloseHandle(readEvent);
    if (writeEvent) CloseHandle(writeEvent);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

namespace {

// Ends `overlapped`'s operation on `handle` and waits (a bounded time) until
// the system has given its buffer back.
void CancelAndWait(HANDLE handle, OVERLAPPED& overlapped, HANDLE event) {
  CancelIoEx(handle, &overlapped);
  if (WaitForSingleObject(event, kCancelLimitMs) == WAIT_OBJECT_0) {
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, FALSE);
  }
}

}  // namespace

ComPort::ComPort() : impl_(std::make_unique<Impl>()) {}

ComPort::~ComPort() { close(); }

HANDLE ComPort::readEvent() const {
  return handle_ ? impl_->readEvent : nullptr;
}

SerialOpenResult ComPort::open(const std::string& device, const LineSettings& line) {
  close();
  SerialOpenResult result;
  result.device = device;
  // The handle of an opening that fails is closed on the way out.
  auto fail = [&](OpenFailure reason, DWORD error) {
    close();
    result.error = {KindOfOpenFailure(reason), static_cast<int>(error), SystemMessage(error)};
    result.reason = reason;
    result.detail = SystemMessage(error);
    return result;
  };
  if (!impl_->readEvent || !impl_->writeEvent)
    return fail(OpenFailure::kOther, ERROR_NOT_ENOUGH_MEMORY);
  if (device.empty())
    return fail(OpenFailure::kNoSuchDevice, ERROR_FILE_NOT_FOUND);

  // No sharing: Windows gives a COM port to one program at a time, and a
  // second opening fails with ERROR_ACCESS_DENIED.
  UniqueHandle opened(CreateFileW(Widen(Win32DeviceName(device)).c_str(),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
  if (!opened) {
    const DWORD error = GetLastError();
    return fail(ReasonOfOpenError(error), error);
  }
  const HANDLE h = opened.get();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    // Wine opens a COM port whose device is missing, and then refuses
    // every request with ERROR_INVALID_FUNCTION; anything else that is no
    // serial port refuses the same way.
    const DWORD error = GetLastError();
    return fail(IsComName(device) ? OpenFailure::kNoSuchDevice : OpenFailure::kNotATerminal, error);
  }
  // One holder at a time. Windows refuses a second opening of a COM port,
  // wine does not: a named mutex keeps out a second holder in this program
  // and in any other quastro.
  UniqueHandle holder(CreateMutexW(nullptr, FALSE, HolderName(device).c_str()));
  if (!holder || GetLastError() == ERROR_ALREADY_EXISTS)
    return fail(OpenFailure::kBusy, ERROR_ACCESS_DENIED);
  holder_ = std::move(holder);
  if (!ApplyLine(dcb, line))
    return fail(OpenFailure::kBadSettings, ERROR_INVALID_PARAMETER);
  if (!SetCommState(h, &dcb)) {
    const DWORD error = GetLastError();
    return fail(OpenFailure::kBadSettings, error);
  }
  // The speed must have taken.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(h, &now) || now.BaudRate != dcb.BaudRate)
    return fail(OpenFailure::kBadSettings, ERROR_INVALID_PARAMETER);

  if (COMMTIMEOUTS waiting = WaitingTimeouts(line); !SetCommTimeouts(h, &waiting)) {
    const DWORD error = GetLastError();
    return fail(OpenFailure::kOther, error);
  }
  SetupComm(h, 4096, 4096);
  // A new opening starts with nothing received and nothing queued.
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  // Devices without modem lines refuse, harmlessly.
  EscapeCommFunction(h, SETDTR);
  EscapeCommFunction(h, CLRRTS);

  handle_ = std::move(opened);
  impl_->received.clear();
  impl_->readPending = false;
  if (!startRead()) {
    const DWORD error = GetLastError();
    return fail(OpenFailure::kOther, error);
  }
  return result;
}

bool ComPort::startRead() {
  Impl& s = *impl_;
  if (s.readPending || !handle_) return true;
  const std::size_t room = kReceiveBufferBytes - std::min(s.received.size(), kReceiveBufferBytes);
  if (room == 0) {
    // Full: no read until the program takes bytes; the event stays
    // signalled, as bytes are waiting.
    SetEvent(s.readEvent);
    return true;
  }
  s.readOverlapped = OVERLAPPED{};
  s.readOverlapped.hEvent = s.readEvent;
  ResetEvent(s.readEvent);
  if (!ReadFile(handle_.get(), s.readBuffer, 1, nullptr, &s.readOverlapped) &&
      GetLastError() != ERROR_IO_PENDING)
    return false;
  // Done at once or pending: either way the event tells, and collect() takes it.
  s.readPending = true;
  return true;
}

ComPort::Collected ComPort::collect() {
  Impl& s = *impl_;
  if (!handle_ || !s.readPending) return Collected::kNothing;
  DWORD got = 0;
  if (!GetOverlappedResult(handle_.get(), &s.readOverlapped, &got, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return Collected::kNothing;
    s.readPending = false;
    if (error != ERROR_OPERATION_ABORTED) return Collected::kFailed;
    got = 0;
  } else {
    s.readPending = false;
  }
  s.received.append(s.readBuffer, got);
  if (got > 0 && !takeWhatIsThere()) return Collected::kFailed;
  if (!startRead()) return Collected::kFailed;
  return got > 0 ? Collected::kBytes : Collected::kNothing;
}

bool ComPort::takeWhatIsThere() {
  // The bytes behind the first one wait in the driver's queue: ClearCommError
  // tells how many, and a read of just that many has them at once, whatever
  // the time-outs. (A read that is to end with what there is, by
  // ReadIntervalTimeout, is not to be relied on: under wine it may wait
  // for its whole count.)
  Impl& s = *impl_;
  bool ok = true;
  while (s.received.size() < kReceiveBufferBytes) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle_.get(), &errors, &status)) return false;
    if (status.cbInQue == 0) break;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(
        {kReceiveBufferBytes - s.received.size(), sizeof s.readBuffer, status.cbInQue}));
    s.readOverlapped = OVERLAPPED{};
    s.readOverlapped.hEvent = s.readEvent;
    ResetEvent(s.readEvent);
    DWORD got = 0;
    if (!ReadFile(handle_.get(), s.readBuffer, want, nullptr, &s.readOverlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) { ok = false; break; }
      if (WaitForSingleObject(s.readEvent, kDrainReadLimitMs) != WAIT_OBJECT_0) {
        CancelAndWait(handle_.get(), s.readOverlapped, s.readEvent);
        break;
      }
    }
    if (!GetOverlappedResult(handle_.get(), &s.readOverlapped, &got, FALSE)) { ok = false; break; }
    s.received.append(s.readBuffer, got);
    if (got < want) break;
  }
  ResetEvent(s.readEvent);
  return ok;
}

PlatformError ComPort::write(std::string_view bytes, MonoTime giveUp) {
  Impl& s = *impl_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    s.writeOverlapped = OVERLAPPED{};
    s.writeOverlapped.hEvent = s.writeEvent;
    ResetEvent(s.writeEvent);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(handle_.get(), bytes.data() + done, want, nullptr, &s.writeOverlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return Win32Error(ErrorKind::kDeviceLost, error);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - now());
      const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      if (WaitForSingleObject(s.writeEvent, waitMs) != WAIT_OBJECT_0) {
        // Stalled: the bytes that did not go are given up.
        CancelAndWait(handle_.get(), s.writeOverlapped, s.writeEvent);
        return Win32Error(ErrorKind::kDeviceStalled, WAIT_TIMEOUT);
      }
    }
    if (!GetOverlappedResult(handle_.get(), &s.writeOverlapped, &wrote, FALSE))
      return Win32Error(ErrorKind::kDeviceLost, GetLastError());
    // The port's own write time-out ran out.
    if (wrote == 0) return Win32Error(ErrorKind::kDeviceStalled, ERROR_TIMEOUT);
    done += wrote;
  }
  return {};
}

PlatformError ComPort::waiting(std::size_t& count) {
  if (collect() == Collected::kFailed) return Win32Error(ErrorKind::kDeviceLost, GetLastError());
  count = impl_->received.size();
  return {};
}

PlatformError ComPort::read(std::size_t count, std::string& out) {
  if (collect() == Collected::kFailed) return Win32Error(ErrorKind::kDeviceLost, GetLastError());
  Impl& s = *impl_;
  const std::size_t n = std::min(count, s.received.size());
  out.append(s.received, 0, n);
  s.received.erase(0, n);
  if (!s.readPending) {
    if (s.received.empty()) ResetEvent(s.readEvent);
    if (!startRead()) return Win32Error(ErrorKind::kDeviceLost, GetLastError());
  }
  return {};
}

std::size_t ComPort::queuedOutput() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_.get(), &errors, &status)) return 0;
  return status.cbOutQue;
}

void ComPort::discardOutput() { PurgeComm(handle_.get(), PURGE_TXABORT | PURGE_TXCLEAR); }

void ComPort::close() {
  Impl& s = *impl_;
  if (handle_) {
    if (s.readPending) CancelAndWait(handle_.get(), s.readOverlapped, s.readEvent);
    EscapeCommFunction(handle_.get(), CLRDTR);
  }
  s.readPending = false;
  handle_.reset();
  holder_.reset();
  s.received.clear();
  if (s.readEvent) ResetEvent(s.readEvent);
}

MonoTime ComPort::now() { return PerformanceNow(); }

void ComPort::pause(std::chrono::nanoseconds duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  Sleep(static_cast<DWORD>(std::max<long long>(ms.count(), 0)));
}

}  // namespace quastro
