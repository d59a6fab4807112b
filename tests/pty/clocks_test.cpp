// SPDX-License-Identifier: BSD-2-Clause
// The hardware clock's decision from the adjtime file, on temporary files:
// its third line LOCAL leaves the clock alone; otherwise the clock device is
// tried, and here no path given for it is a clock (nothing there, or a plain
// file), so no clock is ever set.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/real/clocks.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;

struct HardwareClock : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char name[] = "/tmp/quastro-clock-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void put(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
};

TEST(Adjtime, LocalOnTheThirdLineMeansTheClockKeepsLocalTime) {
  struct Case {
    const char* content;
    bool local;
  };
  const Case cases[] = {
      {"0.000000 1700000000 0.000000\n1700000000\nLOCAL\n", true},
      {"0.0 0 0.0\n0\nLOCAL", true},
      {"0.0 0 0.0\r\n0\r\nLOCAL\r\n", true},
      {"0.0 0 0.0\n0\n  LOCAL \t\n", true},
      {"0.0 0 0.0\n0\nUTC\n", false},
      {"0.0 0 0.0\n0\n", false},
      {"0.0 0 0.0\n0\n\n", false},
      {"", false},
      {"LOCAL\n", false},
      {"0.0 0 0.0\nLOCAL\n", false},
      {"0.0 0 0.0\n0\nlocal\n", false},
      {"0.0 0 0.0\n0\nLOCALTIME\n", false},
      {"0.0 0 0.0\n0\nUTC\nLOCAL\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AdjtimeSaysLocal(c.content), c.local) << c.content;
}

TEST_F(HardwareClock, IsLeftAloneWhenAdjtimeSaysLocalAndTriedOnlyOnACharacterDevice) {
  // The whole decision with both paths in the temporary directory: no clock
  // device exists there, so where it is tried the result tells why it
  // failed, and where it is not the clock was left alone.
  struct Decision {
    const char* name;
    std::function<void(HardwareClock&)> make;
    HardwareClockResult result;
  };
  const Decision decisions[] = {
      {"LOCAL", [](HardwareClock& f) { f.put("adjtime", "0.0 0 0.0\n0\nLOCAL\n"); }, {{}, true}},
      {"UTC", [](HardwareClock& f) { f.put("adjtime", "0.0 0 0.0\n0\nUTC\n"); }, {ErrnoError(ENOENT), false}},
      {"no adjtime", [](HardwareClock&) {}, {ErrnoError(ENOENT), false}},
      {"a FIFO for adjtime",
       [](HardwareClock& f) { ASSERT_EQ(mkfifo(f.path("adjtime").c_str(), 0644), 0); },
       {ErrnoError(ENOENT), false}},
      // A file that is not a character device is not taken for the clock.
      {"UTC, a plain file for the clock",
       [](HardwareClock& f) {
         f.put("adjtime", "0.0 0 0.0\n0\nUTC\n");
         f.put("rtc", "");
       },
       {ErrnoError(ENOTTY), false}},
  };
  for (const Decision& d : decisions) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    d.make(*this);
    HardwareClockResult got = CopyToHardwareClock(path("adjtime"), path("rtc"));
    EXPECT_EQ(got.error.number, d.result.error.number) << d.name;
    EXPECT_EQ(got.keepsLocalTime, d.result.keepsLocalTime) << d.name;
  }
}

}  // namespace
}  // namespace quastro
