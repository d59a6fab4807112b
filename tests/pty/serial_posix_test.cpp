// SPDX-License-Identifier: BSD-2-Clause
// The serial line of the real platform on pseudo-terminals that each test
// creates for itself: the test holds the master side, quastro opens the
// slave as COM1.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/real/real_platform.h"
#include "platform/real/serial_posix.h"
#include "platform/real/unique_fd.h"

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
  ASSERT_EQ(opened.error.kind, ErrorKind::kNone) << opened.detail;
  EXPECT_EQ(opened.device, slave);
  EXPECT_TRUE(platform.serialIsOpen());
  EXPECT_EQ(platform.serialSettings(), line);

  EXPECT_EQ(platform.serialWrite("*idn?\r\n").kind, ErrorKind::kNone);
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
  EXPECT_EQ(platform.serialRead(4, got).kind, ErrorKind::kNone);
  EXPECT_EQ(got, "scpi");
  EXPECT_EQ(platform.serialWaiting(), 3u);
  EXPECT_EQ(platform.serialRead(100, got).kind, ErrorKind::kNone);
  EXPECT_EQ(got, "scpi > ");
  EXPECT_EQ(platform.serialWaiting(), 0u);
}

TEST_F(PtyFixture, ALongWriteGoesOutWholeThroughAFullQueue) {
  // The fastest rate: the close in TearDown waits out the wire time of what
  // was written (0.2 s here).
  line.baud = 4'000'000;
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  std::string big(80'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = fromComputer(big.size()); });
  const PlatformError result = platform.serialWrite(big);
  reader.join();
  EXPECT_FALSE(result.failed()) << result.text;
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
    EXPECT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone) << s.baud;
    EXPECT_EQ(platform.serialSettings().baud, s.baud);
  }
  speed_t code = B0;
  for (long baud : {0L, 12345L, 9601L, -9600L}) EXPECT_FALSE(SpeedCode(baud, code)) << baud;
  EXPECT_EQ(SpeedBaud(static_cast<speed_t>(-1)), 0);
}

TEST_F(PtyFixture, PortsThatCannotBeOpenedSayWhy) {
  struct Case {
    const char* device;
    long baud;
    ErrorKind kind;
    OpenFailure reason;
  };
  const Case cases[] = {
      {"/nonexistent/ttyUSB9", 9600, ErrorKind::kNotFound, OpenFailure::kNoSuchDevice},
      {"/dev/null", 9600, ErrorKind::kOther, OpenFailure::kNotATerminal},
      {nullptr, 12345, ErrorKind::kBadSettings, OpenFailure::kBadSettings},  // the test's pty
  };
  for (const Case& c : cases) {
    LineSettings settings;
    settings.baud = c.baud;
    SerialOpenResult result = platform.serialOpen(2, c.device ? c.device : slave, settings);
    EXPECT_EQ(result.error.kind, c.kind) << result.device;
    EXPECT_EQ(result.reason, c.reason) << result.device;
    EXPECT_EQ(result.device, c.device ? c.device : slave);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_FALSE(platform.serialIsOpen());
  }
  // Unless something names another device, COM2 is the machine's second
  // serial port.
  EXPECT_EQ(platform.defaultSerialDevice(2), "/dev/ttyS1");
}

TEST_F(PtyFixture, EachOpeningStartsWithNothingReceived) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  toComputer("stale");
  awaitWaiting(5);
  platform.serialClose();
  toComputer("older");  // sent while the port is closed
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  EXPECT_EQ(platform.serialWaiting(), 0u);
  toComputer("fresh");
  awaitWaiting(5);
  std::string got;
  EXPECT_EQ(platform.serialRead(5, got).kind, ErrorKind::kNone);
  EXPECT_EQ(got, "fresh");
}

TEST_F(PtyFixture, AHungUpLineIsNotPolledAgainAndFailsItsReads) {
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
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
  EXPECT_EQ(platform.serialRead(10, got).kind, ErrorKind::kDeviceLost);
  EXPECT_EQ(platform.serialWrite("x").kind, ErrorKind::kDeviceLost);
  EXPECT_TRUE(platform.serialIsOpen());  // until the program closes it
  platform.serialClose();
  EXPECT_FALSE(platform.serialIsOpen());
}

// ---- what an opening leaves alone -------------------------------------------

namespace fs = std::filesystem;

// A folder of the test's own, removed at its end.
struct Scratch {
  fs::path dir;
  Scratch() {
    char name[] = "/tmp/quastro-guard-XXXXXX";
    if (mkdtemp(name)) dir = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string put(const std::string& name, const std::string& content) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << content;
    return path(name);
  }
};

// A lock file's content as most programs write it: ten digits, padded.
std::string PaddedPid(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}
std::string BinaryPid(int pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

// The pid of a process that has ended: a child, reaped at once.
pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(PtyFixture, APortThatALiveProcessHasLockedIsLeftToIt) {
  Scratch locks;
  ASSERT_FALSE(locks.dir.empty());
  PortGuards guards;
  guards.lockFolders = {locks.path("var"), locks.path("run")};
  const std::string link = locks.path("gps");
  ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
  // The lock is named after the device itself, whatever link leads to it,
  // with its folder below /dev: LCK..pts_N.
  const std::string name = "LCK..pts_" + fs::canonical(slave).filename().string();
  const long self = getpid();
  struct Case {
    const char* what;
    const char* folder;  // nullptr: no lock file at all
    std::string file;
    std::string content;
    long holder;  // 0: the port opens
    bool throughLink = false;
  };
  const Case cases[] = {
      {"no lock file", nullptr, "", "", 0},
      {"ten ASCII digits", "var", name, PaddedPid(self), self},
      {"ASCII digits, through a link", "var", name, PaddedPid(self), self, true},
      {"a binary int", "run", name, BinaryPid(static_cast<int>(self)), self},
      {"unpadded, the parent process", "run", name, std::to_string(getppid()), getppid()},
      {"an ended process: stale", "var", name, PaddedPid(EndedPid()), 0},
      {"an ended process, binary", "run", name, BinaryPid(EndedPid()), 0},
      {"no pid in it", "var", name, "hello\n", 0},
      {"an empty file", "var", name, "", 0},
      {"pid 0", "var", name, PaddedPid(0), 0},
      {"a negative pid", "var", name, PaddedPid(-1), 0},
      {"a negative binary pid", "var", name, BinaryPid(-1), 0},
      {"too large for a pid", "var", name, "99999999999\n", 0},
      {"another device's lock", "var", "LCK..ttyS9", PaddedPid(self), 0},
      // The device's file name alone is another device's lock (/dev/N).
      {"the file name without its folder", "var", "LCK.." + fs::canonical(slave).filename().string(),
       PaddedPid(self), 0},
  };
  for (const Case& c : cases) {
    for (const char* folder : {"var", "run"}) {
      fs::remove_all(locks.dir / folder);
      fs::create_directories(locks.dir / folder);
    }
    if (c.folder) locks.put(std::string(c.folder) + "/" + c.file, c.content);
    PosixSerialPort device(guards);
    SerialOpenResult result = device.open(c.throughLink ? link : slave, line);
    if (c.holder == 0) {
      EXPECT_EQ(result.error.kind, ErrorKind::kNone) << c.what << ": " << result.detail;
      EXPECT_TRUE(device.isOpen()) << c.what;
    } else {
      EXPECT_TRUE(result.error.failed()) << c.what;
      EXPECT_EQ(result.reason, OpenFailure::kLocked) << c.what;
      EXPECT_EQ(result.detail, std::to_string(c.holder)) << c.what;
      EXPECT_FALSE(device.isOpen()) << c.what;
    }
    device.close();
    // A stale lock is ignored, never removed.
    if (c.folder) {
      EXPECT_TRUE(fs::exists(locks.dir / c.folder / c.file)) << c.what;
    }
  }
}

// Lock files are named as the system's other serial programs name them, so
// that two devices with the same last name (/dev/pts/1, /dev/1) never share
// a lock.
TEST(LockFiles, AreNamedAfterThePathBelowDev) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/ttyUSB0", "LCK..ttyUSB0"},
      {"/dev/ttyS0", "LCK..ttyS0"},
      {"/dev/pts/1", "LCK..pts_1"},
      {"/dev/1", "LCK..1"},
      {"/dev/usb/tts/0", "LCK..usb_tts_0"},
      {"/tmp/gps/ttyX", "LCK..ttyX"},  // outside /dev: the file name
      {"/dev/", ""},
      {"", ""},
  };
  for (const auto& [device, name] : cases) EXPECT_EQ(LockFileName(device), name) << device;
}

TEST(Consoles, TheSourcesNameTheActiveConsoles) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  const char* kProcConsoles =
      "ttyS0                -W- (EC p a)    4:64\n"
      "tty0                 -WU (E  p  )    4:7\n"
      "netcon0              -W- (E     )    x:1\n";
  const std::vector<std::string> kBoth = {"/dev/tty0",  "/dev/tty2", "/dev/ttyS0", "/dev/ttyS0",
                                          "/dev/tty0",  "/dev/tty2", "/dev/netcon0"};
  struct Case {
    const char* what;
    const char* active;        // nullptr: no such file
    const char* procConsoles;  // nullptr: no such file
    const char* list;          // nullptr: no list; "": a list that is not there
    std::vector<std::string> paths;
    std::vector<dev_t> numbers;
  };
  const Case cases[] = {
      {"both sources, tty0 standing for the active terminal", "tty0 ttyS0\n", kProcConsoles,
       nullptr, kBoth, {makedev(4, 64), makedev(4, 7)}},
      {"a list replaces both", "tty0 ttyS0\n", kProcConsoles, "ttyS1\n/tmp/gps\n\n  pts!3  \n",
       {"/dev/ttyS1", "/tmp/gps", "/dev/pts/3"}, {}},
      {"a list that is not there replaces nothing", "tty0 ttyS0\n", kProcConsoles, "", kBoth,
       {makedev(4, 64), makedev(4, 7)}},
      {"only the active names", "ttyUSB0\n", nullptr, nullptr, {"/dev/ttyUSB0"}, {}},
      {"no sources at all", nullptr, nullptr, nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(s.dir);
    fs::create_directories(s.dir);
    PortGuards guards;
    guards.vtActive = s.put("tty0/active", "tty2\n");
    guards.consoleActive = c.active ? s.put("active", c.active) : s.path("active");
    guards.procConsoles = c.procConsoles ? s.put("consoles", c.procConsoles) : s.path("consoles");
    if (c.list) guards.consoleList = *c.list ? s.put("list", c.list) : s.path("list");
    const ConsoleSet set = SystemConsoles(guards);
    EXPECT_EQ(set.paths, c.paths) << c.what;
    EXPECT_EQ(set.numbers, c.numbers) << c.what;
  }
}

TEST_F(PtyFixture, TheConsoleIsKnownByItsNameLinksFollowedOrByItsDeviceNumber) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  const std::string link = s.path("gps");
  ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(slave.c_str(), &st), 0);
  UniqueFd otherMaster(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(otherMaster);
  ASSERT_EQ(grantpt(otherMaster.get()), 0);
  ASSERT_EQ(unlockpt(otherMaster.get()), 0);
  const std::string other = ptsname(otherMaster.get());
  struct Case {
    const char* what;
    ConsoleSet consoles;
    std::string device;
    bool console;
  };
  std::vector<Case> cases = {
      {"named by its path", {{other, slave}, {}}, slave, true},
      {"opened through a link", {{slave}, {}}, link, true},
      {"named by a link", {{link}, {}}, slave, true},
      {"by its device number", {{}, {st.st_rdev}}, link, true},
      {"other devices", {{other, "/dev/null", "/nonexistent"}, {makedev(4, 64)}}, slave, false},
      {"a device that is not there", {{slave}, {st.st_rdev}}, s.path("none"), false},
      {"no consoles", {}, slave, false},
  };
  // Another node of the same device (only stat() looks at it).
  const std::string node = s.path("node");
  if (mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) == 0)
    cases.push_back({"named by another node of it", {{node}, {}}, slave, true});
  for (const Case& c : cases) EXPECT_EQ(IsSystemConsole(c.device, c.consoles), c.console) << c.what;
}

TEST_F(PtyFixture, ATerminalInTheTestConsolesListIsNeverOpened) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  const std::string list = s.put("consoles", "ttyS0\n" + slave + "\n");
  UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(inotify_add_watch(watch.get(), slave.c_str(), IN_OPEN), 0);
  auto opened = [&] {
    alignas(inotify_event) char events[4096];
    return read(watch.get(), events, sizeof events) > 0;
  };

  setenv(kTestConsolesVariable, list.c_str(), 1);
  SerialOpenResult result = platform.serialOpen(1, slave, line);
  unsetenv(kTestConsolesVariable);
  EXPECT_TRUE(result.error.failed());
  EXPECT_EQ(result.reason, OpenFailure::kSystemConsole);
  EXPECT_EQ(result.device, slave);
  EXPECT_FALSE(platform.serialIsOpen());
  EXPECT_FALSE(opened()) << "the console was opened";

  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  EXPECT_TRUE(opened()) << "the watch sees no opening";
}

TEST_F(PtyFixture, APortHeldExclusivelyIsBusyEvenForTheSuperuserAndGivenBackAtClose) {
  UniqueFd holder(open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder);
  auto exclusive = [&] {
    int flag = -1;
    EXPECT_EQ(ioctl(holder.get(), TIOCGEXCL, &flag), 0);
    return flag;
  };
  ASSERT_EQ(ioctl(holder.get(), TIOCEXCL), 0);  // another program's exclusive use
  SerialOpenResult result = platform.serialOpen(1, slave, line);
  EXPECT_TRUE(result.error.failed());
  EXPECT_EQ(result.reason, OpenFailure::kBusy);
  EXPECT_FALSE(platform.serialIsOpen());
  ASSERT_EQ(ioctl(holder.get(), TIOCNXCL), 0);

  // An opening that fails leaves no exclusive use behind.
  LineSettings refused;
  refused.baud = 12345;
  EXPECT_EQ(platform.serialOpen(1, slave, refused).reason, OpenFailure::kBadSettings);
  EXPECT_EQ(exclusive(), 0);

  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  EXPECT_EQ(exclusive(), 1);
  platform.serialClose();
  // The far end and our own descriptor keep the terminal: only the close
  // itself can end the exclusive use.
  EXPECT_EQ(exclusive(), 0);
  RealPlatform later{{}};
  EXPECT_EQ(later.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
}

// Another process that holds `device` open, as a program that had the port
// would: with its exclusive use (TIOCEXCL) or with a lock (flock). It goes
// with the test (killed, reaped) at the latest; it dies with the test's
// process too. It closes the test's master side (`master`), which it would
// otherwise share and so be taken for the device's far end.
class Holder {
 public:
  enum class How { kExclusive, kLock };
  Holder(const std::string& device, int master, How how) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(master);
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool held = fd >= 0 && (how == How::kExclusive ? ioctl(fd, TIOCEXCL) == 0
                                                           : flock(fd, LOCK_EX | LOCK_NB) == 0);
      if (held && write(ready[1], "h", 1) == 1)
        for (;;) pause();
      _exit(1);
    }
    close(ready[1]);
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    held_ = pid_ > 0 && poll(&p, 1, kCrossingLimitMs) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~Holder() { kill9(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // As `kill -9` ends it: nothing of the process gives the port back.
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// What an opening by a user without privileges gets, in a child process of
// that user: its OpenFailure as the exit status (255 when the child failed).
int OpenAsAnotherUser(const std::string& device, const LineSettings& line) {
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(255);
    PosixSerialPort port;
    _exit(static_cast<int>(port.open(device, line).reason));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST_F(PtyFixture, APortOfALiveHolderIsRefusedWithItsPidAndAFlagLeftByAKilledOneIsCleared) {
  // A live holder, each way it may hold the port: refused, with its pid.
  for (Holder::How how : {Holder::How::kExclusive, Holder::How::kLock}) {
    Holder holder(slave, master, how);
    ASSERT_TRUE(holder.held());
    SerialOpenResult result = platform.serialOpen(1, slave, line);
    EXPECT_EQ(result.reason, OpenFailure::kBusy) << static_cast<int>(how);
    EXPECT_EQ(result.detail, std::to_string(holder.pid())) << static_cast<int>(how);
    EXPECT_FALSE(platform.serialIsOpen());
  }

  // Killed with -9, the holder leaves its exclusive use on the
  // pseudo-terminal, whose other end the test still has open.
  Holder killed(slave, master, Holder::How::kExclusive);
  ASSERT_TRUE(killed.held());
  killed.kill9();
  if (geteuid() != 0) {
    // Without privileges the kernel refuses the opening itself: the flag
    // cannot be told from a holder out of sight, nor cleared.
    EXPECT_EQ(platform.serialOpen(1, slave, line).reason, OpenFailure::kExclusiveLeft);
    GTEST_SKIP() << "clearing a flag left behind needs root";
  }
  // A user without privileges is refused and told that only root may clear
  // it (the device given to that user, so that only the flag stands in the
  // way).
  ASSERT_EQ(chown(slave.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(OpenAsAnotherUser(slave, line), static_cast<int>(OpenFailure::kExclusiveLeft));

  // Root takes the port and says that it cleared the flag.
  SerialOpenResult taken = platform.serialOpen(1, slave, line);
  ASSERT_EQ(taken.error.kind, ErrorKind::kNone) << static_cast<int>(taken.reason) << " " << taken.detail;
  EXPECT_EQ(taken.note, kStaleExclusiveCleared);
  platform.serialClose();
  // Given back at the close, the port opens again with nothing to clear,
  // and for the other user too.
  SerialOpenResult again = platform.serialOpen(1, slave, line);
  EXPECT_EQ(again.error.kind, ErrorKind::kNone);
  EXPECT_EQ(again.note, "");
  platform.serialClose();
  EXPECT_EQ(OpenAsAnotherUser(slave, line), static_cast<int>(OpenFailure::kNone));
}

// The lines of a wire log file: time, direction, text.
struct LoggedLine {
  double seconds;
  char direction;
  std::string text;
};
std::vector<LoggedLine> ReadWireLog(const std::string& path) {
  std::vector<LoggedLine> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    LoggedLine l{};
    const std::size_t a = line.find(' ');
    if (a == std::string::npos || a + 3 > line.size() || line[a + 2] != ' ') {
      ADD_FAILURE() << "not a wire log line: " << line;
      continue;
    }
    l.seconds = std::stod(line.substr(0, a));
    l.direction = line[a + 1];
    l.text = line.substr(a + 3);
    lines.push_back(l);
  }
  return lines;
}

TEST_F(PtyFixture, TheWireLogShowsBothDirectionsLineByLine) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  EXPECT_EQ(platform.startWireLog(s.path("no/such/folder/wire.log")).number, ENOENT);
  const std::string log = s.path("wire.log");
  ASSERT_FALSE(platform.startWireLog(log).failed());
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const double start = std::chrono::duration<double>(platform.now()).count();
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  ASSERT_EQ(platform.serialWrite(":ptim:tcod:cont 0\r\n").kind, ErrorKind::kNone);
  EXPECT_EQ(fromComputer(19), ":ptim:tcod:cont 0\r\n");
  toComputer(":ptim:tcod:cont 0\r\nscpi > ");
  awaitWaiting(26);
  std::string got;
  ASSERT_EQ(platform.serialRead(26, got).kind, ErrorKind::kNone);
  ASSERT_EQ(platform.serialWrite("\x1a").kind, ErrorKind::kNone);
  EXPECT_EQ(fromComputer(1), "\x1a");
  platform.serialClose();  // the unfinished line goes out with the close
  const double end = std::chrono::duration<double>(platform.now()).count();

  const std::vector<LoggedLine> lines = ReadWireLog(log);
  const std::vector<std::pair<char, std::string>> want = {
      {'>', ":ptim:tcod:cont 0\\r\\n"},
      {'<', ":ptim:tcod:cont 0\\r\\n"},
      {'<', "scpi > "},
      {'>', "\\x1a"},
  };
  ASSERT_EQ(lines.size(), want.size());
  double previous = start - 1e-6;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].direction, want[i].first) << i;
    EXPECT_EQ(lines[i].text, want[i].second) << i;
    EXPECT_GE(lines[i].seconds, previous) << i;
    EXPECT_LE(lines[i].seconds, end + 1e-6) << i;
    previous = lines[i].seconds;
  }
  // A log started again on the same file is appended to it.
  ASSERT_FALSE(platform.startWireLog(log).failed());
  ASSERT_EQ(platform.serialOpen(1, slave, line).error.kind, ErrorKind::kNone);
  ASSERT_EQ(platform.serialWrite("*cls\r\n").kind, ErrorKind::kNone);
  EXPECT_EQ(fromComputer(6), "*cls\r\n");
  ASSERT_EQ(ReadWireLog(log).size(), want.size() + 1);
  EXPECT_EQ(ReadWireLog(log).back().text, "*cls\\r\\n");
}

}  // namespace
}  // namespace quastro
