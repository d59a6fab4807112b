// SPDX-License-Identifier: BSD-2-Clause
// The latency timer of a USB serial adapter, against a fake sysfs tree and a
// fake /dev in the test's own directory: which file belongs to a device (a
// by-id link followed), the timer brought to 1 ms and put back, and the line
// that says how to fix a timer that may not be changed. Nothing of the real
// /sys or /dev is touched.
#include "platform/real/latency_timer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quastro {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

struct FakeTree : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char name[] = "/tmp/quastro-latency-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directories(dir / "dev/serial/by-id");
    fs::create_directories(dir / "sys/bus/usb-serial/devices/ttyUSB0");
    fs::create_directories(dir / "sys/class/tty/ttyUSB1/device");
    fs::create_directories(dir / "sys/class/tty/ttyS0");
    for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyS0"}) std::ofstream(dir / "dev" / node);
    fs::create_symlink("../../ttyUSB0", dir / "dev/serial/by-id/usb-Adapter_A1-if00-port0");
    std::ofstream(dir / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer") << "16\n";
    std::ofstream(dir / "sys/class/tty/ttyUSB1/device/latency_timer") << "1\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string sys() const { return (dir / "sys").string(); }
  std::string dev(const char* name) const { return (dir / "dev" / name).string(); }
};

TEST_F(FakeTree, TheFileOfEachDevice) {
  struct Case {
    const char* device;
    std::string file;  // below sys/, "" for none
  };
  const Case cases[] = {
      {"ttyUSB0", "bus/usb-serial/devices/ttyUSB0/latency_timer"},
      {"serial/by-id/usb-Adapter_A1-if00-port0", "bus/usb-serial/devices/ttyUSB0/latency_timer"},
      {"ttyUSB1", "class/tty/ttyUSB1/device/latency_timer"},
      {"ttyS0", ""},
      {"ttyUSB7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(LatencyTimerFile(dev(c.device), sys()), c.file.empty() ? "" : sys() + "/" + c.file);
  }
  // A pseudo-terminal has none.
  EXPECT_EQ(LatencyTimerFile("/dev/pts/0", sys()), "");
}

TEST_F(FakeTree, LoweredWhileHeldAndPutBack) {
  const fs::path file = dir / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
  LatencyTimer timer;
  EXPECT_EQ(timer.lower(-1, dev("serial/by-id/usb-Adapter_A1-if00-port0"), sys()), "");
  EXPECT_EQ(Read(file), "1");
  timer.restore(-1);
  EXPECT_EQ(Read(file), "16");
  // A timer at 1 ms already is left as it is, and so is a port without one.
  LatencyTimer other;
  EXPECT_EQ(other.lower(-1, dev("ttyUSB1"), sys()), "");
  EXPECT_EQ(other.lower(-1, dev("ttyS0"), sys()), "");
  other.restore(-1);
  EXPECT_EQ(Read(dir / "sys/class/tty/ttyUSB1/device/latency_timer"), "1");
}

TEST_F(FakeTree, ATimerThatMayNotBeChangedIsSaidOnceWithTheFix) {
  // A file that cannot be written, even by root: a directory in its place
  // for the class path, the bus path absent.
  fs::create_directories(dir / "sys/class/tty/ttyUSB2/device/latency_timer");
  std::ofstream(dir / "dev/ttyUSB2");
  LatencyTimer timer;
  const std::string note = timer.lower(-1, dev("ttyUSB2"), sys());
  EXPECT_NE(note.find(dev("ttyUSB2") + ": the adapter holds received bytes for up to 16 ms"),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("udev rule"), std::string::npos) << note;
  timer.restore(-1);
}

}  // namespace
}  // namespace quastro
