// SPDX-License-Identifier: BSD-2-Clause
// The far end of a serial line, as the simulated platform sees it: whatever
// is plugged into the simulated COM port (the receiver model, or a scripted
// byte source). Time is the simulated platform's monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/serial_options.h"

namespace quastro::sim {

using MonoTime = std::chrono::nanoseconds;
constexpr MonoTime kNever = MonoTime::max();

class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // The computer opened the port with `line` at `t`. Its receive buffer
  // starts empty: nothing that arrived before `t` is delivered.
  virtual void opened(const LineSettings& line, MonoTime t) = 0;
  // The computer released the port at `t`.
  virtual void closed(MonoTime /*t*/) {}
  // The computer sent `bytes`, the first starting at `t`, paced at its rate.
  virtual void fromComputer(std::string_view bytes, MonoTime t) = 0;
  // Takes out up to `max` bytes that have fully reached the computer by `t`.
  virtual std::string toComputer(MonoTime t, std::size_t max) = 0;
  // How many bytes have reached the computer by `t` and wait to be read.
  virtual std::size_t waiting(MonoTime t) = 0;
  // When the next byte not yet waiting will have reached the computer;
  // kNever when nothing is on its way. Must be later than `t`.
  virtual MonoTime nextArrival(MonoTime t) = 0;
  // False once the device has gone away (an adapter unplugged).
  virtual bool present(MonoTime /*t*/) { return true; }
};

}  // namespace quastro::sim
