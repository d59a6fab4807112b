// SPDX-License-Identifier: BSD-2-Clause
// The serial line of the real platform on pseudo-terminals that each test
// creates for itself: the test holds the master side, quastro opens the
// slave as COM1.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/failures.h"
#include "platform/real/real_platform.h"
#include "platform/real/serial_posix.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

// How long a test waits for bytes to cross the pseudo-terminal.
constexpr int kCrossingLimitMs = 2000;

std::chrono::nanoseconds CpuTime() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

struct PtyFixture : ::testing::Test {
  int master = -1;
  std::string slave;
  RealPlatform platform{{}};
  LineSettings line;  // 9600 8N1

  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
  }
  void TearDown() override {
    platform.serialClose();
    if (master >= 0) close(master);
  }

  void toComputer(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the computer sent, `count` bytes of it.
  std::string fromComputer(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, kCrossingLimitMs) <= 0) break;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Waits (on the platform) until `count` bytes are waiting. A wait ends at
  // once while some are: then a millisecond passes before the next look.
  void awaitWaiting(std::size_t count) {
    MonoTime giveUp = platform.now() + std::chrono::milliseconds(kCrossingLimitMs);
    while (platform.serialWaiting() < count && platform.now() < giveUp) {
      platform.waitForActivity(platform.now() + 10ms, kWakeOnSerial);
      if (platform.serialWaiting() > 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(platform.serialWaiting(), count);
  }
};

TEST_F(PtyFixture, BytesGoBothWaysAndTheArrivalIsTimed) {
  line.baud = 19200;
  line.stopBits = 2;
  SerialOpenResult opened = platform.serialOpen(1, slave, line);
  ASSERT_EQ(opened.failure, 0) << opened.detail;
  EXPECT_EQ(opened.device, slave);
  EXPECT_TRUE(platform.serialIsOpen());
  EXPECT_EQ(platform.serialSettings(), line);

  EXPECT_EQ(platform.serialWrite("*idn?\r\n"), 0);
  EXPECT_EQ(fromComputer(7), "*idn?\r\n");

  MonoTime before = platform.now();
  // The bytes come while the wait blocks, so that it is their arrival that
  // ends it.
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    toComputer("scpi > ");
  });
  std::optional<SerialArrival> arrival = platform.waitForActivity(before + 5s, kWakeOnSerial);
  MonoTime after = platform.now();
  sender.join();
  EXPECT_LT(after - before, 1s);
  ASSERT_TRUE(arrival);
  EXPECT_FALSE(arrival->alreadyWaiting);
  EXPECT_GE(arrival->at.mono, before);
  EXPECT_LE(arrival->at.mono, after);
  EXPECT_GT(arrival->at.real, 0ns);

  awaitWaiting(7);
  // Data already waiting ends the next wait at once, stamped at its start.
  arrival = platform.waitForActivity(kForever, kWakeOnSerial);
  ASSERT_TRUE(arrival);
  EXPECT_TRUE(arrival->alreadyWaiting);

  std::string got;
  EXPECT_EQ(platform.serialRead(4, got), 0);
  EXPECT_EQ(got, "scpi");
  EXPECT_EQ(platform.serialWaiting(), 3u);
  EXPECT_EQ(platform.serialRead(100, got), 0);
  EXPECT_EQ(got, "scpi > ");
  EXPECT_EQ(platform.serialWaiting(), 0u);
}

TEST_F(PtyFixture, ALongWriteGoesOutWholeThroughAFullQueue) {
  // The fastest rate: the close in TearDown waits out the wire time of what
  // was written (0.2 s here).
  line.baud = 4'000'000;
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  std::string big(80'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = fromComputer(big.size()); });
  int result = platform.serialWrite(big);
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, big);
}

// Every standard speed has its termios code both ways, the one the C
// library gives for the number itself, and a pseudo-terminal takes it.
TEST_F(PtyFixture, EveryStandardSpeedIsALineSpeed) {
  for (const StandardSpeed& s : kStandardSpeeds) {
    speed_t code = B0;
    ASSERT_TRUE(SpeedCode(s.baud, code)) << s.baud;
    EXPECT_EQ(SpeedBaud(code), s.baud);
    termios t{};
    ASSERT_EQ(cfsetspeed(&t, static_cast<speed_t>(s.baud)), 0) << s.baud;
    EXPECT_EQ(cfgetospeed(&t), code) << s.baud;
    line.baud = s.baud;
    EXPECT_EQ(platform.serialOpen(1, slave, line).failure, 0) << s.baud;
    EXPECT_EQ(platform.serialSettings().baud, s.baud);
  }
  speed_t code = B0;
  for (long baud : {0L, 12345L, 9601L, -9600L}) EXPECT_FALSE(SpeedCode(baud, code)) << baud;
  EXPECT_EQ(SpeedBaud(static_cast<speed_t>(-1)), 0);
}

TEST_F(PtyFixture, AHeldPortIsBusyForASecondOpenerUntilReleased) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  RealPlatform other{{}};
  SerialOpenResult second = other.serialOpen(1, slave, line);
  EXPECT_EQ(second.failure, failure::kDeviceUnavailable);
  EXPECT_EQ(second.reason, OpenFailure::kBusy);
  EXPECT_EQ(second.device, slave);
  EXPECT_FALSE(second.detail.empty());
  EXPECT_FALSE(other.serialIsOpen());

  platform.serialClose();
  EXPECT_FALSE(platform.serialIsOpen());
  EXPECT_EQ(other.serialOpen(1, slave, line).failure, 0);
}

TEST_F(PtyFixture, PortsThatCannotBeOpenedSayWhy) {
  struct Case {
    const char* device;
    long baud;
    int failure;
    OpenFailure reason;
  };
  const Case cases[] = {
      {"/nonexistent/ttyUSB9", 9600, failure::kDeviceUnavailable, OpenFailure::kNoSuchDevice},
      {"/dev/null", 9600, failure::kDeviceUnavailable, OpenFailure::kNotATerminal},
      {nullptr, 12345, failure::kBadFileName, OpenFailure::kBadSettings},  // the test's pty
  };
  for (const Case& c : cases) {
    LineSettings settings;
    settings.baud = c.baud;
    SerialOpenResult result = platform.serialOpen(2, c.device ? c.device : slave, settings);
    EXPECT_EQ(result.failure, c.failure) << result.device;
    EXPECT_EQ(result.reason, c.reason) << result.device;
    EXPECT_EQ(result.device, c.device ? c.device : slave);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_FALSE(platform.serialIsOpen());
  }
  // Unless something names another device, COM2 is the machine's second
  // serial port.
  EXPECT_EQ(platform.defaultSerialDevice(2), "/dev/ttyS1");
}

TEST_F(PtyFixture, NothingIsDoneOnAPortThatIsNotOpen) {
  std::string got;
  EXPECT_EQ(platform.serialWrite("x"), failure::kBadFileMode);
  EXPECT_EQ(platform.serialRead(1, got), failure::kBadFileMode);
  EXPECT_EQ(platform.serialWaiting(), 0u);
  platform.serialClose();  // harmless
}

TEST_F(PtyFixture, TheWaitingCountStopsAtTheReceiveBuffer) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  toComputer(std::string(3500, 'z'));
  awaitWaiting(3000);
}

TEST_F(PtyFixture, EachOpeningStartsWithNothingReceived) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  toComputer("stale");
  awaitWaiting(5);
  platform.serialClose();
  toComputer("older");  // sent while the port is closed
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  EXPECT_EQ(platform.serialWaiting(), 0u);
  toComputer("fresh");
  awaitWaiting(5);
  std::string got;
  EXPECT_EQ(platform.serialRead(5, got), 0);
  EXPECT_EQ(got, "fresh");
}

TEST_F(PtyFixture, AHungUpLineIsNotPolledAgainAndFailsItsReads) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).failure, 0);
  close(master);
  master = -1;
  MonoTime start = platform.now();
  auto cpuBefore = CpuTime();
  platform.waitForActivity(start + 200ms, kWakeOnSerial);
  MonoTime waited = platform.now() - start;
  auto cpu = CpuTime() - cpuBefore;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 400ms);
  EXPECT_LT(cpu, 50ms) << "the wait spun";

  std::string got;
  EXPECT_EQ(platform.serialWaiting(), 0u);
  EXPECT_EQ(platform.serialRead(10, got), failure::kDeviceIoError);
  EXPECT_EQ(platform.serialWrite("x"), failure::kDeviceIoError);
  EXPECT_TRUE(platform.serialIsOpen());  // until the program closes it
  platform.serialClose();
  EXPECT_FALSE(platform.serialIsOpen());
}

}  // namespace
}  // namespace quastro

namespace quastro {
namespace {

// A pulled adapter plugged in again: the device at the same path comes back,
// tried at most once a second, and serves the new device.
TEST(SerialDeviceReplug, LostDeviceIsOpenedAgainAtItsPath) {
  auto openPty = [](std::string& slave) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(m, 0);
    grantpt(m);
    unlockpt(m);
    slave = ptsname(m);
    return m;
  };
  char dir[] = "/tmp/quastro-replug.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/gps";
  std::string first, second;
  int m1 = openPty(first);
  ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);

  SerialDevice device;
  ASSERT_EQ(device.open(link, LineSettings{}).failure, 0);
  close(m1);  // pulled out
  std::string out;
  EXPECT_NE(device.read(10, out), 0);
  ASSERT_TRUE(device.lost());
  // Nothing may hold the dead device: a USB adapter plugged in again gets
  // its old name (/dev/ttyUSB0) only when the old one is no longer open.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // (shown as "/dev/pts/N (deleted)" once the terminal is gone)
    EXPECT_FALSE(std::filesystem::read_symlink(entry.path(), error).string().starts_with(first))
        << "the dead device is still open";
  }
  const std::chrono::nanoseconds t0 = std::chrono::seconds(100);
  EXPECT_FALSE(device.reopenIfLost(t0)) << "nothing at the path yet";
  EXPECT_TRUE(device.isOpen()) << "the channel stays open while the device is gone";

  int m2 = openPty(second);  // plugged in again
  unlink(link.c_str());
  ASSERT_EQ(symlink(second.c_str(), link.c_str()), 0);
  EXPECT_FALSE(device.reopenIfLost(t0 + std::chrono::milliseconds(500))) << "too soon";
  EXPECT_TRUE(device.reopenIfLost(t0 + SerialDevice::kReopenInterval));
  EXPECT_FALSE(device.lost());
  ASSERT_EQ(write(m2, "ok", 2), 2);
  for (int i = 0; i < 200 && device.waiting() < 2; ++i) usleep(1000);
  out.clear();
  EXPECT_EQ(device.read(2, out), 0);
  EXPECT_EQ(out, "ok");

  device.close();
  close(m2);
  unlink(link.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace quastro
