// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace quastro {

namespace {

// A signal handler cannot be given an argument, so the pipe it writes to is
// the one value of the process that lives outside any object; it belongs to
// the SignalPipe that installed the handlers.
std::atomic<int> handlerPipe{-1};
// Set by the handler before it writes: the pipe may hold a byte. Outside the
// waits the pipe is read only when this says so, so that looking for a
// termination costs no system call while no signal came.
std::atomic<bool> handlerWrote{false};

void OnSignal(int signal) {
  int saved = errno;
  int fd = handlerPipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    handlerWrote.store(true);
    unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; the byte may be lost then.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE};
static_assert(std::size(kSignals) == SignalPipe::kHandled);

}  // namespace

SignalPipe::SignalPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readFd_.reset(fds[0]);
    writeFd_.reset(fds[1]);
  }
}

SignalPipe::~SignalPipe() { uninstall(); }

void SignalPipe::install() {
  if (installed_ || !writeFd_) return;
  handlerPipe.store(writeFd_.get());
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : OnSignal;
    sigaction(kSignals[i], &action, &saved_[i]);
  }
  installed_ = true;
}

void SignalPipe::uninstall() {
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  int expected = writeFd_.get();
  handlerPipe.compare_exchange_strong(expected, -1);
  installed_ = false;
}

bool SignalPipe::takeWritten() {
  // The flag is the installed pipe's: no handler writes to another one.
  if (!installed_ || handlerPipe.load() != writeFd_.get() || !handlerWrote.load()) return false;
  return drain();
}

bool SignalPipe::drain() {
  bool resized = false;
  if (!readFd_) return false;
  // Cleared before the read: a byte written after it is read now or leaves
  // the flag set for the next call.
  if (handlerPipe.load() == writeFd_.get()) handlerWrote.store(false);
  unsigned char bytes[64];
  for (;;) {
    ssize_t n = read(readFd_.get(), bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGWINCH)
        resized = true;
      else if (termination_ == 0)
        termination_ = bytes[i];
    }
    if (static_cast<std::size_t>(n) < sizeof bytes) break;  // the pipe is empty
  }
  return resized;
}

}  // namespace quastro
