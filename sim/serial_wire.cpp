// SPDX-License-Identifier: BSD-2-Clause
#include "sim/serial_wire.h"

#include <algorithm>

namespace quastro::sim {

namespace {

// The computer's receive buffer (the kernel's tty buffer): bytes that arrive
// while it is full are lost, as in an overrun.
constexpr std::size_t kComputerBufferBytes = 4096;

}  // namespace

// The floor of one nanosecond matters because land() divides by this time: a zero for the
// computer's setting would make the garbage credit infinite and its loop endless.
MonoTime CharacterTime(const LineSettings& line) {
  long long nanos = line.characterNanos();
  return MonoTime(nanos > 0 ? nanos : 1);
}

namespace {

// The parity bit that `line` sends after `data`.
bool ParityBit(unsigned data, const LineSettings& line) {
  // Odd parity makes the ones of data and parity bit together odd: 0x41 has two ones, so 'O' sends
  // 1 and 'E' sends 0.
  const bool oddOnes = __builtin_popcount(data) % 2 == 1;
  switch (line.parity) {
    case 'O': return !oddOnes;
    case 'E': return oddOnes;
    case 'M': return true;
    default: return false;  // 'S'
  }
}

bool IsFrame(const LineSettings& line, int dataBits, char parity, int stopBits) {
  return line.dataBits == dataBits && line.parity == parity && line.stopBits == stopBits;
}

}  // namespace

// The arguments cannot be swapped: a 7O1 receiver facing an 8N1 computer qualifies, the reverse
// does not. Pairs accepted here must have equal rates and frame lengths, since land() uses the
// result of ReadAcross() without testing it.
bool ReadBitForBit(const LineSettings& receiver, const LineSettings& computer) {
  return receiver == computer || (receiver.baud == computer.baud && IsFrame(receiver, 7, 'O', 1) &&
                                  IsFrame(computer, 8, 'N', 1));
}

std::optional<CharacterRead> ReadAcross(unsigned char value, const LineSettings& sent,
                                        const LineSettings& read) {
  const unsigned readMask = (1u << read.dataBits) - 1;
  if (sent == read) return CharacterRead{static_cast<unsigned char>(value & readMask)};
  if (sent.baud != read.baud || sent.bitsPerCharacter() != read.bitsPerCharacter())
    return std::nullopt;
  // The frame after its start bit, first bit lowest: data, parity, stop bits.
  const unsigned sentData = value & ((1u << sent.dataBits) - 1);
  // For example, 0x41 sent at 7O1 has parity 1 at bit 7 and its stop bit at bit 8, together 0x1C1.
  // Read at 8N1, that gives 0xC1 with a valid stop bit.
  unsigned bits = sentData;
  int length = sent.dataBits;
  if (sent.parity != 'N') bits |= unsigned{ParityBit(sentData, sent)} << length++;
  for (int i = 0; i < sent.stopBits; ++i) bits |= 1u << length++;
  // The same bits in the reader's frame.
  CharacterRead got{static_cast<unsigned char>(bits & readMask)};
  int at = read.dataBits;
  // The other way round, 0x41 sent at 8N1 is 0x141: a 7O1 reader gets 0x41 but finds bit 7 at 0
  // where odd parity wants 1, a parity error.
  if (read.parity != 'N') {
    got.parityError = ((bits >> at) & 1u) != unsigned{ParityBit(got.value, read)};
    ++at;
  }
  for (int i = 0; i < read.stopBits; ++i, ++at)
    if (((bits >> at) & 1u) == 0) got.framingError = true;
  return got;
}

SerialWire::SerialWire(const LineSettings& computer, double noiseRate, std::uint32_t noiseSeed)
    : noiseRate_(noiseRate), noiseSeed_(noiseSeed), noise_(noiseSeed), computer_(computer) {}

// ---- the computer's side ---------------------------------------------------

void SerialWire::open(const LineSettings& line) {
  // land() judges by the open state and setting at the time of its call, so bytes that arrived
  // before the opening must be landed first. Bytes queued or in flight are kept.
  open_ = true;
  computer_ = line;
  toComputer_.clear();
  garbageCredit_ = 0;
}

void SerialWire::close() {
  open_ = false;
  toComputer_.clear();
}

void SerialWire::fromComputer(std::string_view bytes, MonoTime now) {
  if (!open_) return;
  const MonoTime character = CharacterTime(computer_);
  // With a character time of 10, two bytes sent at 0 are received at 10 and 20; a third sent at 15
  // starts at 20 and is received at 30.
  MonoTime at = std::max(now, computerFreeAt_);
  for (char c : bytes) {
    at += character;
    in_.push_back({at, static_cast<unsigned char>(c), computer_});
  }
  computerFreeAt_ = at;
}

std::string SerialWire::take(MonoTime t, std::size_t max) {
  if (!presentAt(t)) return "";
  std::size_t n = std::min(max, toComputer_.size());
  std::string out = toComputer_.substr(0, n);
  toComputer_.erase(0, n);
  return out;
}

std::size_t SerialWire::waiting(MonoTime t) const { return presentAt(t) ? toComputer_.size() : 0; }

// ---- the receiver's side ---------------------------------------------------

SerialWire::Incoming SerialWire::popIncoming() {
  // The queue must not be empty: check nextIncoming() against kNever first.
  Incoming in = in_.front();
  in_.pop_front();
  return in;
}

void SerialWire::queue(std::string_view bytes, MonoTime ready, const LineSettings& line,
                       bool clear) {
  for (char c : bytes) out_.push_back({ready, static_cast<unsigned char>(c), line, clear});
}

bool SerialWire::queueAfterLineEnd(std::string_view bytes, MonoTime ready,
                                   const LineSettings& line) {
  auto lineEnd =
      std::find_if(out_.begin(), out_.end(), [](const Outgoing& b) { return b.value == '\n'; });
  if (lineEnd == out_.end()) return false;
  std::vector<Outgoing> inserted;
  for (char c : bytes) inserted.push_back({ready, static_cast<unsigned char>(c), line, false});
  // Only the front of the queue is considered for sending, so the bytes behind these wait for them
  // even if they were ready earlier.
  out_.insert(lineEnd + 1, inserted.begin(), inserted.end());
  return true;
}

void SerialWire::setTransmitter(Transmitter transmitter) {
  transmitter_ = transmitter;
  noise_.reseed(noiseSeed_);
}

// ---- moving along ----------------------------------------------------------

MonoTime SerialWire::startOf(const Outgoing& byte) const {
  return afterPauses(std::max(byte.ready, lineFreeAt_));
}

bool SerialWire::transmitOne(MonoTime limit, bool inclusive) {
  if (out_.empty()) return false;
  const MonoTime start = startOf(out_.front());
  if (inclusive ? start > limit : start >= limit) return false;
  Outgoing byte = out_.front();
  out_.pop_front();
  // A muted byte counts as sent but takes up no line time.
  if (transmitter_ == Transmitter::kMute) return true;
  const MonoTime arrival = start + CharacterTime(byte.line);
  // The line is taken up before the noise is drawn, so a lost byte still leaves its gap. No byte
  // starts before lineFreeAt_, which keeps flight_ in order of arrival and lets land() look at its
  // front alone.
  lineFreeAt_ = arrival;
  if (transmitter_ == Transmitter::kNoisy && !byte.clear) {
    // A draw below the rate spoils the byte: half of those are lost, the
    // others arrive as another value.
    const double draw = noise_.next() / 4294967296.0;
    if (draw < noiseRate_) {
      if (noise_.next() & 1u) return true;
      // The mask lies between 1 and 255, so the value is sure to change.
      byte.value = static_cast<unsigned char>(byte.value ^ (1u + noise_.next() % 255u));
    }
  }
  flight_.push_back({arrival, byte.value, byte.line, byte.clear});
  return true;
}

std::size_t SerialWire::land(MonoTime t) {
  std::size_t landed = 0;
  while (!flight_.empty() && flight_.front().arrival <= t) {
    InFlight byte = flight_.front();
    flight_.pop_front();
    ++landed;
    if (!open_ || !presentAt(byte.arrival)) continue;
    if (byte.clear) {
      pushToComputer(byte.value);
      continue;
    }
    if (ReadBitForBit(byte.line, computer_)) {
      // The computer keeps what its UART read, errors or not.
      pushToComputer(ReadAcross(byte.value, byte.line, computer_)->value);
      continue;
    }
    // At another rate or frame the computer's UART sees frames of its own
    // length while the line moves: about one per its character time.
    garbageCredit_ += static_cast<double>(CharacterTime(byte.line).count()) /
                      static_cast<double>(CharacterTime(computer_).count());
    // The fraction left is carried over: at a ratio of 2.5 the first byte yields two and leaves
    // 0.5, the second yields three.
    while (garbageCredit_ >= 1.0) {
      garbageCredit_ -= 1.0;
      ++garbageCount_;
      pushToComputer(
          static_cast<unsigned char>(0x80u | ((byte.value * 37u + garbageCount_ * 11u) & 0x7Fu)));
    }
  }
  return landed;
}

MonoTime SerialWire::nextLanding() const {
  MonoTime next = kNever;
  if (!flight_.empty()) next = flight_.front().arrival;
  if (!out_.empty())
    next = std::min(next, startOf(out_.front()) + CharacterTime(out_.front().line));
  return next;
}

void SerialWire::pushToComputer(unsigned char value) {
  if (toComputer_.size() < kComputerBufferBytes) toComputer_ += static_cast<char>(value);
}

void SerialWire::forgetAtUnplugs(MonoTime from, MonoTime to) {
  // The interval leaves out `from`, so that calls over adjoining intervals count an unplug at
  // their common instant once.
  for (const auto& [at, present] : presence_)
    if (!present && at > from && at <= to) toComputer_.clear();
}

// ---- pauses and presence ---------------------------------------------------

bool SerialWire::paused(MonoTime t) const {
  for (const auto& [from, until] : pauses_)
    if (t >= from && t < until) return true;
  return false;
}

MonoTime SerialWire::afterPauses(MonoTime t) const {
  // Pauses may overlap and stand in any order, so the search repeats until a pass moves nothing:
  // with [10,20) stored before [5,12), 6 becomes 12 in the first pass and 20 in the second.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [from, until] : pauses_)
      if (t >= from && t < until) {
        t = until;
        moved = true;
      }
  }
  return t;
}

bool SerialWire::presentAt(MonoTime t) const {
  bool present = true;
  for (const auto& [at, p] : presence_)
    if (at <= t) present = p;
  return present;
}

void SerialWire::setPresence(MonoTime at, bool present) {
  presence_.emplace_back(at, present);
  // presentAt() takes the last entry at or before its instant, so the list must be sorted; the
  // stable sort lets the later call win between two at the same instant.
  std::stable_sort(presence_.begin(), presence_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace quastro::sim
