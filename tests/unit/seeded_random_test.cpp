// SPDX-License-Identifier: BSD-2-Clause
// The simulated receiver's random generator: the garbage and the noise that
// tests and quastro-sim runs are written against come from it, so its
// numbers for a seed must never change.
#include "sim/seeded_random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quastro::sim {
namespace {

TEST(SeededRandom, KnownNumbersForASeedAndZeroCountsAsOne) {
  // xorshift32 (13, 17, 5) from 1, worked out apart from this code.
  constexpr std::uint32_t kFromOne[] = {270369u, 67634689u, 2647435461u, 307599695u};
  for (std::uint32_t seed : {0u, 1u}) {
    SeededRandom random(seed);
    for (std::uint32_t want : kFromOne) EXPECT_EQ(random.next(), want) << "seed " << seed;
  }
  SeededRandom random(42);
  const std::uint32_t first = random.next();
  random.next();
  random.reseed(42);
  EXPECT_EQ(random.next(), first);
}

TEST(SeededRandom, GarbageHoldsNoLineEnd) {
  SeededRandom random(7);
  int high = 0;
  for (int i = 0; i < 100000; ++i) {
    const unsigned char b = random.garbageByte();
    ASSERT_NE(b, '\r');
    ASSERT_NE(b, '\n');
    high += b >= 0x80;
  }
  EXPECT_GT(high, 45000);  // the top byte of each draw: about half with the top bit set
  EXPECT_LT(high, 55000);
}

}  // namespace
}  // namespace quastro::sim
