// SPDX-License-Identifier: BSD-2-Clause
// The simulated platform of the tests: virtual time, scripted keys, serial
// peers in place of devices, an in-memory file system, a recorder for clock
// steps. Virtual time moves only when the program waits, so a scenario of a
// minute of receiver time-outs runs in milliseconds, the same way every time.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/shm_access.h"
#include "sim/serial_peer.h"
#include "support/sim_streams.h"

namespace quastro::sim {

// Thrown when the program waits for something that can never come (a key
// wait with no key scripted) or runs past the scenario's time limit.
struct SimStuck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A peer that delivers given bytes at given instants and records what the
// computer sent.
class ScriptedPeer : public SerialPeer {
 public:
  void deliver(MonoTime at, std::string bytes);
  const std::string& received() const { return received_; }
  void opened(const LineSettings& line, MonoTime t) override;
  void fromComputer(std::string_view bytes, MonoTime t) override;
  std::string toComputer(MonoTime t, std::size_t max) override;
  std::size_t waiting(MonoTime t) override;
  MonoTime nextArrival(MonoTime t) override;

 private:
  std::deque<std::pair<MonoTime, std::string>> pending_;
  std::string received_;
};

class SimPlatform : public Platform, public UserTerminal, public SerialDevice,
                    public ProcessInfo, public FileSystem, public LocalSockets,
                    public SharedMemorySegments, private Clock {
 public:
  SimPlatform();

  // ---- set-up ------------------------------------------------------------
  void setArguments(std::vector<std::string> args) { args_ = std::move(args); }
  void setProgramPath(std::string path) { programPath_ = std::move(path); }
  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // A device on COM`port`, served by `peer` (not owned).
  void attach(int port, SerialPeer* peer);
  // What every successful opening says of the port (SerialOpenResult::note).
  void setOpenNote(std::string note) { openNote_ = std::move(note); }
  // COM`port` cannot be opened, for `reason` (with `detail`, the holder's
  // pid of kLocked), until the instant `until`.
  void setPortProblem(int port, OpenFailure reason, MonoTime until = kForever,
                      std::string detail = "");
  // Keys, taken in the order they are scripted: each is due at an instant,
  // after a delay from now, or as soon as a condition on the platform holds
  // (checked whenever the program looks).
  void pressKeyAt(MonoTime at, std::string key);
  void pressKeyAfter(MonoTime delay, std::string key) { pressKeyAt(now_ + delay, std::move(key)); }
  void pressKeyWhen(std::function<bool(SimPlatform&)> condition, std::string key);
  void pressKeyWhenShown(std::string text, std::string key);
  void setKeyboardEnded(bool ended) { keyboardEnded_ = ended; }
  // The terminal is too small for the screen, as the real platform shows it
  // with a size message in its place: every key that comes due meanwhile is
  // dropped (never taken, never kept for later). `small` false: it has grown.
  void setTerminalTooSmall(bool small) { tooSmallUntil_ = small ? kForever : MonoTime::min(); }
  // Too small from now until the instant `grows`.
  void setTerminalTooSmallUntil(MonoTime grows) { tooSmallUntil_ = grows; }
  void requestTerminationAt(MonoTime at, int signal);
  // The computer's clock minus true time (GPS time) at the start.
  void setClockError(std::chrono::nanoseconds error) { clockError_ = error; }
  void setClockStepResult(int error) { clockStepResult_ = error; }
  // The program is held up (stopped, a frozen machine) from `at` for
  // `length`: a wait that would end in that time ends at its end instead.
  void stallAt(MonoTime at, MonoTime length) { stalls_.push_back({at, length}); }
  // The virtual time beyond which a scenario counts as stuck.
  void setTimeLimit(MonoTime limit) { timeLimit_ = limit; }
  // True UTC (GPS-derived) at the monotonic start.
  void setTrueUtcAtStart(RealTime utc) { trueUtcAtStart_ = utc; }

  // ---- inspection --------------------------------------------------------
  RealTime trueUtc(MonoTime t) const { return trueUtcAtStart_ + t; }
  RealTime trueUtcNow() const { return trueUtc(now_); }
  std::chrono::nanoseconds clockError() const { return clockError_; }
  const std::vector<std::chrono::nanoseconds>& clockSteps() const { return clockSteps_; }
  int tones() const { return tones_; }
  // How many times the program called waitForActivity(): its wakes.
  int waits() const { return waits_; }
  int hardwareClockSets() const { return hardwareClockSets_; }
  std::map<std::string, std::string>& files() { return files_; }
  std::map<std::string, bool>& writableDirectories() { return writableDirs_; }
  // Every opening of a port: (port, settings).
  const std::vector<std::pair<int, LineSettings>>& openings() const { return openings_; }
  // The device path of every opening, in order.
  const std::vector<std::string>& openedDevices() const { return openedDevices_; }
  bool screenShows(const std::string& text) const;
  std::size_t keysLeft() const { return keys_.size(); }
  bool terminalTooSmall() const { return now_ < tooSmallUntil_; }
  // The keys dropped while the terminal was too small, in order.
  const std::vector<std::string>& droppedKeys() const { return droppedKeys_; }

  // ---- Platform ----------------------------------------------------------
  UserTerminal& terminal() override { return *this; }
  SerialDevice& serial() override { return *this; }
  ProcessInfo& process() override { return *this; }
  FileSystem& fileSystem() override { return *this; }
  LocalSockets& sockets() override { return *this; }
  SharedMemorySegments& sharedMemory() override { return *this; }
  Screen& screen() override { return screen_; }
  void tone() override { ++tones_; }
  std::string pollKey() override;
  bool keyboardEnded() override;
  std::optional<SerialArrival> waitForActivity(MonoTime deadline, unsigned wakeOn) override;
  std::optional<SerialArrival> waitForActivityOrStreams(MonoTime deadline, unsigned wakeOn,
                                                        const std::vector<StreamId>& streams,
                                                        std::vector<StreamId>& ready) override;
  int terminationRequested() override;
  MonoTime now() override { return now_; }
  bool clockSynchronised() override { return synchronised_; }
  void setClockSynchronised(bool s) { synchronised_ = s; }
  std::string defaultSerialDevice(int port) override { return "/dev/ttyS" + std::to_string(port - 1); }
  SerialOpenResult serialOpen(int port, const std::string& device,
                              const LineSettings& line) override;
  bool serialIsOpen() override { return openPort_ != 0; }
  PlatformError serialWrite(std::string_view bytes) override;
  std::size_t serialWaiting() override;
  PlatformError serialRead(std::size_t count, std::string& out) override;
  void serialClose() override;
  LineSettings serialSettings() override { return openLine_; }
  std::vector<SerialDeviceEntry> listSerialDevices() override { return devices_; }
  void setSerialDevices(std::vector<SerialDeviceEntry> devices) { devices_ = std::move(devices); }
  PlatformError startWireLog(const std::string& path) override {
    wireLog_ = path;
    return {};
  }
  const std::string& wireLog() const { return wireLog_; }
  bool interactiveOutput() override { return interactive_; }
  void setInteractiveOutput(bool interactive) { interactive_ = interactive; }
  std::string programPath() override { return programPath_; }
  std::vector<std::string> arguments() override { return args_; }
  std::string environment(const char* name) override;
  bool environmentSet(const char* name) override { return env_.count(name) != 0; }
  bool raisedPrivileges() override { return privileged_; }
  const SystemConventions& conventions() override { return *conventions_; }
  void setConventions(const SystemConventions& conventions) { conventions_ = &conventions; }
  void setRaisedPrivileges(bool privileged) { privileged_ = privileged; }
  PlatformError readFirstLine(const std::string& path, std::string& line) override;
  // Refused (EACCES) in a folder that writableDirectories() says may not be
  // written, else as setWriteResult() says (none: written).
  PlatformError writeWholeFile(const std::string& path, std::string_view content,
                               MissingFolder missing) override;
  void setWriteResult(std::function<PlatformError(const std::string& path)> result) {
    writeResult_ = std::move(result);
  }
  bool directoryWritable(const std::string& directory) override;

  // Every datagram sent, with the instant, the path and the bytes; the
  // result of each send is sendResult(path) when set, 0 otherwise.
  struct Datagram {
    MonoTime at;
    std::string path;
    std::string bytes;
    int result = 0;
  };
  PlatformError sendDatagram(const std::string& path, std::string_view bytes) override {
    const int result = sendResult_ ? sendResult_(*this, path) : 0;
    datagrams_.push_back({now_, path, std::string(bytes), result});
    return ErrnoError(result);
  }
  // As the real platform: too long for a socket's address, a file of the
  // simulated file system there, or a folder of writableDirectories().
  std::string datagramPathProblem(const std::string& path) override {
    if (path.size() > 107) return "longer than a socket's address holds (107 bytes)";
    if (files_.count(path)) return "is a regular file, not a socket";
    if (writableDirs_.count(path)) return "is a directory, not a socket";
    return {};
  }
  // As a send would find it (sendResult), nothing recorded.
  PlatformError datagramReader(const std::string& path) override {
    return ErrnoError(sendResult_ ? sendResult_(*this, path) : 0);
  }
  const std::vector<Datagram>& datagrams() const { return datagrams_; }
  void setSendResult(std::function<int(SimPlatform&, const std::string&)> result) {
    sendResult_ = std::move(result);
  }

  // Shared memory: one segment per SHM unit, a record in the real layout,
  // made at the first attach (owner and group the simulated process's, mode
  // 0600) unless setShmSegment() put one there first; every store and fence
  // the program makes in it is recorded, in order. The permission check is
  // the real one (shm_access.h) on the ids set here.
  struct ShmStep {
    MonoTime at;
    bool fence = false;  // a fence, no store
    ShmField field = ShmField::kMode;
    std::int64_t value = 0;
  };
  class SimShmSegment final : public ShmRecord {
   public:
    explicit SimShmSegment(SimPlatform& platform)
        : platform_(platform), memory_((ShmRecordSize() + 15) / 16), record_(memory_.data()) {}
    std::int64_t load(ShmField field) override { return record_.load(field); }
    void store(ShmField field, std::int64_t value) override {
      steps.push_back({platform_.now(), false, field, value});
      record_.store(field, value);
    }
    void fence() override { steps.push_back({platform_.now(), true}); }
    ShmSegmentIds ids;
    bool created = false;  // made by the program's attach
    int attaches = 0;      // the attaches that succeeded
    std::vector<ShmStep> steps;

   private:
    struct alignas(16) Block {
      unsigned char bytes[16];
    };
    SimPlatform& platform_;
    std::vector<Block> memory_;
    ShmMemoryRecord record_;
  };
  ShmOpened shmAttach(int unit) override;
  // The simulated process's user and groups (uid 1000 by default).
  void setProcessIds(ProcessIds ids) { processIds_ = std::move(ids); }
  // A segment of `unit` made by another before the program attaches it.
  SimShmSegment& setShmSegment(int unit, ShmSegmentIds ids);
  // The segment of `unit`; none until one is made.
  SimShmSegment* shmSegment(int unit) {
    const auto found = shm_.find(unit);
    return found == shm_.end() ? nullptr : found->second.get();
  }
  // The attaches the program asked for, successful or not.
  int shmAttachCalls() const { return shmAttachCalls_; }

  // Local stream sockets (sim_streams.h); the test's watchers use the same
  // calls. A connection is made at once: the deadline is not waited for.
  StreamOpened streamListen(const std::string& path, const std::string& group) override {
    return streams_.listen(path, group);
  }
  StreamOpened streamAccept(StreamId listener) override { return streams_.accept(listener); }
  StreamOpened streamConnect(const std::string& path, MonoTime) override {
    return streams_.connect(path);
  }
  PlatformError streamSend(StreamId stream, std::string_view bytes, std::size_t& sent) override {
    return streams_.send(stream, bytes, sent);
  }
  PlatformError streamReceive(StreamId stream, std::string& out) override {
    return streams_.receive(stream, out);
  }
  void streamClose(StreamId stream) override { streams_.close(stream); }
  // A TCP listener is a listener at the path "tcp:ADDRESS:PORT", which the
  // test's browsers connect to (NetworkPath).
  StreamOpened networkListen(const std::string& address, int port) override {
    return streams_.listen(NetworkPath(address, port), "");
  }
  static std::string NetworkPath(const std::string& address, int port) {
    return "tcp:" + address + ":" + std::to_string(port);
  }
  // Nothing but the test moves the streams: its scheduled events
  // (SimStreams::at), its stream actor, the registered service. A wait with
  // nothing ready runs to its deadline, a termination or the next event.
  std::vector<StreamId> streamsReady(const std::vector<StreamId>& streams,
                                     MonoTime deadline) override;
  SimStreams& streams() { return streams_; }
  // What moves the streams beside the program (a simulated keeper): called
  // whenever the program waits or looks at its streams, with virtual time as
  // it stands then. It sets no instant of its own, so it acts only as often
  // as the program looks.
  void setStreamActor(std::function<void(SimPlatform&)> actor) { streamActor_ = std::move(actor); }
  // An actor with instants of its own (a simulated keeper's seconds): it
  // returns the next instant it must act at (kForever: none), and the waits
  // advance virtual time to it as to any stream event, so that a program
  // that blocks until its stream has news gets it then. It is called, as
  // the one above, whenever the program waits or looks at its streams too.
  void setTimedStreamActor(std::function<MonoTime(SimPlatform&)> actor) {
    timedActor_ = std::move(actor);
    actorDue_ = MonoTime::min();
  }

 private:
  // The system's clock: each step recorded and taken from clockError(), or
  // refused as setClockStepResult() says; the hardware clock's copies
  // counted.
  Clock& systemClock() override { return *this; }
  PlatformError stepSystemClock(std::chrono::nanoseconds offset) override;
  HardwareClockResult setHardwareClock() override {
    ++hardwareClockSets_;
    return {};
  }

  std::vector<Datagram> datagrams_;
  std::map<int, std::unique_ptr<SimShmSegment>> shm_;
  std::map<int, bool> shmAttached_;
  ProcessIds processIds_{1000, 1000, {}, "quastro"};
  int shmAttachCalls_ = 0;
  SimStreams streams_;
  std::function<void(SimPlatform&)> streamActor_;
  std::function<MonoTime(SimPlatform&)> timedActor_;
  MonoTime actorDue_ = kForever;  // the timed actor's next instant
  // The earliest instant a stream may move by itself: an event, the timed
  // actor's, the registered service's.
  MonoTime nextStreamEvent() const;
  // waitForActivity(), ended also by one of `wanted` being ready (those go
  // to `ready`) when `ready` is given.
  std::optional<SerialArrival> waitFor(MonoTime deadline, unsigned wakeOn,
                                       const std::vector<StreamId>& wanted,
                                       std::vector<StreamId>* ready);
  // The actor, the events due and the registered service (while one of its
  // streams is ready or it is due); true when an event ran.
  bool actOnStreams();
  std::string openNote_;
  std::function<int(SimPlatform&, const std::string&)> sendResult_;
  struct ScheduledKey {
    MonoTime at;
    std::function<bool(SimPlatform&)> condition;  // empty: due at `at`
    std::string key;
  };
  bool keyDue();
  // Drops the keys due while the terminal is too small; true when it did.
  bool dropKeysWhileTooSmall();
  // Both clocks now: the computer's clock runs off true time by clockError_.
  TimeSample sampleClocks() const;
  SerialPeer* openPeer();

  Screen screen_;
  MonoTime now_{0};
  MonoTime timeLimit_ = std::chrono::minutes(10);
  RealTime trueUtcAtStart_;
  std::chrono::nanoseconds clockError_{0};
  int clockStepResult_ = 0;
  std::vector<std::chrono::nanoseconds> clockSteps_;
  bool synchronised_ = false;
  int tones_ = 0;
  int waits_ = 0;
  int hardwareClockSets_ = 0;
  std::deque<ScheduledKey> keys_;
  bool keyboardEnded_ = false;
  MonoTime tooSmallUntil_ = MonoTime::min();
  std::vector<std::string> droppedKeys_;
  std::vector<std::pair<MonoTime, int>> terminations_;
  std::vector<std::pair<MonoTime, MonoTime>> stalls_;
  int terminated_ = 0;
  std::map<int, SerialPeer*> peers_;
  struct PortProblem {
    OpenFailure reason;
    MonoTime until;
    std::string detail;
  };
  std::map<int, PortProblem> problems_;
  int openPort_ = 0;
  LineSettings openLine_;
  std::vector<std::pair<int, LineSettings>> openings_;
  std::vector<std::string> openedDevices_;
  std::vector<SerialDeviceEntry> devices_;
  std::string wireLog_;
  bool interactive_ = true;
  bool privileged_ = false;
  const SystemConventions* conventions_ = &kLinuxConventions;
  std::vector<std::string> args_;
  std::string programPath_ = "/opt/quastro/bin/quastro";
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> files_;
  std::map<std::string, bool> writableDirs_;
  std::function<PlatformError(const std::string&)> writeResult_;
};

// A USB serial adapter with a latency timer: bytes from `inner` are held and
// handed over together, `latency` after the first of them came.
class LatencyAdapter : public SerialPeer {
 public:
  LatencyAdapter(SerialPeer& inner, MonoTime latency) : inner_(inner), latency_(latency) {}
  void opened(const LineSettings& l, MonoTime t) override { inner_.opened(l, t); }
  void closed(MonoTime t) override { inner_.closed(t); }
  void fromComputer(std::string_view b, MonoTime t) override { inner_.fromComputer(b, t); }
  std::string toComputer(MonoTime t, std::size_t max) override;
  std::size_t waiting(MonoTime t) override;
  MonoTime nextArrival(MonoTime t) override;
  bool present(MonoTime t) override { return inner_.present(t); }

 private:
  // Hands over every packet due by `t`.
  void advance(MonoTime t);
  SerialPeer& inner_;
  MonoTime latency_;
  MonoTime cursor_{0};                                  // inner's bytes taken up to here
  std::deque<std::pair<MonoTime, std::string>> packets_;  // handed over, not yet taken
};

// The key texts of the tests.
std::string Key(char c);
std::string FKey(int code);

// `text` as a whole screen row of 80 columns: cut there, or padded with blanks.
inline std::string Width80(std::string_view text) {
  std::string row(text.substr(0, std::min<std::size_t>(text.size(), 80)));
  row.resize(80, ' ');
  return row;
}

}  // namespace quastro::sim
