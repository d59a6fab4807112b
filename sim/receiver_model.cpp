// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_model.h"

#include <algorithm>

namespace quastro::sim {

namespace {

using namespace std::chrono_literals;

// A receiver set to no rate runs at 9600 baud.
LineSettings OwnLine(LineSettings line) {
  if (line.baud <= 0) line.baud = 9600;
  return line;
}

InstrumentSettings SettingsOf(const ReceiverConfig& config) {
  return {.line = OwnLine(config.line),
          .zoneHours = config.zoneHours,
          .zoneMinutes = config.zoneMinutes,
          .lifetimeCount = config.lifetimeCount,
          .leapSeconds = config.leapSeconds,
          .leapPending = config.leapPending,
          .identification = config.identification,
          .keepsZone = config.keepsZone,
          .dayZero = config.dayZero,
          .model = config.model,
          .state = config.state,
          .stateSeed = config.stateSeed,
          .rolloverPeriods = config.rolloverPeriods,
          .statusPageLines = config.statusPageLines};
}

}  // namespace

ReceiverConfig ConfigFor(ReceiverKind model) {
  ReceiverConfig config;
  config.model = model;
  config.line = FactsOf(model).factoryLine;
  config.identification = FactsOf(model).identification;
  return config;
}

ReceiverModel::ReceiverModel(ReceiverConfig config, std::function<RealTime(MonoTime)> utcAt)
    : utcAt_(std::move(utcAt)),
      wire_(OwnLine(config.line), config.noiseRate, config.noiseSeed),
      faults_(config.noiseSeed),
      instrument_(SettingsOf(config), *this) {
  applyFault(config.fault);
  // The receiver has been on for a while: the prompt it is waiting at went
  // out long before anyone opened the port, so nothing is queued.
}

// ---- the computer's side ---------------------------------------------------

void ReceiverModel::opened(const LineSettings& line, MonoTime t) {
  advance(t);
  wire_.open(line);
}

void ReceiverModel::closed(MonoTime t) {
  advance(t);
  wire_.close();
  faults_.stopFlood(wire_);  // the next opening finds the receiver at its prompt
}

void ReceiverModel::computerLineChanged(const LineSettings& line, MonoTime t) {
  advance(t);
  wire_.setComputerLine(line);
}

void ReceiverModel::fromComputer(std::string_view bytes, MonoTime t) {
  advance(t);
  wire_.fromComputer(bytes, now_);
}

std::string ReceiverModel::toComputer(MonoTime t, std::size_t max) {
  advance(t);
  return wire_.take(t, max);
}

std::size_t ReceiverModel::waiting(MonoTime t) {
  advance(t);
  return wire_.waiting(t);
}

MonoTime ReceiverModel::nextArrival(MonoTime t) {
  advance(t);
  // Each candidate is an instant at which something may reach the computer;
  // an early one only costs the caller a look that finds nothing.
  MonoTime next = wire_.nextLanding();
  const MonoTime character = CharacterTime(instrument_.line());
  for (MonoTime event : {wire_.nextIncoming(), instrument_.nextBoundary(), instrument_.heldUntil()})
    if (event != kNever) next = std::min(next, event + character);
  if (next != kNever && next <= t) next = t + 1ns;
  return next;
}

bool ReceiverModel::present(MonoTime t) { return wire_.presentAt(t); }

// ---- the time line ---------------------------------------------------------

// The events of the time line, earliest first: a character from the
// computer fully received, a second boundary, a held time code due. The wire
// sends what was queued up to each event before it is handled.
void ReceiverModel::advance(MonoTime t) {
  if (t < now_) t = now_;
  instrument_.beginState(t);
  wire_.forgetAtUnplugs(now_, t);
  for (;;) {
    const MonoTime event =
        std::min({wire_.nextIncoming(), instrument_.nextBoundary(), instrument_.heldUntil()});
    if (event > t) break;
    transmitUntil(event, false);
    now_ = event;
    if (wire_.nextIncoming() == event) {
      const SerialWire::Incoming in = wire_.popIncoming();
      if (wire_.presentAt(in.at) && !wire_.paused(in.at))
        instrument_.take(in.value, in.sentWith, in.at);
    } else if (instrument_.nextBoundary() == event) {
      const bool quiet =
          faults_.sending() || faults_.fault() == Fault::kSilent || wire_.paused(event);
      instrument_.secondBoundary(event, quiet);
    } else {
      instrument_.releaseTimeCode(event);
    }
  }
  transmitUntil(t, true);
  now_ = t;
  faults_.landed(wire_.land(t));
}

void ReceiverModel::transmitUntil(MonoTime limit, bool inclusive) {
  do {
    if (wire_.nothingQueued() && faults_.sending())
      faults_.refill(wire_, instrument_.line(), utcAt_);
  } while (wire_.transmitOne(limit, inclusive));
}

// ---- the instrument's output -----------------------------------------------

void ReceiverModel::send(std::string_view bytes, const LineSettings& line, MonoTime at) {
  wire_.queue(bytes, at, line);
}

bool ReceiverModel::sendAfterLineEnd(std::string_view bytes, const LineSettings& line,
                                     MonoTime at) {
  return wire_.queueAfterLineEnd(bytes, at, line);
}

bool ReceiverModel::faultAnswersStatus(MonoTime at) {
  // What is on its way (the query's echo) arrives before the flood.
  if (!faults_.startFlood(at, wire_.unlanded())) return false;
  instrument_.dropHeldTimeCode();
  return true;
}

// ---- faults ----------------------------------------------------------------

void ReceiverModel::setFault(Fault fault) { applyFault(fault); }

void ReceiverModel::setFault(Fault fault, MonoTime at) {
  advance(at);
  applyFault(fault);
}

void ReceiverModel::applyFault(Fault fault) {
  if (fault == Fault::kUnplugged) {
    wire_.unplug(now_);  // the device's presence, not a way of sending
    return;
  }
  const bool wasSending = faults_.sending();
  faults_.stopFlood(wire_);
  faults_.set(fault, now_);
  wire_.setTransmitter(fault == Fault::kSilent      ? Transmitter::kMute
                       : fault == Fault::kLineNoise ? Transmitter::kNoisy
                                                    : Transmitter::kSound);
  if (faults_.sending() || wasSending || fault == Fault::kSilent) {
    wire_.dropQueued();  // what was queued is never sent
    instrument_.dropHeldTimeCode();
  }
}

}  // namespace quastro::sim
