// SPDX-License-Identifier: BSD-2-Clause
// A serial device opened through termios: the receiver's port.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/serial_line.h"
#include "platform/real/latency_timer.h"
#include "platform/real/unique_fd.h"

namespace quastro {

// The device that stands for COM`port`: the path in `override` when it is
// given (QUASTRO_COM1, QUASTRO_COM2), else /dev/ttyS0 for COM1, /dev/ttyS1
// for COM2.
std::string SerialDevicePath(int port, const char* override);

// The termios speed of `baud` (false when termios has none for it), and the
// baud rate of a termios speed (0 for none).
bool SpeedCode(long baud, speed_t& code);
long SpeedBaud(speed_t code);

// What an opening looks at, before it opens anything, to leave alone a port
// that is not for it: the lock files of programs that share serial ports and
// the active system consoles. The defaults are the system's own; tests name
// files in a temporary folder.
struct PortGuards {
  // The folders of the lock files (LockFileName), each holding the
  // holder's pid as ten ASCII digits (padded) or as a binary int.
  std::vector<std::string> lockFolders{"/var/lock", "/run/lock"};
  // The names of the consoles the kernel writes to, space-separated (tty0
  // stands for the active virtual terminal, whose name is in vtActive).
  std::string consoleActive = "/sys/class/tty/console/active";
  std::string vtActive = "/sys/class/tty/tty0/active";
  // The consoles again, one a line: the name first, the device number last.
  std::string procConsoles = "/proc/consoles";
  // When not empty: a file of one console a line, a name (ttyS0 for
  // /dev/ttyS0) or a path, that replaces the three sources above. A file
  // that cannot be read replaces nothing.
  std::string consoleList;
};

// Test-only: when this variable names a file, each opening takes its lines
// (as PortGuards::consoleList) as active consoles besides the system's, so
// that a test can have its own pseudo-terminal taken for a console. Nothing
// but the tests sets it, and it never takes a console off the list.
inline constexpr const char* kTestConsolesVariable = "QUASTRO_TEST_CONSOLES";

// The active system consoles: their device files (/dev/NAME for a name) and
// the device numbers /proc/consoles gives.
struct ConsoleSet {
  std::vector<std::string> paths;
  std::vector<dev_t> numbers;
};
ConsoleSet SystemConsoles(const PortGuards& guards);
// True when the device at `path`, links followed, is one of `consoles`: by
// its name or by its device number. Opens nothing.
bool IsSystemConsole(const std::string& path, const ConsoleSet& consoles);
// The consoles that no opening takes: the system's (SystemConsoles of
// `guards`), and those of kTestConsolesVariable on top.
ConsoleSet ConsolesNeverOpened(const PortGuards& guards);
// The UUCP lock file's name for the device file `device` (links already
// followed), as the other serial programs of the system name it: "LCK.."
// and the path below /dev with every '/' as '_' (/dev/ttyUSB0: LCK..ttyUSB0,
// /dev/pts/1: LCK..pts_1); a device outside /dev by its file name alone.
// "" for a path without a name.
std::string LockFileName(const std::string& device);
// The pid of a live process that holds a lock on the device at `path` in
// one of `lockFolders`; 0 when there is none (a lock of a dead process is
// stale and left as it is).
long LivePortLock(const std::string& path, const std::vector<std::string>& lockFolders);

// The processes that have a device open, as /proc shows them to this
// process, in order: those with a /proc/PID/fd/N that leads to a file below
// /dev whose device number is `device` (S_ISCHR), descriptor `ownFd` of
// this process itself left out (-1 for none). For a pseudo-terminal, a
// process that has its master side open too is its far end, the program
// that plays the device, not a holder (this process excepted). A process
// whose descriptors this one may not read is not among them: another
// user's, for a process without privileges; for the superuser, only one
// with capabilities beyond its own.
std::vector<long> ProcessesHoldingDevice(dev_t device, int ownFd);

// What an opening says after it cleared a terminal's exclusive use that no
// live process had (SerialOpenResult::note).
inline constexpr const char* kStaleExclusiveCleared =
    "the port's exclusive flag was left by a process that is gone: cleared";

// The termios system calls of the serial line (platform/serial_line.h):
// one open serial device.
class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(PortGuards guards = {}) : guards_(std::move(guards)) {}
  ~PosixSerialPort() override { close(); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Opens `path` exclusively, raw, at `line`, with DTR on and RTS off, and
  // empties what the device still holds. Refuses, before opening it, an
  // active system console (kSystemConsole) and a device another process has
  // a live lock on (kLocked, the pid in `detail`); after opening it, one
  // another program holds exclusively (kBusy, the holder's pid in `detail`
  // when /proc shows it), even where the kernel would let the superuser in.
  // An exclusive use that outlived its process (a pseudo-terminal keeps it
  // while its other end is open) is cleared where the kernel lets this
  // process open the device (the superuser: the note says so), and is
  // kExclusiveLeft where it does not.
  SerialOpenResult open(const std::string& path, const LineSettings& line) override;
  bool isOpen() const override { return static_cast<bool>(fd_); }
  PlatformError write(std::string_view bytes, MonoTime giveUp) override;
  // Both give the bytes collected already; only when there are none is the
  // device asked, by collect(), and not again within kEmptyAnswerHolds of
  // finding it empty.
  PlatformError waiting(std::size_t& count) override;
  PlatformError read(std::size_t count, std::string& out) override;
  std::size_t queuedOutput() override;
  void discardOutput() override;
  // Ends the exclusive use and closes the descriptor.
  void close() override;
  MonoTime now() override;
  void pause(std::chrono::nanoseconds duration) override;

  // The descriptor to poll for received bytes, -1 when closed.
  int pollFd() const { return fd_.get(); }
  // Takes what is waiting on the device into the port's own buffer, in one
  // read, up to kReceiveBufferBytes held (the rest stays in the device's
  // queue): the wait calls it when poll() flags the device, and waiting()
  // and read() when the buffer is empty.
  enum class Collected { kNothing, kBytes, kFailed };
  Collected collect();

  // How long a device found empty counts as empty without being asked
  // again: what is waiting is asked once a wake, not again for each look of
  // the caller's in the microseconds after it. (A byte that came meanwhile
  // is seen by the next wait's poll, at once, as one that came then.)
  static constexpr std::chrono::microseconds kEmptyAnswerHolds{100};

 private:
  PortGuards guards_;
  LatencyTimer latency_;
  UniqueFd fd_;
  // Bytes read from the device and not taken yet, oldest first.
  std::string received_;
  int lostError_ = EIO;  // the errno of the read that found the device gone
  MonoTime emptyAt_ = MonoTime::min();  // when a read last found the device empty
  // True when waiting() and read() must ask the device: nothing collected,
  // and no fresh answer that it has nothing.
  bool askDevice() const;
};

}  // namespace quastro
