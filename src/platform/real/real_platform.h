// SPDX-License-Identifier: BSD-2-Clause
// The real platform: the terminal (ncurses), the keyboard (standard input),
// the serial device (termios), CLOCK_MONOTONIC, the system clock
// (clock_adjtime), the file system, System V shared memory and signals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

class RealPlatform final : public Platform, public UserTerminal, public SerialDevice,
                           public ProcessInfo, public FileSystem, public LocalSockets,
                           public SharedMemorySegments, private Clock {
 public:
  explicit RealPlatform(std::vector<std::string> arguments);
  ~RealPlatform() override;  // gives the terminal back if finish() was not called

  // Takes over the terminal (when standard output is one) and installs the
  // handlers of SIGINT, SIGTERM, SIGHUP and SIGWINCH.
  void start();
  // For a program that only prints lines (the watchers' clients): the
  // handlers of SIGINT, SIGTERM and SIGHUP, so that they end the waits as
  // terminations, without taking over the terminal. Undone by finish() or
  // the destructor.
  void catchTerminations();
  // Gives the terminal back in its normal state and leaves the last screen
  // readable in it. Safe to call more than once.
  void finish();
  // True when the plain output (standard output not a terminal) could not
  // all be written: a full disk, a closed pipe. Known for sure after
  // finish(); the program then ends with status 74.
  bool outputFailed() const;
  // True when the wire log failed after it was opened (said once on
  // standard error); the run ends with status 74 where it would end with 0.
  bool wireLogFailed() const;

  const SystemConventions& conventions() override { return kLinuxConventions; }
  UserTerminal& terminal() override { return *this; }
  SerialDevice& serial() override { return *this; }
  ProcessInfo& process() override { return *this; }
  FileSystem& fileSystem() override { return *this; }
  LocalSockets& sockets() override { return *this; }
  SharedMemorySegments& sharedMemory() override { return *this; }
  Screen& screen() override;
  void tone() override;
  std::string pollKey() override;
  bool keyboardEnded() override;
  std::optional<SerialArrival> waitForActivity(MonoTime deadline, unsigned wakeOn) override;
  std::optional<SerialArrival> waitForActivityOrStreams(MonoTime deadline, unsigned wakeOn,
                                                        const std::vector<StreamId>& streams,
                                                        std::vector<StreamId>& ready) override;
  int terminationRequested() override;
  MonoTime now() override;
  bool clockSynchronised() override;
  std::string defaultSerialDevice(int port) override;
  SerialOpenResult serialOpen(int port, const std::string& device,
                              const LineSettings& line) override;
  bool serialIsOpen() override;
  PlatformError serialWrite(std::string_view bytes) override;
  std::size_t serialWaiting() override;
  PlatformError serialRead(std::size_t count, std::string& out) override;
  void serialClose() override;
  LineSettings serialSettings() override;
  std::vector<SerialDeviceEntry> listSerialDevices() override;
  PlatformError startWireLog(const std::string& path) override;
  bool interactiveOutput() override;
  std::string programPath() override;
  std::vector<std::string> arguments() override;
  std::string environment(const char* name) override;
  bool environmentSet(const char* name) override;
  bool raisedPrivileges() override;
  PlatformError readFirstLine(const std::string& path, std::string& line) override;
  PlatformError writeWholeFile(const std::string& path, std::string_view content,
                               MissingFolder missing) override;
  bool directoryWritable(const std::string& directory) override;
  PlatformError sendDatagram(const std::string& path, std::string_view bytes) override;
  std::string datagramPathProblem(const std::string& path) override;
  ShmOpened shmAttach(int unit) override;
  PlatformError datagramReader(const std::string& path) override;
  StreamOpened streamListen(const std::string& path, const std::string& group) override;
  StreamOpened streamAccept(StreamId listener) override;
  StreamOpened streamConnect(const std::string& path, MonoTime deadline) override;
  PlatformError streamSend(StreamId stream, std::string_view bytes, std::size_t& sent) override;
  PlatformError streamReceive(StreamId stream, std::string& out) override;
  void streamClose(StreamId stream) override;
  StreamOpened networkListen(const std::string& address, int port) override;
  std::vector<StreamId> streamsReady(const std::vector<StreamId>& streams,
                                     MonoTime deadline) override;

 private:
  // The system's clock: its steps are reached only through Platform::clock().
  Clock& systemClock() override { return *this; }
  PlatformError stepSystemClock(std::chrono::nanoseconds offset) override;
  HardwareClockResult setHardwareClock() override;

  // The one wait behind waitForActivity() and streamsReady(): the signal
  // pipe, the keys, the serial line when `wakeOn` asks for it, the streams
  // `wanted` (those ready go to `ready`) and the registered service's
  // streams, in one ppoll().
  std::optional<SerialArrival> wait(MonoTime deadline, unsigned wakeOn,
                                    const std::vector<StreamId>& wanted,
                                    std::vector<StreamId>* ready);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quastro
