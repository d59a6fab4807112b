// SPDX-License-Identifier: BSD-2-Clause
// Text between the program (UTF-8) and Win32 (UTF-16), and the system's own
// words for an error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quastro {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's message for a GetLastError() code, without its line end.
std::string SystemMessage(DWORD error);
// The failure of a Win32 call, with the system's number and words for it.
inline PlatformError Win32Error(ErrorKind kind, DWORD error) {
  return {kind, static_cast<int>(error), SystemMessage(error)};
}

// Owns a Win32 handle (INVALID_HANDLE_VALUE and nullptr both mean none).
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace quastro
