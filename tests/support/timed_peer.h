// SPDX-License-Identifier: BSD-2-Clause
// A serial peer that runs a test's changes before each call it passes on:
// the receiver changes at the instant the test gives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/serial_peer.h"

namespace quastro::sim {

// Passes everything on to the model; `at(t)` runs first, so that a test can
// change the receiver at a given instant.
class TimedPeer : public SerialPeer {
 public:
  TimedPeer(SerialPeer& inner, std::function<void(MonoTime)> at)
      : inner_(inner), at_(std::move(at)) {}
  void opened(const LineSettings& l, MonoTime t) override { at_(t), inner_.opened(l, t); }
  void closed(MonoTime t) override { at_(t), inner_.closed(t); }
  void fromComputer(std::string_view b, MonoTime t) override { at_(t), inner_.fromComputer(b, t); }
  std::string toComputer(MonoTime t, std::size_t max) override {
    at_(t);
    return inner_.toComputer(t, max);
  }
  std::size_t waiting(MonoTime t) override { return at_(t), inner_.waiting(t); }
  MonoTime nextArrival(MonoTime t) override { return at_(t), inner_.nextArrival(t); }
  bool present(MonoTime t) override { return at_(t), inner_.present(t); }

 private:
  SerialPeer& inner_;
  std::function<void(MonoTime)> at_;
};

}  // namespace quastro::sim
