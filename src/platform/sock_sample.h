// SPDX-License-Identifier: BSD-2-Clause
// One sample for chrony's SOCK reference-clock driver, and the datagram that
// carries it. The datagram is the C structure chrony reads (struct timeval
// tv; double offset; int pulse; int leap; int _pad; int magic) in this
// machine's own layout and byte order: its layout belongs to the system, so
// it is written out here, below the seam, and nowhere above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quastro {

// The last field of every sample; chrony drops a datagram without it.
constexpr std::int32_t kSockSampleMagic = 0x534F434B;

// One sample as chrony's SOCK driver reads it.
struct SockSample {
  RealTime systemTime{0};  // microseconds are sent: the rest is dropped
  double offset = 0;       // true time less systemTime, in seconds
  int pulse = 0;
  int leap = 0;
  std::int32_t magic = kSockSampleMagic;
};

// The datagram of `sample`.
std::string EncodeSockSample(const SockSample& sample);
// The sample in a datagram; none for one of another size.
std::optional<SockSample> DecodeSockSample(std::string_view bytes);

}  // namespace quastro
