// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/serial_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/real/clocks.h"
#include "platform/real/latency_timer.h"

namespace quastro {

namespace {

// The termios code of each of kStandardSpeeds, in the same order. (The
// unit tests hold each against the C library's own reading of the number.)
constexpr speed_t kSpeedCodes[] = {
    B50,      B75,      B110,     B134,     B150,     B200,     B300,     B600,
    B1200,    B1800,    B2400,    B4800,    B9600,    B19200,   B38400,   B57600,
    B115200,  B230400,  B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
    B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};
static_assert(std::size(kSpeedCodes) == std::size(kStandardSpeeds));
// Both go from the slowest speed to the fastest, so that a code out of its
// place shows as a break in the order.
static_assert(std::ranges::adjacent_find(kSpeedCodes, std::greater_equal<>()) ==
              std::end(kSpeedCodes));
static_assert(std::ranges::adjacent_find(kStandardSpeeds, std::greater_equal<>(),
                                         &StandardSpeed::baud) == std::end(kStandardSpeeds));

OpenFailure ReasonOfOpenError(int error) {
  switch (error) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return OpenFailure::kNoSuchDevice;
    case EACCES: case EPERM: case EROFS: return OpenFailure::kPermissionDenied;
    case EBUSY: return OpenFailure::kBusy;
    case EISDIR: return OpenFailure::kNotATerminal;
    default: return OpenFailure::kOther;
  }
}

// The frame and speed of `line` in `t`; false when termios cannot express it.
bool ApplyLine(termios& t, const LineSettings& line) {
  speed_t speed;
  if (!SpeedCode(line.baud, speed)) return false;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL: the carrier line is not watched; HUPCL: DTR goes off at close.
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  switch (line.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (line.parity) {
    case 'N': break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // parity bit always 1
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;           // parity bit always 0
    default: return false;
  }
  if (line.stopBits == 2)
    t.c_cflag |= CSTOPB;
  else if (line.stopBits != 1)
    return false;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

// ---- what an opening leaves alone ------------------------------------------

// Up to `limit` bytes of the regular file at `path`; false when it is not
// one or cannot be read. Anything else (a device, a fifo) is never opened.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& text) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  text.clear();
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The consoles' lists are short; a lock file holds eleven bytes.
constexpr std::size_t kListLimit = 64 * 1024;
constexpr std::size_t kLockLimit = 64;

// The path with its links followed; the path itself when that fails.
std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// The device file of a console's name; a path stays as it is. (Folders in a
// name under /sys read "!": pts!0 is /dev/pts/0.)
std::string ConsoleDevice(std::string name) {
  if (name.starts_with("/")) return name;
  std::replace(name.begin(), name.end(), '!', '/');
  return "/dev/" + name;
}

// Adds the console `name`; tty0 adds the virtual terminal it stands for.
void AddConsole(ConsoleSet& set, const std::string& name, const PortGuards& guards) {
  if (name.empty()) return;
  set.paths.push_back(ConsoleDevice(name));
  if (name == "tty0") {
    std::string text;
    if (!ReadSmallFile(guards.vtActive, kListLimit, text)) return;
    std::istringstream active(text);
    std::string vt;
    if (active >> vt) set.paths.push_back(ConsoleDevice(vt));
  }
}

// "4:64" as a device number.
bool ParseDeviceNumber(const std::string& text, dev_t& number) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  const unsigned long majorNumber = std::strtoul(text.c_str(), nullptr, 10);
  const unsigned long minorNumber = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
  if (majorNumber > UINT_MAX || minorNumber > UINT_MAX) return false;
  number = makedev(static_cast<unsigned>(majorNumber), static_cast<unsigned>(minorNumber));
  return true;
}

// The pid a lock file holds: ASCII digits (blanks around them allowed) or a
// binary int of its own size; 0 when it holds neither.
long LockPid(const std::string& content) {
  const std::size_t first = content.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) {
    const std::size_t end =
        std::min(content.find_first_not_of("0123456789", first), content.size());
    const bool digits =
        end != first && content.find_first_not_of(" \t\r\n", end) == std::string::npos;
    if (digits && end - first <= 10) {
      const long pid = std::strtol(content.c_str() + first, nullptr, 10);
      return pid > 0 && pid <= INT_MAX ? pid : 0;
    }
  }
  if (content.size() == sizeof(int)) {
    int pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);
    return pid > 0 ? pid : 0;
  }
  return 0;
}

// The decimal number that `name` is, -1 for any other name.
long NumberOfName(const char* name) {
  if (*name == '\0') return -1;
  long number = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c)) || number > INT_MAX / 10) return -1;
    number = number * 10 + (*c - '0');
  }
  return number;
}

// The major device number of the slave sides of the pseudo-terminals
// (/dev/pts/N is device 136, N).
constexpr unsigned kPtySlaveMajor = 136;

// The slave side of a pseudo-terminal (the devices of majors 136 to 143).
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajor &&
         major(st.st_rdev) < kPtySlaveMajor + 8;
}

// The pseudo-terminal whose master side descriptor `fd` of process `pid`
// is, by its "tty-index:" in /proc/PID/fdinfo/FD; -1 when that is not known.
long PtyIndexOf(long pid, long fd) {
  std::string info;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd), kListLimit,
                     info))
    return -1;
  constexpr std::string_view kField = "tty-index:";
  const std::size_t at = info.find(kField);
  if (at == std::string::npos || (at > 0 && info[at - 1] != '\n')) return -1;
  std::size_t from = info.find_first_not_of(" \t", at + kField.size());
  std::size_t to = info.find_first_not_of("0123456789", from);
  if (from == std::string::npos || to == from) return -1;
  return NumberOfName(info.substr(from, to - from).c_str());
}

// The first other holder of the device open as `fd`, this descriptor left
// out: its pid in words, "" for none.
std::string OtherHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const std::vector<long> holders = ProcessesHoldingDevice(st.st_rdev, fd);
  return holders.empty() ? std::string() : std::to_string(holders.front());
}

bool ProcessAlive(long pid) {
  // Never 0 or below: kill() would then reach a whole group of processes.
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

ConsoleSet SystemConsoles(const PortGuards& guards) {
  ConsoleSet set;
  std::string text;
  if (!guards.consoleList.empty() && ReadSmallFile(guards.consoleList, kListLimit, text)) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string name;
      if (words >> name) AddConsole(set, name, guards);
    }
    return set;
  }
  if (ReadSmallFile(guards.consoleActive, kListLimit, text)) {
    std::istringstream names(text);
    for (std::string name; names >> name;) AddConsole(set, name, guards);
  }
  if (ReadSmallFile(guards.procConsoles, kListLimit, text)) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string name, word, last;
      if (!(words >> name)) continue;
      AddConsole(set, name, guards);
      while (words >> word) last = word;
      if (dev_t number; ParseDeviceNumber(last, number)) set.numbers.push_back(number);
    }
  }
  return set;
}

bool IsSystemConsole(const std::string& path, const ConsoleSet& consoles) {
  const std::string device = Resolved(path);
  struct stat st {};
  const bool node = stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  for (const std::string& console : consoles.paths) {
    if (Resolved(console) == device) return true;
    struct stat cs {};
    if (node && stat(console.c_str(), &cs) == 0 && S_ISCHR(cs.st_mode) && cs.st_rdev == st.st_rdev)
      return true;
  }
  return node && std::find(consoles.numbers.begin(), consoles.numbers.end(), st.st_rdev) !=
                     consoles.numbers.end();
}

std::string LockFileName(const std::string& device) {
  constexpr std::string_view kDevices = "/dev/";
  std::string name = device.starts_with(kDevices) ? device.substr(kDevices.size())
                                                  : device.substr(device.find_last_of('/') + 1);
  if (name.empty()) return {};
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

ConsoleSet ConsolesNeverOpened(const PortGuards& guards) {
  ConsoleSet consoles = SystemConsoles(guards);
  // The tests' own consoles come on top of the system's, never in place of
  // them: nothing in the environment can make the real console usable.
  if (const char* testConsoles = std::getenv(kTestConsolesVariable); testConsoles && *testConsoles) {
    PortGuards listed;
    listed.consoleList = testConsoles;
    ConsoleSet more = SystemConsoles(listed);
    consoles.paths.insert(consoles.paths.end(), more.paths.begin(), more.paths.end());
    consoles.numbers.insert(consoles.numbers.end(), more.numbers.begin(), more.numbers.end());
  }
  return consoles;
}

std::vector<long> ProcessesHoldingDevice(dev_t device, int ownFd) {
  std::vector<long> holders;
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  if (!processes) return holders;
  const long self = getpid();
  // The slave side of pseudo-terminal N is device (136, N); its master
  // side's descriptors read "tty-index: N" in /proc/PID/fdinfo.
  const long ptyIndex = major(device) == kPtySlaveMajor ? static_cast<long>(minor(device)) : -1;
  while (const dirent* process = readdir(processes.get())) {
    const long pid = NumberOfName(process->d_name);
    if (pid <= 0) continue;
    // A process that ended meanwhile, or one that may not be looked at,
    // shows no descriptors.
    const std::string table = "/proc/" + std::string(process->d_name) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir(table.c_str()), closedir);
    if (!descriptors) continue;
    bool holds = false, farEnd = false;
    while (const dirent* descriptor = readdir(descriptors.get())) {
      const long fd = NumberOfName(descriptor->d_name);
      if (fd < 0 || (pid == self && fd == ownFd)) continue;
      const std::string link = table + "/" + descriptor->d_name;
      // Only the files below /dev are looked at through the link: stat() of
      // another file could wait on its file system (a network's, a hung
      // FUSE server's), and a device is not one of those. (A longer path is
      // cut short here, which leaves its start as it is.)
      char target[64];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, "/dev/", 5) != 0) continue;
      if (ptyIndex >= 0 && (std::strcmp(target, "/dev/ptmx") == 0 ||
                            std::strcmp(target, "/dev/pts/ptmx") == 0)) {
        farEnd = farEnd || PtyIndexOf(pid, fd) == ptyIndex;
        continue;
      }
      struct stat st {};
      if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) holds = true;
    }
    // The program that has a pseudo-terminal's master side plays the device
    // (quastro-sim does, a terminal emulator, socat): it keeps the slave side
    // open too, so that the terminal stays when the port's user closes it,
    // and uses no port. This process's own descriptors always count: it
    // plays no device, and a second opening of its own holds the port as
    // any other program's would.
    if (holds && (!farEnd || pid == self)) holders.push_back(pid);
  }
  std::sort(holders.begin(), holders.end());
  return holders;
}

long LivePortLock(const std::string& path, const std::vector<std::string>& lockFolders) {
  // Every name of a device (a by-id link, say) shares the lock of the
  // device file it leads to.
  const std::string name = LockFileName(Resolved(path));
  if (name.empty()) return 0;
  for (const std::string& folder : lockFolders) {
    std::string content;
    if (!ReadSmallFile(folder + "/" + name, kLockLimit, content)) continue;
    if (const long pid = LockPid(content); ProcessAlive(pid)) return pid;
  }
  return 0;
}

bool SpeedCode(long baud, speed_t& code) {
  for (std::size_t i = 0; i < std::size(kStandardSpeeds); ++i) {
    if (kStandardSpeeds[i].baud == baud) {
      code = kSpeedCodes[i];
      return true;
    }
  }
  return false;
}

long SpeedBaud(speed_t code) {
  for (std::size_t i = 0; i < std::size(kSpeedCodes); ++i)
    if (kSpeedCodes[i] == code) return kStandardSpeeds[i].baud;
  return 0;
}

std::string SerialDevicePath(int port, const char* override) {
  if (override && *override) return override;
  if (port < 1) return {};
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialOpenResult PosixSerialPort::open(const std::string& path, const LineSettings& line) {
  close();
  SerialOpenResult result;
  result.device = path;
  // The descriptor of an opening that fails is closed on the way out.
  auto fail = [&](OpenFailure reason, int error) {
    result.error = {KindOfOpenFailure(reason), error, std::strerror(error)};
    result.reason = reason;
    result.detail = std::strerror(error);
    return result;
  };
  if (path.empty()) return fail(OpenFailure::kNoSuchDevice, ENOENT);

  // Before anything is opened: a system console is never a receiver's port
  // (an opening alone may change its line), and a port another program has
  // locked is left to it.
  const PortGuards& guards = guards_;
  if (IsSystemConsole(path, ConsolesNeverOpened(guards)))
    return fail(OpenFailure::kSystemConsole, EBUSY);
  if (const long holder = LivePortLock(path, guards.lockFolders); holder != 0) {
    result.error = {ErrorKind::kInUse, EBUSY, std::strerror(EBUSY)};
    result.reason = OpenFailure::kLocked;
    result.detail = std::to_string(holder);
    return result;
  }

  // A port held by another program: the holder's pid, when /proc shows it.
  auto busy = [&](std::string holder) {
    fail(OpenFailure::kBusy, EBUSY);
    result.detail = std::move(holder);
    return result;
  };

  UniqueFd opened(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!opened && errno == EBUSY) {
    // A terminal in exclusive use opens for no one but the superuser
    // (CAP_SYS_ADMIN). Without a holder in sight, the use may be one that
    // outlived its process, which only the superuser can end.
    struct stat st {};
    std::vector<long> holders;
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
      holders = ProcessesHoldingDevice(st.st_rdev, -1);
    if (!holders.empty()) return busy(std::to_string(holders.front()));
    return fail(OpenFailure::kExclusiveLeft, EBUSY);
  }
  if (!opened) return fail(ReasonOfOpenError(errno), errno);
  const int fd = opened.get();
  if (!isatty(fd)) return fail(OpenFailure::kNotATerminal, ENOTTY);
  // Exclusive use. A port that another program holds exclusively is left to
  // it: the kernel refuses others the opening, but lets the superuser in.
  // An exclusive use that no process holds outlived its process: a real
  // port forgets it at its last close, but a pseudo-terminal keeps it while
  // its other end is open. That one is ended, and said.
  std::string cleared;
  if (int exclusive = 0; ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    std::string holder = OtherHolder(fd);
    if (!holder.empty() || ioctl(fd, TIOCNXCL) != 0) return busy(std::move(holder));
    cleared = kStaleExclusiveCleared;
  }
  // The lock keeps out every program that locks its ports this way (and a
  // second quastro).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return busy(OtherHolder(fd));

  termios t;
  if (tcgetattr(fd, &t) != 0)
    return fail(OpenFailure::kNotATerminal, errno);
  if (!ApplyLine(t, line)) return fail(OpenFailure::kBadSettings, EINVAL);
  int set = tcsetattr(fd, TCSANOW, &t);
  if (set != 0 && errno == EINVAL && IsPseudoTerminal(fd)) {
    // A pseudo-terminal carries 8 data bits without parity whatever it is
    // told, and once it has been told another frame it refuses to be told
    // it again: the frame it carries is asked for.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR);
    t.c_cflag |= CS8;
    set = tcsetattr(fd, TCSANOW, &t);
  }
  if (set != 0) {
    int error = errno;
    if (error == ENOTTY)
      return fail(OpenFailure::kNotATerminal, error);
    return fail(OpenFailure::kBadSettings, error);
  }
  // tcsetattr succeeds when any part of the change took; the speed must
  // have. (A pseudo-terminal keeps the speed but always carries 8 data bits
  // without parity, so the frame is not checked.)
  termios now;
  speed_t speed = B0;
  SpeedCode(line.baud, speed);
  if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != speed)
    return fail(OpenFailure::kBadSettings, EINVAL);

  // A new opening starts with nothing received: drop what the device kept.
  // (Only the input: flushing the output of a pseudo-terminal would also
  // take back what the last opening sent and the other end has not read.)
  tcflush(fd, TCIFLUSH);
  // DTR on, RTS off; devices without modem lines refuse, harmlessly.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &dtr);
  ioctl(fd, TIOCMBIC, &rts);

  // TIOCEXCL keeps out any other opening except a privileged one, until
  // release() ends it. (Set last: an opening that fails leaves none behind.)
  ioctl(fd, TIOCEXCL);
  // A USB adapter's latency timer to 1 ms while the port is held.
  result.note = latency_.lower(fd, path);
  if (!cleared.empty()) result.note = result.note.empty() ? cleared : cleared + "; " + result.note;
  fd_ = std::move(opened);
  received_.clear();
  emptyAt_ = MonoTime::min();
  return result;
}

void PosixSerialPort::close() {
  // The exclusive use would outlast the descriptor while anything else holds
  // the device (the far end of a pseudo-terminal does): a later opening
  // would find the port taken.
  if (fd_) ioctl(fd_.get(), TIOCNXCL);
  latency_.restore(fd_.get());
  fd_.reset();
  received_.clear();
  emptyAt_ = MonoTime::min();
}

PlatformError PosixSerialPort::write(std::string_view bytes, MonoTime giveUp) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = giveUp - MonotonicNow();
      if (left <= decltype(left)::zero()) return ErrnoError(EAGAIN, ErrorKind::kDeviceStalled);
      pollfd p{fd_.get(), POLLOUT, 0};
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      int r = poll(&p, 1, ms);
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return ErrnoError(EIO, ErrorKind::kDeviceLost);
      continue;
    }
    // EIO, EPIPE, ENXIO: the device is gone.
    return ErrnoError(n < 0 ? errno : EIO, ErrorKind::kDeviceLost);
  }
  return {};
}

PosixSerialPort::Collected PosixSerialPort::collect() {
  if (!fd_) return Collected::kFailed;
  const std::size_t room = kReceiveBufferBytes - std::min(received_.size(), kReceiveBufferBytes);
  if (room == 0) return Collected::kNothing;
  // One read takes all that is waiting: a terminal gives what it has and
  // never more than is asked, so a read that fills less than the room has
  // emptied it.
  char buffer[kReceiveBufferBytes];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, room);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < room) emptyAt_ = MonotonicNow();
      return Collected::kBytes;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      emptyAt_ = MonotonicNow();
      return Collected::kNothing;
    }
    // End of file or EIO: the other end hung up.
    lostError_ = n < 0 ? errno : EIO;
    return Collected::kFailed;
  }
}

bool PosixSerialPort::askDevice() const {
  return received_.empty() && MonotonicNow() >= emptyAt_ + kEmptyAnswerHolds;
}

PlatformError PosixSerialPort::waiting(std::size_t& count) {
  if (askDevice() && collect() == Collected::kFailed)
    return ErrnoError(lostError_, ErrorKind::kDeviceLost);
  count = received_.size();
  return {};
}

PlatformError PosixSerialPort::read(std::size_t count, std::string& out) {
  if (askDevice() && collect() == Collected::kFailed)
    return ErrnoError(lostError_, ErrorKind::kDeviceLost);
  const std::size_t n = std::min(count, received_.size());
  out.append(received_, 0, n);
  received_.erase(0, n);
  return {};
}

std::size_t PosixSerialPort::queuedOutput() {
  int queued = 0;
  if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return 0;
  return static_cast<std::size_t>(queued);
}

void PosixSerialPort::discardOutput() { tcflush(fd_.get(), TCOFLUSH); }

MonoTime PosixSerialPort::now() { return MonotonicNow(); }

void PosixSerialPort::pause(std::chrono::nanoseconds duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  poll(nullptr, 0, static_cast<int>(std::max<long long>(ms.count(), 0)));
}

}  // namespace quastro
