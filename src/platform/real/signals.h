// SPDX-License-Identifier: BSD-2-Clause
// Signals as events the waits can see: the handlers only write the signal's
// number into a pipe, whose read end the waiting primitive polls. Nothing is
// done inside a handler; the program leaves through its orderly exit.
#pragma once

#include <csignal>

#include "platform/real/unique_fd.h"

namespace quastro {

class SignalPipe {
 public:
  static constexpr int kHandled = 5;  // the signals install() takes over

  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Routes SIGINT, SIGTERM, SIGHUP and SIGWINCH into the pipe and ignores
  // SIGPIPE (a write to a closed pipe or device fails with EPIPE instead).
  // Done before curses starts, so that curses keeps its hands off them.
  void install();
  // Puts the handlers back as they were before install().
  void uninstall();

  // The descriptor to poll for readability.
  int fd() const { return readFd_.get(); }

  // Reads what the handlers wrote (the wait calls it when poll flags the
  // pipe). Returns true when the terminal was resized since the last call;
  // a termination request is kept in termination().
  bool drain();
  // The same, but the pipe is read only when a handler wrote to it since
  // the last call: no system call while no signal came.
  bool takeWritten();
  // The number of the first terminating signal received, 0 when none.
  int termination() const { return termination_; }

 private:
  UniqueFd readFd_;
  UniqueFd writeFd_;
  bool installed_ = false;
  int termination_ = 0;
  struct sigaction saved_[kHandled] = {};
};

}  // namespace quastro
