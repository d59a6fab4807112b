// SPDX-License-Identifier: BSD-2-Clause
#include "platform/sock_sample.h"

#include <sys/time.h>

#include <chrono>
#include <cstring>

namespace quastro {

namespace {

using std::chrono::microseconds;

// The layout chrony reads.
struct WireSample {
  struct timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

}  // namespace

std::string EncodeSockSample(const SockSample& sample) {
  // The empty braces zero pad, which nothing below assigns.
  WireSample wire{};
  // Rounding down, not toward zero, keeps the microseconds in 0 to 999999 before 1970 too: -1 us
  // becomes second -1 with 999999 us.
  const microseconds us = std::chrono::floor<microseconds>(sample.systemTime);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(us);
  wire.tv.tv_sec = static_cast<decltype(wire.tv.tv_sec)>(seconds.count());
  wire.tv.tv_usec = static_cast<decltype(wire.tv.tv_usec)>((us - seconds).count());
  wire.offset = sample.offset;
  wire.pulse = sample.pulse;
  wire.leap = sample.leap;
  wire.magic = sample.magic;
  return std::string(reinterpret_cast<const char*>(&wire), sizeof wire);
}

std::optional<SockSample> DecodeSockSample(std::string_view bytes) {
  WireSample wire{};
  // The size is compared before the copy, so memcpy reads exactly one structure. Copying also
  // spares `bytes` any need to be aligned as the structure is.
  if (bytes.size() != sizeof wire) return std::nullopt;
  std::memcpy(&wire, bytes.data(), sizeof wire);
  SockSample sample;
  sample.systemTime = std::chrono::seconds(wire.tv.tv_sec) + microseconds(wire.tv.tv_usec);
  sample.offset = wire.offset;
  sample.pulse = wire.pulse;
  sample.leap = wire.leap;
  sample.magic = wire.magic;
  return sample;
}

}  // namespace quastro
