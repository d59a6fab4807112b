// SPDX-License-Identifier: BSD-2-Clause
// The keyboard: standard input read byte by byte and decoded into key texts.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>

#include "platform/key_decoder.h"

namespace quastro {

class Keyboard {
 public:
  Keyboard() = default;
  ~Keyboard() { restore(); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Notes the terminal's settings as the user had them, to be given back at
  // the end; called before curses changes them.
  void remember();
  // Takes standard input when it is a terminal: keys arrive one at a time,
  // unechoed, with CR and LF as they are typed; Ctrl-C and Ctrl-Z still
  // raise their signals (Ctrl-\ does not). Without a terminal there is no
  // keyboard.
  void start(bool utf8);
  // Gives standard input its settings back. Safe to call more than once.
  void restore();
  // True while standard input is in the keyboard's settings.
  bool started() const { return saved_; }

  KeyDecoder& decoder() { return decoder_; }
  // The descriptor to poll, -1 when no key can come.
  int pollFd() const { return ended_ ? -1 : 0; }
  // True when no key can ever come.
  bool ended() const { return ended_; }
  // Reads what standard input holds (it was reported readable) into the
  // decoder, the bytes stamped with `now`.
  void readInput(std::chrono::nanoseconds now);
  // Looks without waiting whether standard input holds bytes, and reads them.
  void readIfWaiting(std::chrono::nanoseconds now);
  // Drops every key read so far, an unfinished sequence too: keys that
  // came while the program could not show what they would do.
  void discard(std::chrono::nanoseconds now);
  // Standard input hung up or failed: what the decoder holds is final.
  void hangUp() {
    ended_ = true;
    decoder_.end();
  }

 private:
  bool ended_ = true;
  bool remembered_ = false;
  bool saved_ = false;
  termios original_{};
  KeyDecoder decoder_;
};

}  // namespace quastro
