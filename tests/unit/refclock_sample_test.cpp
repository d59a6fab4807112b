// SPDX-License-Identifier: BSD-2-Clause
// The sample datagram of chrony's SOCK driver and the synchronization row of
// the receiver's status page, which says whether samples may be sent.
#include <gtest/gtest.h>

#include <cstring>

#include "link/status_page.h"
#include "time/refclock.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Each case goes through the encoder, is picked apart byte by byte at fixed offsets, then goes
// through the decoder, so a layout error made the same way in both directions still shows.
TEST(SockSample, TheDatagramChronyReads) {
  struct Case {
    RealTime system;
    std::int64_t utcSeconds;
    std::int64_t tvSec, tvUsec;
    double offset;
  };
  // The offset is the UTC second minus the system time after its cut: 1798718400 - 1798718399.95
  // gives +0.050, so a system clock that is behind has a positive offset. In the last case 1999 ns
  // is cut to 1 us, giving -1e-6 and not -1.999e-6; the 1e-9 tolerance below tells the two apart.
  const Case cases[] = {
      {1798718400s + 50ms, 1798718400, 1798718400, 50000, -0.050},
      {1798718399s + 950ms + 123ns, 1798718400, 1798718399, 950000, 0.050},
      // Cut to whole microseconds; the offset is counted from the time sent.
      {1798718400s + 1999ns, 1798718400, 1798718400, 1, -1e-6},
  };
  for (const Case& c : cases) {
    const SockSample sample =
        SampleOf(c.system, std::chrono::sys_seconds{std::chrono::seconds{c.utcSeconds}});
    const std::string bytes = EncodeSockSample(sample);
    // struct timeval tv; double offset; int pulse, leap, _pad, magic.
    ASSERT_EQ(bytes.size(), 2 * sizeof(long) + sizeof(double) + 4 * sizeof(int));
    long tv[2];
    double offset;
    int ints[4];
    // The size check above is an ASSERT because these copies read at fixed offsets and would run
    // past a shorter string.
    std::memcpy(tv, bytes.data(), sizeof tv);
    std::memcpy(&offset, bytes.data() + sizeof tv, sizeof offset);
    std::memcpy(ints, bytes.data() + sizeof tv + sizeof offset, sizeof ints);
    EXPECT_EQ(tv[0], c.tvSec);
    EXPECT_EQ(tv[1], c.tvUsec);
    EXPECT_NEAR(offset, c.offset, 1e-9);
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(ints[3], 0x534F434B);
    const std::optional<SockSample> back = DecodeSockSample(bytes);
    ASSERT_TRUE(back.has_value());
    // The nanoseconds are gone after encoding, so the time is compared with its floor; the offset
    // must come back exactly, without a tolerance.
    EXPECT_EQ(back->systemTime, std::chrono::floor<std::chrono::microseconds>(c.system));
    EXPECT_EQ(back->offset, offset);
  }
  EXPECT_FALSE(DecodeSockSample("short").has_value());
}

TEST(StatusPage, TheSynchronizationRowSaysWhetherTheOutputsAreValid) {
  struct Case {
    const char* row;
    // No value means the page has no synchronization row; false means the row is there but names
    // no valid state, or no state at all.
    std::optional<bool> valid;
    const char* state;
  };
  // Reduced accuracy still counts as valid, while "Valid" in the acquisition row must not.
  const Case cases[] = {
      {"SYNCHRONIZATION ............................ [ Outputs Valid/Reduced Accuracy ]", true,
       "Outputs Valid/Reduced Accuracy"},
      {"SYNCHRONIZATION ............................................. [ Outputs Valid ]", true,
       "Outputs Valid"},
      {"SYNCHRONIZATION ........................................... [ Outputs Invalid ]", false,
       "Outputs Invalid"},
      {"SYNCHRONIZATION .................................................. [ Power-up ]", false,
       "Power-up"},
      {"SYNCHRONIZATION ................................................... [ Holdover ]", false,
       "Holdover"},
      {"SYNCHRONIZATION ......................................................", false, ""},
      {"ACQUISITION ................................................ [ GPS 1PPS Valid ]",
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The row under test stands between two others, so it has to be found by its label and not by
    // its position.
    const StatusRows page = {"------------------------------- Receiver Status ---------------",
                             c.row,
                             "SmartClock Mode ___________________________   Reference Outputs"};
    EXPECT_EQ(OutputsValid(page), c.valid);
    EXPECT_EQ(SynchronizationState(page), c.state);
  }
}

}  // namespace
}  // namespace quastro
