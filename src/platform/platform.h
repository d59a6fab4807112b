// SPDX-License-Identifier: BSD-2-Clause
// The seam between quastro and the machine it runs on.
//
// Everything the program needs of the operating system goes through the
// roles below, each a small interface of its own: the clock (the monotonic
// timer and the system clock's steps), the terminal (the text screen, a
// model that the real platform draws, the tone and the keys), the serial
// line, the process (its arguments and environment), files, local sockets
// and shared memory. The Platform hands them out and owns the one wait over
// all of them. There are three realisations: RealPlatform (terminal,
// termios, CLOCK_MONOTONIC, clock_adjtime), WindowsPlatform, and the
// simulated platform of the tests, which runs on virtual time against an
// in-process receiver model.
//
// Contract for every operation: failures are reported as values, a
// PlatformError (platform_error.h) where the system's reason counts, never
// as exceptions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"
#include "platform/screen.h"
#include "platform/serial_options.h"
#include "platform/shm_time.h"
#include "platform/system_conventions.h"

namespace quastro {

// A reading of the platform's monotonic clock (arbitrary epoch).
using MonoTime = std::chrono::nanoseconds;
// A reading of the system's real-time clock: time since 1970-01-01 UTC.
using RealTime = std::chrono::nanoseconds;

constexpr MonoTime kForever = MonoTime::max();

// The two clocks read together, as close to one instant as the platform can.
struct TimeSample {
  MonoTime mono{0};
  RealTime real{0};
};

// Both clocks as read when a wait was ended by received bytes. When they were
// waiting already as the wait began, `alreadyWaiting` is true and the sample
// is that of the wait's start: when they came is not known.
struct SerialArrival {
  TimeSample at;
  bool alreadyWaiting = false;
};

// What a wait may be ended by besides its deadline. A termination request
// (SIGINT, SIGTERM, SIGHUP) always ends a wait.
enum WakeOn : unsigned {
  kWakeOnKeys = 1u << 0,
  kWakeOnSerial = 1u << 1,
  kWakeOnBoth = kWakeOnKeys | kWakeOnSerial,
};

// Why a serial device could not be opened, in terms a user can act on.
enum class OpenFailure {
  kNone,
  kNoSuchDevice,      // the path does not exist (adapter not plugged in)
  kPermissionDenied,  // no right to open it (not in the dialout group)
  kBusy,              // another program holds the port (detail: its pid, when known)
  kNotATerminal,      // the path is not a serial device
  kBadSettings,       // the device refuses the speed or frame
  kSystemConsole,     // the device is an active system console: never used
  kLocked,            // another program holds a lock on it (detail: its pid)
  kExclusiveLeft,     // held exclusively by no process in sight: only root may clear it
  kOther,
};

// The error kind of each reason.
inline ErrorKind KindOfOpenFailure(OpenFailure reason) {
  switch (reason) {
    case OpenFailure::kNone: return ErrorKind::kNone;
    case OpenFailure::kNoSuchDevice: return ErrorKind::kNotFound;
    case OpenFailure::kPermissionDenied: return ErrorKind::kPermissionDenied;
    case OpenFailure::kBusy: case OpenFailure::kLocked: case OpenFailure::kExclusiveLeft:
      return ErrorKind::kInUse;
    case OpenFailure::kBadSettings: return ErrorKind::kBadSettings;
    default: return ErrorKind::kOther;
  }
}

struct SerialOpenResult {
  PlatformError error;       // none when the port is open
  OpenFailure reason = OpenFailure::kNone;
  std::string device;        // the device path that was tried
  std::string detail;        // the system's own words (strerror)
  // For a port that is open: what keeps it from its best timing and how to
  // fix that (a USB adapter's latency timer that may not be lowered); ""
  // when nothing does.
  std::string note;
};

// A serial device the machine has, for the list the user picks from.
struct SerialDeviceEntry {
  std::string path;    // as the user would name it (/dev/serial/by-id/..., /dev/ttyUSB0)
  std::string target;  // where a link leads, "" for a device node itself
  bool usable = false;  // the user may open it for reading and writing
  bool systemConsole = false;  // an active system console: never opened
};

// What became of the copy of the system time to the hardware clock.
struct HardwareClockResult {
  PlatformError error;          // none, or why it was not copied
  bool keepsLocalTime = false;  // the hardware clock keeps local time: left alone
};

// What a file's replacement does when the folder it goes in is missing.
// Only that last folder is ever made, never the folders above it, and it
// gets its mode whatever the umask.
enum class MissingFolder {
  kRefused,    // none is made: the folder must be there
  kOwnerOnly,  // 0700, the user's own: a new user's ~/.config
  kReadable,   // 0755, for every user to read: the node exporter's folder
};

// A listening socket or a connection, as the platform numbers them.
using StreamId = int;
constexpr StreamId kNoStream = -1;
// The most bytes one streamReceive() takes.
constexpr std::size_t kStreamReceiveMost = 4096;

// A stream that was opened, or why none was.
struct StreamOpened {
  StreamId id = kNoStream;
  PlatformError error;
  // For a connection taken at a listener: the user id of the process that
  // made it (SO_PEERCRED), -1 where the system does not say.
  long peerUser = -1;
};

// A part that serves streams from inside every wait of the program (the
// keeper's watchers): it registers with the platform, and each wait then
// watches its streams beside what the wait is for.
class StreamService {
 public:
  // The streams to watch now: a listener and its connections.
  virtual std::vector<StreamId> servedStreams() const = 0;
  // One of them is ready, or serviceDue() has come: takes, answers and
  // sends what it can, without waiting.
  virtual void serveStreams() = 0;
  // The instant it must be called even when none of its streams is ready
  // (a connection to be closed then), kForever when none.
  virtual MonoTime serviceDue() const { return kForever; }

 protected:
  ~StreamService() = default;
};

// ---- the clock -----------------------------------------------------------
// The monotonic timer, and the system clock: its steps, whether a time daemon
// steers it, and the copy to the hardware clock. The one that steps the
// system's clock is the realisation's own; a dry run has the recording one
// in its place (Platform::useRecordingClock).
class Clock {
 public:
  virtual MonoTime now() = 0;
  // True when the kernel reports the clock as synchronised by a time daemon.
  virtual bool clockSynchronised() = 0;
  // Steps the system clock by `offset` in one relative step. A refusal is
  // kPermissionDenied when the program may not set the clock.
  virtual PlatformError stepSystemClock(std::chrono::nanoseconds offset) = 0;
  // Copies the system time to the hardware clock where that is allowed and
  // the hardware clock keeps UTC.
  virtual HardwareClockResult setHardwareClock() = 0;
  // True for a clock that only records its steps: nothing reaches the system.
  virtual bool records() const { return false; }

 protected:
  ~Clock() = default;
};

// The dry run's clock: it reads the time as `readings` does, and records the
// steps it is asked for in place of taking them; the hardware clock is left
// alone.
class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(Clock& readings) : readings_(readings) {}
  MonoTime now() override { return readings_.now(); }
  bool clockSynchronised() override { return readings_.clockSynchronised(); }
  PlatformError stepSystemClock(std::chrono::nanoseconds offset) override {
    steps_.push_back(offset);
    return {};
  }
  HardwareClockResult setHardwareClock() override { return {}; }
  bool records() const override { return true; }
  const std::vector<std::chrono::nanoseconds>& steps() const { return steps_; }

 private:
  Clock& readings_;
  std::vector<std::chrono::nanoseconds> steps_;
};

// ---- the terminal --------------------------------------------------------
class UserTerminal {
 public:
  // The screen model. Drawing happens on the model; the real platform brings
  // the terminal up to date whenever the program waits.
  virtual Screen& screen() = 0;
  // Sounds the short tone of the clock setting (1000 Hz, about 55 ms).
  virtual void tone() = 0;
  // Takes one waiting key without waiting: "" when none, one character for an
  // ordinary key, two (NUL and the key's code) for a function or cursor key.
  virtual std::string pollKey() = 0;
  // True when no key can ever come: standard input is not a terminal, or it
  // has reached its end. Waits for a key then return at once.
  virtual bool keyboardEnded() = 0;
  // True when standard output is a terminal that a person may be watching.
  // Without one the program waits for no key after a message.
  virtual bool interactiveOutput() = 0;

 protected:
  ~UserTerminal() = default;
};

// ---- the serial line -----------------------------------------------------
class SerialDevice {
 public:
  // The device that stands for COM`port` when nothing names another one.
  virtual std::string defaultSerialDevice(int port) = 0;
  // Opens `device` as COM`port` (1 or 2) at `line`. Any device opened before
  // is closed first. The receive buffer starts empty.
  virtual SerialOpenResult serialOpen(int port, const std::string& device,
                                      const LineSettings& line) = 0;
  virtual bool serialIsOpen() = 0;
  // Sends all of `bytes`. A failure is kNotOpen, or kDeviceLost or
  // kDeviceStalled.
  virtual PlatformError serialWrite(std::string_view bytes) = 0;
  // Number of received bytes waiting (at most the receive buffer's size).
  virtual std::size_t serialWaiting() = 0;
  // Takes up to `count` waiting bytes. A failure is kNotOpen or kDeviceLost.
  virtual PlatformError serialRead(std::size_t count, std::string& out) = 0;
  // Lets queued bytes go out, then releases the device.
  virtual void serialClose() = 0;
  // The bit time of the open line (for transmission-time corrections).
  virtual LineSettings serialSettings() = 0;
  // The serial devices this machine has; none is opened to find them.
  virtual std::vector<SerialDeviceEntry> listSerialDevices() = 0;
  // From now on every byte sent and received on the serial line is written
  // to `path` ("-" for standard error), appended.
  virtual PlatformError startWireLog(const std::string& path) = 0;

 protected:
  ~SerialDevice() = default;
};

// ---- the process ---------------------------------------------------------
class ProcessInfo {
 public:
  // Full path of the program file as started (/proc/self/exe).
  virtual std::string programPath() = 0;
  // The command arguments after the program name.
  virtual std::vector<std::string> arguments() = 0;
  // An environment variable, "" when unset.
  virtual std::string environment(const char* name) = 0;
  // True when the variable is set, even to the empty text.
  virtual bool environmentSet(const char* name) = 0;
  // True when the process runs with more privileges than the user who
  // started it has (a file capability, set-user-ID): the environment and
  // the command line are then the user's, not to be trusted.
  virtual bool raisedPrivileges() = 0;

 protected:
  ~ProcessInfo() = default;
};

// ---- files ---------------------------------------------------------------
class FileSystem {
 public:
  // Reads the first line of a file (the bytes before the first CR or LF).
  // A failure is kNotFound (no file, or one that cannot be read) or kEmpty.
  virtual PlatformError readFirstLine(const std::string& path, std::string& line) = 0;
  // Replaces the file's whole content, atomically (a new file renamed over
  // the old one), as writeWholeFile() with MissingFolder::kOwnerOnly.
  PlatformError replaceFile(const std::string& path, std::string_view content) {
    return writeWholeFile(path, content, MissingFolder::kOwnerOnly);
  }
  // The same, with what becomes of a missing folder.
  // Every file the program writes in a folder (the settings, the metrics
  // here; the history through FileStore) keeps one rule, which the
  // realisation enforces in one place:
  //  - in a folder that other users may write, no link is followed, whoever
  //    owns it;
  //  - elsewhere, only the running user's own links are followed;
  //  - no file is replaced or appended to that is not the running user's.
  // A refusal is kPermissionDenied, its text the reason in plain words
  // ("PATH is a link in a folder other users may write", "PATH belongs to
  // another user (uid 1000)"). A system without owners keeps what it can of
  // the rule.
  virtual PlatformError writeWholeFile(const std::string& path, std::string_view content,
                                       MissingFolder missing) = 0;
  // True when a new file could be created in `directory`.
  virtual bool directoryWritable(const std::string& directory) = 0;

 protected:
  ~FileSystem() = default;
};

// ---- local sockets -------------------------------------------------------
class LocalSockets {
 public:
  // Sends `bytes` as one datagram to the local (AF_UNIX) datagram socket at
  // `path`. A failure is kNotFound when no socket is there, kNotListening
  // when nobody reads it, kPermissionDenied when this user may not write
  // to it.
  virtual PlatformError sendDatagram(const std::string& path, std::string_view bytes) = 0;
  // Why no datagram could ever be sent to `path`, in a few words ("is a
  // directory"): longer than a socket's address holds, or something there
  // that is no socket. "" for a socket, or for nothing there yet (a socket
  // that is still to be made).
  virtual std::string datagramPathProblem(const std::string& path) = 0;
  // Whether a datagram sent to `path` now would find a reader, asked
  // without sending one: the failures of sendDatagram().
  virtual PlatformError datagramReader(const std::string& path) = 0;

  // The keeper listens on a local (AF_UNIX) stream socket for its watchers;
  // the clients connect to it. Every call on a stream returns at once: the
  // only wait is the platform's (Platform::streamsReady).
  //
  // Listens at `path`. The socket file gets mode 0660, and the group named
  // `group` when it is not "". Missing parent directories are made, mode
  // 0750 whatever the umask (the group reads them), with the group when one
  // is named. A socket file at
  // the path that nobody answers at is left over from a run that ended: it
  // is replaced. One that answers is refused as kInUse.
  virtual StreamOpened streamListen(const std::string& path, const std::string& group) = 0;
  // Takes one connection waiting at the listener; kNoStream and no error
  // when none is waiting.
  virtual StreamOpened streamAccept(StreamId listener) = 0;
  // Connects to the listener at `path`, trying until `deadline`. A failure
  // is kNotFound when no socket is there, kNotListening when nobody listens
  // (or none takes the connection in time), kPermissionDenied.
  virtual StreamOpened streamConnect(const std::string& path, MonoTime deadline) = 0;
  // Sends what the stream takes now of `bytes`, and says how much in
  // `sent` (0 when it takes nothing now). A failure is kEnded when the
  // other end has closed the stream.
  virtual PlatformError streamSend(StreamId stream, std::string_view bytes, std::size_t& sent) = 0;
  // Appends the bytes waiting on the stream to `out`, at most
  // kStreamReceiveMost of them; none when none are waiting. kEnded once the
  // other end has closed the stream and every byte it sent was taken.
  virtual PlatformError streamReceive(StreamId stream, std::string& out) = 0;
  // Closes the stream; closing a listener removes its socket file.
  virtual void streamClose(StreamId stream) = 0;

  // Listens for TCP connections at `address` (a numeric IPv4 or IPv6
  // address, without brackets) and `port`. Its connections are taken with
  // streamAccept() and are streams as the local ones are (peerUser -1), in
  // the same waits. A failure is kInUse when another program listens there,
  // kPermissionDenied, kUnsupported where the system has no such listener
  // (the default).
  virtual StreamOpened networkListen(const std::string& address, int port) {
    (void)address, (void)port;
    return {kNoStream, {ErrorKind::kUnsupported, 0, "no network listeners on this system"}};
  }

 protected:
  ~LocalSockets() = default;
};

// ---- shared memory -------------------------------------------------------
class SharedMemorySegments {
 public:
  // Attaches, for writing, the shared-memory segment of SHM unit `unit`
  // (shm_time.h), and makes it when there is none: its owner and group this
  // process's own, mode 0600, which a time daemon running as root reads
  // still. A segment that is there is never changed or removed: a daemon
  // may be attached to it. Once attached, the record stays for the run, and
  // a later call for the unit gives it again. A failure says what is known
  // of the segment and of this process, for the permission check
  // (shm_access.h).
  virtual ShmOpened shmAttach(int unit) = 0;

 protected:
  ~SharedMemorySegments() = default;
};

// ---- the platform ----------------------------------------------------------
// Hands out the roles, and owns the one wait over all of them.
class Platform {
 public:
  virtual ~Platform() = default;

  // The system's conventions (system_conventions.h).
  virtual const SystemConventions& conventions() = 0;

  // ---- roles -------------------------------------------------------------
  // The clock: the system's, or the recording one once it is chosen.
  Clock& clock() { return recording_ ? *recording_ : systemClock(); }
  virtual UserTerminal& terminal() = 0;
  virtual SerialDevice& serial() = 0;
  virtual ProcessInfo& process() = 0;
  virtual FileSystem& fileSystem() = 0;
  virtual LocalSockets& sockets() = 0;
  virtual SharedMemorySegments& sharedMemory() = 0;

  // The recording clock, chosen once at start-up for a dry run: from then on
  // clock() is the recording one, and no step of the system clock or copy
  // to the hardware clock reaches the system. There is no way back for the
  // run.
  void useRecordingClock() {
    if (!recording_) recording_ = std::make_unique<RecordingClock>(systemClock());
  }
  // The steps the recording clock took in place of the system clock; none
  // when it was not chosen.
  const std::vector<std::chrono::nanoseconds>& recordedClockSteps() const {
    static const std::vector<std::chrono::nanoseconds> kNone;
    return recording_ ? recording_->steps() : kNone;
  }

  // The monotonic timer, which every wait's deadline is read on.
  MonoTime now() { return clock().now(); }

  // ---- the one wait ------------------------------------------------------
  // Blocks until one of the events in `wakeOn` is waiting, a termination is
  // requested, or the monotonic clock reaches `deadline`. Never spins: the
  // real platform blocks in poll(), the simulated one advances virtual time.
  // When received bytes end the wait, returns when they were seen. The
  // registered stream service is served meanwhile (serveStreamsInWaits).
  virtual std::optional<SerialArrival> waitForActivity(MonoTime deadline, unsigned wakeOn) = 0;
  // The same wait, ended also when one of `streams` is ready (as
  // streamsReady() tells it); those that are ready are added to `ready`. A
  // screen that waits for a key and for what a stream brings blocks here,
  // in the one wait over both. Without streams of its own a platform waits
  // as waitForActivity() does.
  virtual std::optional<SerialArrival> waitForActivityOrStreams(MonoTime deadline, unsigned wakeOn,
                                                                const std::vector<StreamId>& streams,
                                                                std::vector<StreamId>& ready) {
    (void)streams, (void)ready;
    return waitForActivity(deadline, wakeOn);
  }
  // Waits until one of `streams` is ready (a connection waiting at a
  // listener; bytes, the end or a failure on a connection), a termination
  // is requested, or the monotonic clock reaches `deadline`, and returns
  // those that are ready (none at the deadline). A deadline already past
  // looks once without waiting. It is the same wait as waitForActivity(),
  // the registered stream service served meanwhile.
  virtual std::vector<StreamId> streamsReady(const std::vector<StreamId>& streams,
                                             MonoTime deadline) = 0;
  // Registers `service` (nullptr: none): from now on every wait, this one
  // and streamsReady(), also watches its streams, calls serveStreams() when
  // one is ready or its serviceDue() has come, and goes on waiting for what
  // it waits for. One service at a time; a wait inside serveStreams() does
  // not serve it again.
  void serveStreamsInWaits(StreamService* service) { service_ = service; }
  StreamService* streamService() const { return service_; }
  // The signal number of a requested termination, 0 when none.
  virtual int terminationRequested() = 0;

 protected:
  // The realisation's own clock, reached from above only through clock().
  virtual Clock& systemClock() = 0;
  // For the waits: the registered service's streams (none while it is
  // being served), when it is due, and serving it.
  std::vector<StreamId> servedStreams() const {
    return service_ && !serving_ ? service_->servedStreams() : std::vector<StreamId>{};
  }
  MonoTime serviceDue() const { return service_ && !serving_ ? service_->serviceDue() : kForever; }
  void serveRegistered() {
    if (!service_ || serving_) return;
    serving_ = true;
    service_->serveStreams();
    serving_ = false;
  }

 private:
  StreamService* service_ = nullptr;
  bool serving_ = false;
  std::unique_ptr<RecordingClock> recording_;
};

}  // namespace quastro
