// SPDX-License-Identifier: BSD-2-Clause
// Bytes quastro-sim writes to the device as fast as the other side takes
// them, outside the model's pacing: the --burst of garbage at the first
// opening, and the lines of the short-line flood. Each writes what the device
// has room for and goes on when poll() reports room again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/seeded_random.h"

namespace quastro::sim::app {

// What went out of a flood, as it went: for the wire log.
using Written = std::function<void(std::string_view)>;

// Bytes without a line end: a device that floods the line.
class Burst {
 public:
  Burst(long long length, std::uint32_t seed) : left_(length), random_(seed) {}
  bool active() const { return active_; }
  // The first opening starts it; later ones find it used up.
  void start();
  // Writes what the device has room for, each piece that went out also to
  // `written`.
  void writeTo(int fd, const Written& written);
  // The device was closed or pulled: the rest is dropped.
  void stop();

 private:
  long long left_;
  long long length_ = 0;
  long long sent_ = 0;
  SeededRandom random_;
  bool started_ = false;
  bool active_ = false;
};

// The lines of a receiver flooding under --fault short-lines: the model
// decides when the flood starts (after the status query's echo) and when it
// ends (the device closed); its own lines, paced at its rate, are left out
// meanwhile. A line cut by a full device is finished first at the next
// write, so every line on the wire reads "a".
class ShortLineFlood {
 public:
  bool active() const { return active_; }
  // `last` is the last byte that went out before: after an "a" the flood
  // begins with the CR that ends its line.
  void start(char last);
  // The device was closed or pulled; a line on standard error tells how many
  // bytes went out.
  void stop();
  // Writes what the device has room for, each piece also to `written`.
  void writeTo(int fd, const Written& written);

 private:
  bool active_ = false;
  std::size_t offset_ = 0;  // where in the flood's line the next byte is
  long long sent_ = 0;
};

}  // namespace quastro::sim::app
