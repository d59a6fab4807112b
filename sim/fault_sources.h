// SPDX-License-Identifier: BSD-2-Clause
// The faults of a receiver, and the ones among them that are sources of bytes
// of their own: endless garbage, endless NMEA sentences, and the short-line
// flood that a faulty unit answers its status query with. While one of them
// sends, the receiver is no command line: it echoes nothing and answers
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/serial_options.h"
#include "sim/receiver_time.h"
#include "sim/seeded_random.h"
#include "sim/serial_peer.h"

namespace quastro::sim {

class SerialWire;

enum class Fault {
  kNone,
  kSilent,       // sends nothing; still takes commands in
  kGarbageSpew,  // endless bytes without line ends, paced at its rate; understands nothing
  kNmeaSpew,     // endless complete NMEA sentences at about 4800 baud; understands nothing
  kLineNoise,    // drops or changes bytes of what it sends (seeded)
  kUnplugged,    // the device goes away (same as unplug() now)
  kShortLines,   // answers :SYST:STAT? with endless short lines "a\r" at its rate, until the
                 // port is closed; understands nothing meanwhile
};

// The line the short-line flood repeats.
inline constexpr std::string_view kFloodLine = "a\r";

class FaultSource {
 public:
  // The garbage's draws start from `seed`.
  explicit FaultSource(std::uint32_t seed) : seed_(seed), garbage_(seed) {}

  // The fault in force from `now` on: the spew it sends, if any, is ready
  // from then, its garbage starting again from the seed. A flood under way
  // must have been stopped first.
  void set(Fault fault, MonoTime now);
  Fault fault() const { return fault_; }

  // A source sends in the receiver's place.
  bool sending() const {
    return fault_ == Fault::kGarbageSpew || fault_ == Fault::kNmeaSpew || flood_;
  }
  // Queues the next piece of what it sends at `line`, for the wire to send
  // once all before it has gone. Only while sending().
  void refill(SerialWire& wire, const LineSettings& line,
              const std::function<RealTime(MonoTime)>& utcAt);

  // ---- the short-line flood ------------------------------------------------
  // Under kShortLines the status query starts the flood at `at`, after the
  // `ahead` bytes on their way already (the query's echo). False under any
  // other fault: the query is the receiver's to answer.
  bool startFlood(MonoTime at, std::size_t ahead);
  // The flood ends (the port closed, another fault): what of it is queued
  // goes, on the wire too once it has reached the computer.
  void stopFlood(SerialWire& wire);
  // `count` more bytes came off the wire.
  void landed(std::size_t count);
  // The flood has reached the computer, after all that was sent before it.
  bool flooding() const { return floodOnWire_; }

 private:
  std::uint32_t seed_;
  SeededRandom garbage_;
  Fault fault_ = Fault::kNone;
  MonoTime spewReady_{0};
  bool flood_ = false;           // kShortLines, since the status query
  std::size_t beforeFlood_ = 0;  // bytes still to land before the flood's first
  bool floodOnWire_ = false;     // the flood's first byte has landed
};

}  // namespace quastro::sim
