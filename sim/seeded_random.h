// SPDX-License-Identifier: BSD-2-Clause
// The one random generator of the simulated receiver and of quastro-sim:
// xorshift32, so that a seed gives the same numbers on every platform and
// with every standard library, and a fault seen once can be seen again.
#pragma once

#include <cstdint>

namespace quastro::sim {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint32_t seed = 1) { reseed(seed); }

  // Starts the sequence of `seed` again; 0, which xorshift cannot use,
  // counts as 1.
  void reseed(std::uint32_t seed) { state_ = seed != 0 ? seed : 1; }

  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  // A byte of line garbage: any value but a line end (CR and LF come out
  // with their top bit set), so that garbage never ends a line.
  unsigned char garbageByte() {
    const auto v = static_cast<unsigned char>(next() >> 24);
    return v == '\r' || v == '\n' ? static_cast<unsigned char>(v | 0x80u) : v;
  }

 private:
  std::uint32_t state_ = 1;
};

}  // namespace quastro::sim
