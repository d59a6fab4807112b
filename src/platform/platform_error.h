// SPDX-License-Identifier: BSD-2-Clause
// What a platform operation that fails reports: one value of one type for
// every operation, what kind of failure it was and the system's own number
// and words for it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace quastro {

// The kinds of failure that callers tell apart.
enum class ErrorKind {
  kNone,
  kNotOpen,           // an operation on a serial line that is not open
  kDeviceLost,        // the device failed or went away (an adapter pulled out)
  kDeviceStalled,     // the device took no bytes for too long
  kNotFound,          // nothing at the path (no file, no socket)
  kPermissionDenied,  // not allowed (EPERM, EACCES; no right to set the clock)
  kNotListening,      // a socket that nobody reads (ECONNREFUSED)
  kUnsupported,       // this system has no such operation
  kInUse,             // a socket that answers is at the path already
  kEnded,             // the other end closed the stream
  kBadSettings,       // a speed, frame or option the serial line refuses
  kEmpty,             // a file with nothing in it
  kOther,
};

struct PlatformError {
  ErrorKind kind = ErrorKind::kNone;
  // The system's number for it: errno, or GetLastError() on Windows; 0 when
  // the system gave none.
  int number = 0;
  // The system's own words for it, as the user is shown them (strerror).
  std::string text;

  bool failed() const { return kind != ErrorKind::kNone; }
};

// The kind of an errno value.
inline ErrorKind KindOfErrno(int error) {
  switch (error) {
    case 0: return ErrorKind::kNone;
    case ENOENT: return ErrorKind::kNotFound;
    case EPERM: case EACCES: return ErrorKind::kPermissionDenied;
    case ECONNREFUSED: return ErrorKind::kNotListening;
    case ENOSYS: return ErrorKind::kUnsupported;
    default: return ErrorKind::kOther;
  }
}

// The failure for an errno value, in the C library's words; none for 0.
inline PlatformError ErrnoError(int error, ErrorKind kind) {
  if (error == 0) return {};
  return {kind, error, std::strerror(error)};
}
inline PlatformError ErrnoError(int error) { return ErrnoError(error, KindOfErrno(error)); }

// What a file that is not there, or cannot be read, and an empty one give
// when their first line is asked for.
inline PlatformError NoFileError() { return {ErrorKind::kNotFound, 0, "no such file"}; }
inline PlatformError EmptyFileError() { return {ErrorKind::kEmpty, 0, "the file is empty"}; }

// A failure of the serial line that has no number of the system's own.
inline PlatformError SerialError(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotOpen: return {kind, 0, "the serial line is not open"};
    case ErrorKind::kDeviceStalled: return {kind, 0, "the device takes no more bytes"};
    default: return {kind, 0, "the device does not answer"};
  }
}

}  // namespace quastro
