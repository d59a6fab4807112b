// SPDX-License-Identifier: BSD-2-Clause
// The serial line between the computer and the receiver, both ways, with the
// adapter at the computer's end: pacing, rates that do not match, a noisy or
// silent transmitter, pauses, and the adapter pulled out and plugged in.
//
// A character takes bitsPerCharacter()/baud seconds. What the computer sends
// is paced at the computer's setting and comes out of popIncoming() fully
// received, with the setting it was sent at. What the receiver queues goes
// out one byte after the other at the setting it was queued with, and lands
// in the computer's receive buffer once fully arrived. At another setting
// than the computer's, with the same rate and frame length, it lands as the
// computer's UART reads its bits (ReadAcross); otherwise as bytes 0x80 to
// 0xFF, never a line end, at about the rate ratio. Bytes queued "clear" land
// whatever the setting.
//
// The wire keeps no time of its own: the receiver model moves it along,
// transmitOne() and land() with instants that never go back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_options.h"
#include "sim/seeded_random.h"
#include "sim/serial_peer.h"

namespace quastro::sim {

// The time one character takes at `line` (never zero).
MonoTime CharacterTime(const LineSettings& line);

// A character as the far end's UART reads it.
struct CharacterRead {
  unsigned char value;  // its data bits
  bool framingError = false;
  bool parityError = false;
};

// The character `value` sent at `sent` and read at `read`, bit for bit,
// where both run at the same rate and their frames have the same length (8N1
// and 7O1 are both ten bits: a 7O1 character's parity bit reads as bit 7 at
// 8N1, and an 8N1 character's bit 7 as the parity bit at 7O1). At the same
// setting, the data bits of `value`. None where rates or frame lengths differ.
std::optional<CharacterRead> ReadAcross(unsigned char value, const LineSettings& sent,
                                        const LineSettings& read);

// Whether the line between a receiver at `receiver` and a computer at
// `computer` is modelled bit for bit (ReadAcross, both ways): at the same
// setting, and for a 7O1 receiver (a sibling's factory frame) read at 8N1 at
// its rate. Any other mismatch is modelled as garbage.
bool ReadBitForBit(const LineSettings& receiver, const LineSettings& computer);

// How the receiver's transmitter sends what is queued.
enum class Transmitter {
  kSound,  // every byte as queued
  kMute,   // nothing at all: queued bytes are dropped unsent
  kNoisy,  // drops or changes some bytes (seeded), except clear ones
};

class SerialWire {
 public:
  // A character from the computer, fully received by the receiver at `at`.
  struct Incoming {
    MonoTime at;
    unsigned char value;
    LineSettings sentWith;
  };

  // `computer` is the computer's setting until open() gives another;
  // `noiseRate` is the share of bytes a noisy transmitter spoils, its draws
  // starting from `noiseSeed`.
  SerialWire(const LineSettings& computer, double noiseRate, std::uint32_t noiseSeed);

  // ---- the computer's side -------------------------------------------------
  // The port opened with `line`: its receive buffer starts empty.
  void open(const LineSettings& line);
  // The port released: what waits in its buffer is gone, and nothing lands
  // until the next opening.
  void close();
  void setComputerLine(const LineSettings& line) { computer_ = line; }
  const LineSettings& computerLine() const { return computer_; }
  // The computer sends `bytes` from `now` on (after what it sent before),
  // paced at its setting. Nothing while the port is closed.
  void fromComputer(std::string_view bytes, MonoTime now);
  // Takes out up to `max` bytes of the computer's receive buffer; nothing
  // while the adapter is out at `t`.
  std::string take(MonoTime t, std::size_t max);
  // How many bytes wait in the computer's receive buffer at `t`.
  std::size_t waiting(MonoTime t) const;

  // ---- the receiver's side -------------------------------------------------
  // When the next character from the computer is fully received; kNever when
  // none is on its way.
  MonoTime nextIncoming() const { return in_.empty() ? kNever : in_.front().at; }
  Incoming popIncoming();
  // Queues `bytes` to be sent from `ready` on, at `line`.
  void queue(std::string_view bytes, MonoTime ready, const LineSettings& line, bool clear = false);
  // Queues `bytes` directly after the first line end queued, ready at `ready`;
  // false (and nothing queued) when no line end is queued.
  bool queueAfterLineEnd(std::string_view bytes, MonoTime ready, const LineSettings& line);
  bool nothingQueued() const { return out_.empty(); }
  // Bytes queued or on their way, not yet landed.
  std::size_t unlanded() const { return out_.size() + flight_.size(); }
  void dropQueued() { out_.clear(); }
  void dropInFlight() { flight_.clear(); }
  // Another transmitter from now on; its noise starts again from the seed.
  void setTransmitter(Transmitter transmitter);

  // ---- moving along --------------------------------------------------------
  // Sends the first queued byte if it starts before `limit` (at `limit`
  // too when `inclusive`). False when there is none to send.
  bool transmitOne(MonoTime limit, bool inclusive);
  // Lands what has fully arrived by `t` in the computer's receive buffer.
  // Returns how many bytes came off the wire, landed or lost.
  std::size_t land(MonoTime t);
  // When the next byte may come off the wire; kNever when none is queued or
  // on its way.
  MonoTime nextLanding() const;
  // The adapter pulled out in (from, to] lost what its buffer held.
  void forgetAtUnplugs(MonoTime from, MonoTime to);

  // ---- pauses and presence -------------------------------------------------
  // The receiver sends nothing and takes nothing in during [from, until).
  void pause(MonoTime from, MonoTime until) { pauses_.emplace_back(from, until); }
  bool paused(MonoTime t) const;
  void unplug(MonoTime at) { setPresence(at, false); }
  void replug(MonoTime at) { setPresence(at, true); }
  bool presentAt(MonoTime t) const;

 private:
  struct Outgoing {
    MonoTime ready;  // queued at
    unsigned char value;
    LineSettings line;  // the receiver's setting when it was queued
    bool clear;         // lands whatever the computer's setting
  };
  struct InFlight {
    MonoTime arrival;  // fully arrived at the computer
    unsigned char value;
    LineSettings line;
    bool clear;
  };

  MonoTime startOf(const Outgoing& byte) const;
  MonoTime afterPauses(MonoTime t) const;
  void pushToComputer(unsigned char value);
  void setPresence(MonoTime at, bool present);

  double noiseRate_;
  std::uint32_t noiseSeed_;
  SeededRandom noise_;
  Transmitter transmitter_ = Transmitter::kSound;

  // From the computer.
  bool open_ = false;
  LineSettings computer_;
  MonoTime computerFreeAt_{0};  // the computer's sending ends
  std::deque<Incoming> in_;

  // To the computer.
  std::deque<Outgoing> out_;
  std::deque<InFlight> flight_;
  MonoTime lineFreeAt_{0};  // the receiver's sending ends
  std::string toComputer_;  // landed, not yet taken
  double garbageCredit_ = 0;
  std::uint32_t garbageCount_ = 0;

  std::vector<std::pair<MonoTime, MonoTime>> pauses_;  // [from, until)
  std::vector<std::pair<MonoTime, bool>> presence_;    // present from that instant on
};

}  // namespace quastro::sim
