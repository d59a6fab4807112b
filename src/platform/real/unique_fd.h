// SPDX-License-Identifier: BSD-2-Clause
// The owner of one open file descriptor: it closes the descriptor when it
// goes, so that no path out of a function can leak one.
#pragma once

#include <unistd.h>

#include <utility>

namespace quastro {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd`; -1 (or any negative value) is empty.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it; the owner is empty after.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held and takes `fd` in its place. Returns what
  // close() returned (0 when nothing was held), errno telling why it failed.
  // A close that fails with EINTR is not tried again: Linux has released the
  // descriptor by then, and its number may already belong to another.
  int reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
    return old >= 0 ? ::close(old) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace quastro
