// SPDX-License-Identifier: BSD-2-Clause
// Turns the bytes a terminal sends for key presses into the program's key
// texts: one character for an ordinary key, two (NUL and the key's code) for
// a function or cursor key.
//
// The decoder is pure: it is fed bytes together with the instant they were
// read and asked for keys at a given instant, so the Esc time-out is exact
// and testable to the millisecond. A lone Esc byte is a key only once no
// further byte has followed it for kEscapeTimeout; a byte that follows sooner
// makes it the start of an escape sequence. Sequences it does not know are
// dropped whole, never delivered as Esc and loose characters.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quastro {

// Codes of the extended keys (the second character of their key text).
namespace keycode {
constexpr int kCtrlSpace = 3;
constexpr int kBackTab = 15;
constexpr int kF1 = 59;  // F1 to F10 are 59 to 68
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kPageUp = 73;
constexpr int kLeft = 75;
constexpr int kCentre = 76;  // keypad 5
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kPageDown = 81;
constexpr int kInsert = 82;
constexpr int kDelete = 83;
constexpr int kF11 = 133;
constexpr int kF12 = 134;
}  // namespace keycode

class KeyDecoder {
 public:
  using Instant = std::chrono::nanoseconds;

  // How long a lone Esc waits for the rest of a sequence. Terminals send a
  // sequence in one write, so its bytes arrive well within this; a person
  // cannot type Esc and a second key this fast.
  static constexpr std::chrono::milliseconds kEscapeTimeout{25};
  // The longest escape sequence held while waiting for its end; anything
  // longer is garbage and is dropped.
  static constexpr std::size_t kMaxSequence = 32;

  // `utf8`: the terminal sends UTF-8 (bytes from 128 up form characters that
  // are translated to code page 437); otherwise such bytes are keys as they
  // stand.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  // Teaches the decoder a terminal's own sequence for a key (from its
  // terminfo entry). Taken only when it starts with Esc and has a second
  // byte; a learnt sequence wins over the built-in ones.
  void addSequence(std::string bytes, std::string key);

  // Bytes as read from the terminal at instant `at`.
  void feed(std::string_view bytes, Instant at);
  // No byte will follow (the input ended): what is held is final now, so a
  // lone Esc becomes a key at once.
  void end();
  // Takes the next complete key at `now`; "" when there is none.
  std::string take(Instant now);
  // True when take(now) would give a key.
  bool ready(Instant now);
  // While an unfinished sequence is held: the instant at which it stops
  // waiting for more (then a lone Esc becomes the Esc key).
  std::optional<Instant> pendingUntil() const;

 private:
  struct Match {
    enum Kind { kKey, kDrop, kIncomplete };
    Match(Kind k, std::size_t n = 0, std::string text = {})
        : kind(k), length(n), key(std::move(text)) {}
    Kind kind;
    std::size_t length;
    std::string key;
  };
  Match matchAt(std::string_view bytes) const;
  Match matchEscape(std::string_view bytes) const;
  Match matchLearnt(std::string_view bytes, bool& prefixOfLearnt) const;
  Match matchUtf8(std::string_view bytes) const;
  void decode();
  void expire(Instant now);

  bool utf8_;
  std::vector<std::pair<std::string, std::string>> learnt_;
  std::string held_;  // bytes not yet decoded: an unfinished sequence
  Instant lastByte_{0};
  std::deque<std::string> keys_;
};

}  // namespace quastro
