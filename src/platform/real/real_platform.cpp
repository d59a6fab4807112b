// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/real_platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/real/clocks.h"
#include "platform/real/files.h"
#include "platform/real/keyboard.h"
#include "platform/real/local_streams.h"
#include "platform/real/serial_list.h"
#include "platform/real/serial_posix.h"
#include "platform/real/shared_memory.h"
#include "platform/real/signals.h"
#include "platform/real/terminal.h"
#include "platform/real/unique_fd.h"
#include "platform/serial_line.h"
#include "platform/wire_log.h"

namespace quastro {

struct RealPlatform::Impl {
  std::vector<std::string> args;
  Screen screen;
  SignalPipe signals;
  Keyboard keyboard;
  Terminal terminal;
  std::unique_ptr<PlainTextSink> plain;
  // Why the wire log could not be written, as the one line that says so
  // ("" while it writes); said at once without a screen, else once the
  // terminal is given back.
  std::string wireLogFailure;
  bool wireLogFailureSaid = false;
  // The wire log's file from startWireLog() on (none for standard error),
  // then the serial device and the line over it with the log, which go
  // before the file does.
  UniqueFd wireLogFile;
  PosixSerialPort port;
  SerialLine serial{port};
  // The datagram socket of sendDatagram(), made at its first use.
  UniqueFd datagramSocket;
  LocalStreams streams;
  SharedMemory sharedMemory;
  bool catchingTerminations = false;  // catchTerminations() without start()
  bool started = false;
  bool finished = false;
  bool outputFailed = false;

  // Takes what the signal handlers reported, when they reported anything;
  // a resize draws anew. With `flagged` (the wait's poll flagged the pipe)
  // the pipe is read whatever the handlers said.
  void takeSignals(bool flagged = false) {
    if (flagged ? signals.drain() : signals.takeWritten()) {
      terminal.resized();
      terminal.draw(screen);
    }
  }
  // Shows what the program wrote: it is about to wait or to look at the
  // keyboard.
  void present() {
    if (plain)
      plain->flush();
    else
      terminal.draw(screen);
  }
  // While the terminal shows the size message in place of the screen, a
  // key would act on a screen nobody sees: every key read is dropped, not
  // kept for when the terminal has grown. A resize reported meanwhile is
  // taken first, so keys typed after the terminal grew still count.
  void dropKeysWhileTooSmall() {
    takeSignals();
    if (terminal.showsSizeMessage()) keyboard.discard(MonotonicNow());
  }
  // The log failed: it is given up, the run goes on.
  void wireLogFailed(const std::string& path, int error) {
    if (!wireLogFailure.empty()) return;
    wireLogFailure = "quastro: cannot write the log " + path + ": " + std::strerror(error) +
                     "; the run goes on without it";
    if (!terminal.active()) sayWireLogFailure();
  }
  void sayWireLogFailure() {
    if (wireLogFailure.empty() || wireLogFailureSaid) return;
    wireLogFailureSaid = true;
    std::fprintf(stderr, "%s\n", wireLogFailure.c_str());
    std::fflush(stderr);
  }
};

namespace {

// How long a log that takes no bytes (a pipe nobody reads) is waited for
// before it counts as failed.
constexpr int kLogStallMillis = 1000;

// Writes all of `bytes` to `fd`: a short write goes on with the rest, so
// that no line is left torn. Returns 0 or the errno of the failure.
int WriteWholly(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, kLogStallMillis) > 0 && !(room.revents & (POLLERR | POLLHUP | POLLNVAL)))
        continue;
      return room.revents & (POLLERR | POLLHUP) ? EPIPE : EAGAIN;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace

RealPlatform::RealPlatform(std::vector<std::string> arguments) : impl_(std::make_unique<Impl>()) {
  impl_->args = std::move(arguments);
}

RealPlatform::~RealPlatform() {
  finish();
  if (impl_->catchingTerminations) impl_->signals.uninstall();
}

void RealPlatform::catchTerminations() {
  Impl& p = *impl_;
  if (p.started || p.catchingTerminations) return;
  p.catchingTerminations = true;
  p.signals.install();
}

void RealPlatform::start() {
  Impl& p = *impl_;
  if (p.started) return;
  p.started = true;
  if (p.catchingTerminations) {
    p.catchingTerminations = false;
    p.signals.uninstall();
  }
  std::setlocale(LC_ALL, "");
  // Only the character set is taken from the user's locale: numbers are
  // read and written the same way everywhere.
  std::setlocale(LC_NUMERIC, "C");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The handlers go in before curses starts, so curses installs none of its
  // own for these signals.
  p.signals.install();
  p.keyboard.remember();
  if (!isatty(STDOUT_FILENO) || !p.terminal.start(utf8)) {
    p.plain = std::make_unique<PlainTextSink>(stdout, stderr);
    p.screen.setSink(p.plain.get());
  }
  p.keyboard.start(utf8);
  if (p.keyboard.started()) LearnTerminfoKeys(p.keyboard.decoder(), !p.terminal.active());
  p.terminal.keepModes();
}

void RealPlatform::finish() {
  Impl& p = *impl_;
  if (!p.started || p.finished) return;
  p.finished = true;
  if (p.plain) {
    p.plain->finish();
    p.outputFailed = p.plain->failed();
    p.screen.setSink(nullptr);
  }
  // The last screen, as the program left it, before the terminal goes back.
  p.terminal.draw(p.screen);
  p.terminal.stop(&p.screen);
  p.keyboard.restore();
  p.signals.uninstall();
  p.sayWireLogFailure();
}

bool RealPlatform::wireLogFailed() const { return !impl_->wireLogFailure.empty(); }

bool RealPlatform::outputFailed() const {
  const Impl& p = *impl_;
  return p.outputFailed || (p.plain && p.plain->failed());
}

Screen& RealPlatform::screen() { return impl_->screen; }

void RealPlatform::tone() { impl_->terminal.beep(); }

std::string RealPlatform::pollKey() {
  Impl& p = *impl_;
  p.takeSignals();
  p.present();
  p.keyboard.readIfWaiting(now());
  p.dropKeysWhileTooSmall();
  return p.keyboard.decoder().take(now());
}

bool RealPlatform::keyboardEnded() {
  Impl& p = *impl_;
  return p.keyboard.ended() && !p.keyboard.decoder().ready(now());
}

std::optional<SerialArrival> RealPlatform::waitForActivity(MonoTime deadline, unsigned wakeOn) {
  return wait(deadline, wakeOn, {}, nullptr);
}

std::optional<SerialArrival> RealPlatform::waitForActivityOrStreams(
    MonoTime deadline, unsigned wakeOn, const std::vector<StreamId>& streams,
    std::vector<StreamId>& ready) {
  return wait(deadline, wakeOn, streams, &ready);
}

namespace {
// The time left until `until` as ppoll() takes it; null for no limit.
timespec* PollLimit(MonoTime until, MonoTime t, timespec& timeout) {
  if (until == kForever) return nullptr;
  const auto left = std::max(until - t, MonoTime::zero());
  timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
  timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  return &timeout;
}
}  // namespace

std::optional<SerialArrival> RealPlatform::wait(MonoTime deadline, unsigned wakeOn,
                                                const std::vector<StreamId>& wanted,
                                                std::vector<StreamId>* ready) {
  Impl& p = *impl_;
  const bool keys = wakeOn & kWakeOnKeys;
  const bool serial = wakeOn & kWakeOnSerial;
  if (p.signals.termination()) return std::nullopt;
  p.present();
  if (serial && p.serial.waiting() > 0) return SerialArrival{SampleBothClocks(), true};
  std::vector<pollfd> fds;
  bool looked = false;  // a wait for streams looks at least once
  for (;;) {
    if (p.terminal.showsSizeMessage()) p.keyboard.discard(now());
    if (p.signals.termination()) return std::nullopt;
    MonoTime t = now();
    if (keys && p.keyboard.decoder().ready(t)) return std::nullopt;
    if (t >= deadline && (looked || !ready)) return std::nullopt;
    MonoTime until = deadline;
    if (serial && p.serial.lost()) {
      if (p.serial.reopenIfLost(t)) continue;
      until = std::min(until, p.serial.nextReopen());
    }
    if (keys)
      if (auto pending = p.keyboard.decoder().pendingUntil()) until = std::min(until, *pending);
    const MonoTime due = serviceDue();
    if (due <= t) {
      serveRegistered();
      continue;
    }
    until = std::min(until, due);

    // The keyboard is read whenever it has bytes, even while only the
    // serial line may end the wait, so that each byte is stamped when it
    // came (the Esc time-out depends on it). The signal pipe is read only
    // when ppoll() flags it.
    fds.clear();
    fds.push_back({p.signals.fd(), POLLIN, 0});
    const int keyIndex = p.keyboard.pollFd() >= 0 ? static_cast<int>(fds.size()) : -1;
    if (keyIndex >= 0) fds.push_back({p.keyboard.pollFd(), POLLIN, 0});
    const int serialIndex = serial && p.port.pollFd() >= 0 ? static_cast<int>(fds.size()) : -1;
    if (serialIndex >= 0) fds.push_back({p.port.pollFd(), POLLIN, 0});
    const std::size_t wantedFrom = fds.size();
    for (StreamId id : wanted)
      if (p.streams.holds(id)) fds.push_back({id, POLLIN, 0});
    const std::size_t servedFrom = fds.size();
    for (StreamId id : servedStreams())
      if (p.streams.holds(id) &&
          std::find(wanted.begin(), wanted.end(), id) == wanted.end())
        fds.push_back({id, POLLIN, 0});

    timespec timeout{};
    const int polled = ppoll(fds.data(), fds.size(), PollLimit(until, t, timeout), nullptr);
    looked = true;
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // cannot wait at all: give the caller its turn
    }
    if (polled == 0) continue;

    bool wake = false;
    std::optional<SerialArrival> arrival;
    // The serial line first: its bytes are stamped before anything else
    // is done, then taken in the one read of this wake.
    if (serialIndex >= 0) {
      short events = fds[static_cast<std::size_t>(serialIndex)].revents;
      if (events & (POLLHUP | POLLERR | POLLNVAL)) {
        p.serial.markLost();  // never polled again: a dead line must not spin
      } else if (events & POLLIN) {
        const TimeSample at = SampleBothClocks();
        switch (p.port.collect()) {
          case PosixSerialPort::Collected::kBytes:
            arrival = SerialArrival{at, false};
            wake = true;
            break;
          case PosixSerialPort::Collected::kFailed:
            p.serial.markLost();  // the caller finds the line lost
            wake = true;
            break;
          case PosixSerialPort::Collected::kNothing:
            break;
        }
      }
    }
    if (keyIndex >= 0) {
      short events = fds[static_cast<std::size_t>(keyIndex)].revents;
      if (events & POLLIN) {
        p.keyboard.readInput(now());
      } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
        p.keyboard.hangUp();
      }
      // A keyboard that just ended ends a wait for keys: the caller sees
      // that none can come.
      if (keys && p.keyboard.ended()) wake = true;
    }
    if (fds[0].revents & POLLIN) {
      p.takeSignals(true);
      if (p.signals.termination()) return std::nullopt;
    }
    for (std::size_t i = wantedFrom; i < servedFrom; ++i)
      if (fds[i].revents != 0) {
        ready->push_back(fds[i].fd);
        wake = true;
      }
    bool serve = false;
    for (std::size_t i = servedFrom; i < fds.size(); ++i) serve = serve || fds[i].revents != 0;
    if (serve) serveRegistered();
    if (wake) return arrival;
  }
}

int RealPlatform::terminationRequested() {
  impl_->takeSignals();
  return impl_->signals.termination();
}

MonoTime RealPlatform::now() { return MonotonicNow(); }
PlatformError RealPlatform::stepSystemClock(std::chrono::nanoseconds offset) {
  return ErrnoError(StepSystemClock(offset));
}
bool RealPlatform::clockSynchronised() { return KernelClockSynchronised(); }
HardwareClockResult RealPlatform::setHardwareClock() {
  return CopyToHardwareClock(kAdjtimePath, kRtcPath);
}

std::string RealPlatform::defaultSerialDevice(int port) { return SerialDevicePath(port, nullptr); }

SerialOpenResult RealPlatform::serialOpen(int /*port*/, const std::string& device,
                                          const LineSettings& line) {
  return impl_->serial.open(device, line);
}
bool RealPlatform::serialIsOpen() { return impl_->serial.isOpen(); }
PlatformError RealPlatform::serialWrite(std::string_view bytes) { return impl_->serial.write(bytes); }
std::size_t RealPlatform::serialWaiting() { return impl_->serial.waiting(); }
PlatformError RealPlatform::serialRead(std::size_t count, std::string& out) {
  return impl_->serial.read(count, out);
}
void RealPlatform::serialClose() { impl_->serial.close(); }
LineSettings RealPlatform::serialSettings() { return impl_->serial.settings(); }
std::vector<SerialDeviceEntry> RealPlatform::listSerialDevices() { return ListSerialDevices(); }
PlatformError RealPlatform::startWireLog(const std::string& path) {
  Impl& p = *impl_;
  UniqueFd file;
  if (path != "-") {
    // Opened without waiting: a FIFO that nobody reads is refused at once
    // (ENXIO) rather than holding the program, past any signal, in open().
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    file = UniqueFd(::open(path.c_str(), flags, 0600));
    if (!file) return ErrnoError(errno);
    // A regular file is written as files are; anything else (a FIFO, a
    // terminal) keeps O_NONBLOCK, so that a stalled reader cannot hold the
    // line up for longer than kLogStallMillis.
    struct stat st {};
    if (fstat(file.get(), &st) != 0) return ErrnoError(errno);
    if (S_ISREG(st.st_mode)) {
      const int status = fcntl(file.get(), F_GETFL);
      if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return ErrnoError(errno);
    }
  }
  p.serial.setLog(nullptr);
  p.wireLogFile = std::move(file);
  p.wireLogFailure.clear();
  const int fd = p.wireLogFile ? p.wireLogFile.get() : STDERR_FILENO;
  // One write for each line: lines of two programs appending to one file
  // stay whole. A log that cannot be written is given up, not the run: said
  // once, and the run ends with kStatusOutput.
  p.serial.setLog(std::make_unique<WireLog>([&p, fd, path](const std::string& text) {
    if (!p.wireLogFailure.empty()) return;
    if (const int error = WriteWholly(fd, text + "\n"); error != 0) p.wireLogFailed(path, error);
  }));
  return {};
}
bool RealPlatform::interactiveOutput() { return impl_->terminal.active(); }

std::string RealPlatform::programPath() { return ProgramFilePath(); }
std::vector<std::string> RealPlatform::arguments() { return impl_->args; }
std::string RealPlatform::environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
bool RealPlatform::environmentSet(const char* name) { return std::getenv(name) != nullptr; }
bool RealPlatform::raisedPrivileges() { return getauxval(AT_SECURE) != 0; }
PlatformError RealPlatform::readFirstLine(const std::string& path, std::string& line) {
  return ReadFirstLineOf(path, line);
}
PlatformError RealPlatform::writeWholeFile(const std::string& path, std::string_view content,
                                           MissingFolder missing) {
  return ReplaceFileContent(path, content, missing);
}
bool RealPlatform::directoryWritable(const std::string& directory) {
  return DirectoryIsWritable(directory);
}

std::string RealPlatform::datagramPathProblem(const std::string& path) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() > kLongest)
    return "longer than a socket's address holds (" + std::to_string(kLongest) + " bytes)";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};  // not there yet, or not for this user to see
  if (S_ISSOCK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "is a directory, not a socket";
  if (S_ISREG(st.st_mode)) return "is a regular file, not a socket";
  return "is no socket";
}

PlatformError RealPlatform::sendDatagram(const std::string& path, std::string_view bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ErrnoError(ENAMETOOLONG);
  path.copy(address.sun_path, path.size());
  if (!impl_->datagramSocket) {
    impl_->datagramSocket = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!impl_->datagramSocket) return ErrnoError(errno);
  }
  const ssize_t sent =
      ::sendto(impl_->datagramSocket.get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0) return ErrnoError(errno);
  return static_cast<std::size_t>(sent) == bytes.size() ? PlatformError{} : ErrnoError(EMSGSIZE);
}

ShmOpened RealPlatform::shmAttach(int unit) { return impl_->sharedMemory.attach(unit); }
PlatformError RealPlatform::datagramReader(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ErrnoError(ENAMETOOLONG);
  path.copy(address.sun_path, path.size());
  // A connect() of a datagram socket sends nothing: it finds the socket
  // file, the right to write to it and a reader bound to it.
  UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) return ErrnoError(errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return ErrnoError(errno);
  return {};
}

StreamOpened RealPlatform::streamListen(const std::string& path, const std::string& group) {
  return impl_->streams.listen(path, group);
}
StreamOpened RealPlatform::streamAccept(StreamId listener) { return impl_->streams.accept(listener); }
StreamOpened RealPlatform::streamConnect(const std::string& path, MonoTime deadline) {
  return impl_->streams.connect(path, deadline);
}
PlatformError RealPlatform::streamSend(StreamId stream, std::string_view bytes, std::size_t& sent) {
  return impl_->streams.send(stream, bytes, sent);
}
PlatformError RealPlatform::streamReceive(StreamId stream, std::string& out) {
  return impl_->streams.receive(stream, out);
}
void RealPlatform::streamClose(StreamId stream) { impl_->streams.close(stream); }
StreamOpened RealPlatform::networkListen(const std::string& address, int port) {
  return impl_->streams.listenNetwork(address, port);
}

std::vector<StreamId> RealPlatform::streamsReady(const std::vector<StreamId>& streams,
                                                 MonoTime deadline) {
  std::vector<StreamId> ready;
  wait(deadline, 0, streams, &ready);
  return ready;
}

}  // namespace quastro
