// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quastro {

void Keyboard::remember() {
  remembered_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original_) == 0;
}

void Keyboard::start(bool utf8) {
  decoder_ = KeyDecoder(utf8);
  ended_ = true;
  if (!remembered_) remember();
  // The keyboard's settings are made from the present ones, which curses
  // may have changed for its drawing; the remembered ones come back at the
  // end.
  termios t;
  if (!remembered_ || tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= ISIG;
  // CR and LF as typed (both are Enter); Ctrl-S and Ctrl-Q are keys, not
  // flow control.
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Ctrl-\ would end the program with SIGQUIT, past its orderly exit and
  // leaving the terminal as the program had set it: it is a key instead.
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
  saved_ = true;
  ended_ = false;
}

void Keyboard::restore() {
  if (!saved_) return;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &original_);
  saved_ = false;
  ended_ = true;
}

void Keyboard::readInput(std::chrono::nanoseconds now) {
  if (ended_) return;
  char bytes[256];
  ssize_t n;
  do {
    n = read(STDIN_FILENO, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    hangUp();  // end of input, or the terminal hung up
  }
}

void Keyboard::discard(std::chrono::nanoseconds now) {
  decoder_.end();  // what is held is final: an unfinished sequence goes too
  while (!decoder_.take(now).empty()) {
  }
}

void Keyboard::readIfWaiting(std::chrono::nanoseconds now) {
  if (ended_) return;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  if (p.revents & POLLIN)
    readInput(now);
  else if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
    hangUp();
}

}  // namespace quastro
