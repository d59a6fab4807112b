// SPDX-License-Identifier: BSD-2-Clause
#include "sim/fault_sources.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/serial_wire.h"

namespace quastro::sim {

namespace {

using namespace std::chrono_literals;

// Bytes of garbage queued at a time by the garbage spew.
constexpr int kGarbageChunk = 64;
// Lines of the short-line flood queued at a time.
constexpr int kFloodChunk = 32;
// The NMEA spew paces its bytes as a GPS talking at 4800 baud, 8N1.
constexpr MonoTime kNmeaByteTime = 1'000'000'000ns * 10 / 4800;

std::string NmeaSentence(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(c));
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace

void FaultSource::set(Fault fault, MonoTime now) {
  fault_ = fault;
  spewReady_ = now;
  garbage_.reseed(seed_);
}

void FaultSource::refill(SerialWire& wire, const LineSettings& line,
                         const std::function<RealTime(MonoTime)>& utcAt) {
  if (flood_) {
    for (int i = 0; i < kFloodChunk; ++i) wire.queue(kFloodLine, spewReady_, line);
    return;
  }
  if (fault_ == Fault::kGarbageSpew) {
    for (int i = 0; i < kGarbageChunk; ++i) {
      const auto v = static_cast<char>(garbage_.garbageByte());
      wire.queue(std::string_view(&v, 1), spewReady_, line);
    }
    return;
  }
  // NMEA: a position fix and a recommended minimum sentence per second of
  // the receiver's clock, paced as at 4800 baud; complete lines that reach
  // the computer whatever its rate.
  const CivilTime t = CivilFromSeconds(FloorSeconds(utcAt(spewReady_)));
  char clock[16], date[16];
  std::snprintf(clock, sizeof clock, "%02d%02d%02d.00", t.hour, t.minute, t.second);
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.day, t.month, t.year % 100);
  const std::string text = NmeaSentence(std::string("GPGGA,") + clock +
                                        ",3722.5046,N,12205.5803,W,1,06,1.0,43.5,M,-25.6,M,,") +
                           NmeaSentence(std::string("GPRMC,") + clock +
                                        ",A,3722.5046,N,12205.5803,W,0.0,0.0," + date + ",,,A");
  for (char c : text) {
    wire.queue(std::string_view(&c, 1), spewReady_, line, true);
    spewReady_ += kNmeaByteTime;
  }
}

bool FaultSource::startFlood(MonoTime at, std::size_t ahead) {
  if (fault_ != Fault::kShortLines) return false;
  flood_ = true;
  beforeFlood_ = ahead;
  floodOnWire_ = false;
  spewReady_ = at;
  return true;
}

void FaultSource::stopFlood(SerialWire& wire) {
  if (!flood_) return;
  // Only flood lines are queued; on the wire too once it has reached the
  // computer.
  wire.dropQueued();
  if (floodOnWire_) wire.dropInFlight();
  flood_ = floodOnWire_ = false;
  beforeFlood_ = 0;
}

void FaultSource::landed(std::size_t count) {
  const std::size_t ahead = std::min(count, beforeFlood_);
  beforeFlood_ -= ahead;
  if (count > ahead && flood_) floodOnWire_ = true;
}

}  // namespace quastro::sim
