// SPDX-License-Identifier: BSD-2-Clause
// The Windows platform: the console, the keyboard's key events, COM ports
// with overlapped I/O, QueryPerformanceCounter and the precise system time,
// SetSystemTime, the file system and the console's control events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

class WindowsPlatform final : public Platform, public UserTerminal, public SerialDevice,
                              public ProcessInfo, public FileSystem, public LocalSockets,
                              public SharedMemorySegments, private Clock {
 public:
  explicit WindowsPlatform(std::vector<std::string> arguments);
  ~WindowsPlatform() override;  // gives the console back if finish() was not called

  // The command line as Windows holds it (UTF-16), in UTF-8, without the
  // program's name: main's own argv is in the ANSI code page.
  static std::vector<std::string> CommandLineArguments();

  // Takes over the console (when standard output is one) and installs the
  // handler of Ctrl-C, Ctrl-Break and the console's closing.
  void start();
  // Gives the console back with the last screen left in view. Safe to call
  // more than once.
  void finish();
  bool outputFailed() const;
  // True when the wire log failed after it was opened (said once on
  // standard error); the run ends with status 74 where it would end with 0.
  bool wireLogFailed() const;

  const SystemConventions& conventions() override { return kWindowsConventions; }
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
  // Windows has no chrony to feed: nothing to say of a path.
  std::string datagramPathProblem(const std::string&) override { return {}; }
  ShmOpened shmAttach(int unit) override;
  PlatformError datagramReader(const std::string& path) override { return sendDatagram(path, {}); }
  // Local stream sockets: not supported here (kUnsupported), as refclock is
  // not. No stream can be registered, so the waits keep their simpler form:
  // the console, the serial line and the time, without a stream service.
  StreamOpened streamListen(const std::string& path, const std::string& group) override;
  StreamOpened streamAccept(StreamId listener) override;
  StreamOpened streamConnect(const std::string& path, MonoTime deadline) override;
  PlatformError streamSend(StreamId stream, std::string_view bytes, std::size_t& sent) override;
  PlatformError streamReceive(StreamId stream, std::string& out) override;
  void streamClose(StreamId) override {}
  std::vector<StreamId> streamsReady(const std::vector<StreamId>&, MonoTime) override { return {}; }
  // Nothing to do: the console's control events are taken in start().
  void catchTerminations() {}

 private:
  // The system's clock: its steps are reached only through Platform::clock().
  Clock& systemClock() override { return *this; }
  PlatformError stepSystemClock(std::chrono::nanoseconds offset) override;
  HardwareClockResult setHardwareClock() override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quastro
