// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/windows_platform.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial_line.h"
#include "platform/text_output.h"
#include "platform/windows/clocks_win32.h"
#include "platform/windows/console.h"
#include "platform/windows/files_win32.h"
#include "platform/windows/serial_win32.h"
#include "platform/windows/win32_text.h"
#include "platform/wire_log.h"

namespace quastro {

namespace {

// The signal numbers the program reports a termination by (128 + N is its
// exit status), as on Linux: Ctrl-C and Ctrl-Break are SIGINT, the
// console's closing SIGHUP, a log-off or shut-down SIGTERM.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// Set by the console's control handler, which runs on a thread of its own.
std::atomic<int> gTermination{0};
HANDLE gTerminationEvent = nullptr;
// Set once the program has given everything back: the handler of a closing
// console holds the process until then (Windows ends it when the handler
// returns), for at most kCloseGrace.
HANDLE gFinishedEvent = nullptr;
constexpr DWORD kCloseGrace = 4500;  // ms; Windows allows about five seconds

// Windows 10's high-resolution waitable timer (1803 on); older headers lack
// the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

BOOL WINAPI OnConsoleControl(DWORD event) {
  int signal = kSigInt;
  if (event == CTRL_CLOSE_EVENT) signal = kSigHup;
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) signal = kSigTerm;
  int none = 0;
  gTermination.compare_exchange_strong(none, signal);
  SetEvent(gTerminationEvent);
  if (signal != kSigInt) WaitForSingleObject(gFinishedEvent, kCloseGrace);
  return TRUE;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

struct WindowsPlatform::Impl {
  std::vector<std::string> args;
  Screen screen;
  Console console;
  std::unique_ptr<PlainTextSink> plain;
  UniqueHandle timer;
  // The wire log's file from startWireLog() on (none for standard error),
  // then the COM port and the line over it with the log, which go before
  // the file does.
  std::FILE* wireLogFile = nullptr;
  // The line that says the wire log failed ("" while it writes), said
  // once the console is given back.
  std::string wireLogFailure;
  ComPort port;
  SerialLine serial{port};
  bool keyboard = false;  // standard input is a console
  bool started = false;
  bool finished = false;
  bool outputFailed = false;

  void present() {
    if (plain)
      plain->flush();
    else
      console.draw(screen);
  }
  // Keys typed while the size message shows act on nothing: dropped.
  void takeInput() {
    console.readInput();
    if (console.showsSizeMessage()) console.dropKeys();
  }
};

WindowsPlatform::WindowsPlatform(std::vector<std::string> arguments) : impl_(std::make_unique<Impl>()) {
  impl_->args = std::move(arguments);
}

WindowsPlatform::~WindowsPlatform() {
  finish();
  Impl& p = *impl_;
  p.serial.close();
  p.serial.setLog(nullptr);
  if (p.wireLogFile) std::fclose(p.wireLogFile);
}

std::vector<std::string> WindowsPlatform::CommandLineArguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; words && i < count; ++i) arguments.push_back(Narrow(words[i]));
  if (words) LocalFree(words);
  return arguments;
}

void WindowsPlatform::start() {
  Impl& p = *impl_;
  if (p.started) return;
  p.started = true;
  gTerminationEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gFinishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // A high-resolution timer where Windows has one (10, 1803 on), else the
  // ordinary one.
  p.timer.reset(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS));
  if (!p.timer) p.timer.reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  const bool drawing = IsConsole(STD_OUTPUT_HANDLE);
  p.keyboard = IsConsole(STD_INPUT_HANDLE);
  p.console.start(drawing, p.keyboard);
  if (!drawing) {
    p.plain = std::make_unique<PlainTextSink>(stdout, stderr);
    p.screen.setSink(p.plain.get());
  }
}

void WindowsPlatform::finish() {
  Impl& p = *impl_;
  if (!p.started || p.finished) return;
  p.finished = true;
  if (p.plain) {
    p.plain->finish();
    p.outputFailed = p.plain->failed();
    p.screen.setSink(nullptr);
  }
  p.console.stop(&p.screen);
  std::fflush(stdout);
  if (!p.wireLogFailure.empty()) std::fprintf(stderr, "%s\n", p.wireLogFailure.c_str());
  SetEvent(gFinishedEvent);
}

bool WindowsPlatform::wireLogFailed() const { return !impl_->wireLogFailure.empty(); }

bool WindowsPlatform::outputFailed() const {
  const Impl& p = *impl_;
  return p.outputFailed || (p.plain && p.plain->failed());
}

Screen& WindowsPlatform::screen() { return impl_->screen; }
void WindowsPlatform::tone() { impl_->console.beep(); }

std::string WindowsPlatform::pollKey() {
  Impl& p = *impl_;
  p.present();
  p.takeInput();
  return p.console.takeKey();
}

bool WindowsPlatform::keyboardEnded() { return !impl_->keyboard; }

std::optional<SerialArrival> WindowsPlatform::waitForActivity(MonoTime deadline, unsigned wakeOn) {
  Impl& p = *impl_;
  const bool keys = wakeOn & kWakeOnKeys;
  const bool serial = wakeOn & kWakeOnSerial;
  if (gTermination.load() != 0) return std::nullopt;
  p.present();
  if (serial && p.serial.waiting() > 0) return SerialArrival{SampleBothClocks(), true};
  for (;;) {
    p.takeInput();
    p.present();  // a resize draws anew
    if (gTermination.load() != 0) return std::nullopt;
    if (keys && p.console.keyWaiting()) return std::nullopt;
    const MonoTime t = now();
    if (t >= deadline) return std::nullopt;
    MonoTime until = deadline;
    if (serial && p.serial.lost()) {
      if (p.serial.reopenIfLost(t)) continue;
      until = std::min(until, p.serial.nextReopen());
    }
    if (p.console.drawing()) until = std::min(until, t + Console::kResizeCheck);

    // The serial line comes first: WaitForMultipleObjects reports the
    // first of the handles that are signalled, and the console's may stay
    // so. The console is read whenever it has events, even while only the
    // serial line may end the wait, so that a resize is drawn at once.
    HANDLE handles[4];
    DWORD count = 0;
    handles[count++] = gTerminationEvent;
    HANDLE readEvent = serial ? p.port.readEvent() : nullptr;
    const DWORD serialIndex = readEvent ? count : MAXDWORD;
    if (readEvent) handles[count++] = readEvent;
    if (p.console.inputHandle()) handles[count++] = p.console.inputHandle();
    DWORD timeout = INFINITE;
    if (until != kForever) {
      const auto left = std::max(until - t, MonoTime::zero());
      LARGE_INTEGER due;
      due.QuadPart = -std::max<long long>(1, left.count() / 100);  // relative, 100 ns
      if (p.timer && SetWaitableTimer(p.timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
        handles[count++] = p.timer.get();
      } else {
        timeout = static_cast<DWORD>(std::min<long long>(
            (left.count() + 999'999) / 1'000'000, static_cast<long long>(INFINITE - 1)));
      }
    }
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (result == WAIT_FAILED) return std::nullopt;  // cannot wait at all: give the caller its turn
    if (result == WAIT_TIMEOUT) continue;  // the loop's top draws a resized window
    const DWORD index = result - WAIT_OBJECT_0;
    if (index == 0) return std::nullopt;
    if (index == serialIndex) {
      const TimeSample at = SampleBothClocks();
      const ComPort::Collected collected = p.port.collect();
      if (collected == ComPort::Collected::kBytes) return SerialArrival{at, false};
      if (collected == ComPort::Collected::kFailed) p.serial.markLost();
    }
    // The console's events are taken at the top of the loop; the timer
    // reaching the deadline ends it there too.
  }
}

int WindowsPlatform::terminationRequested() { return gTermination.load(); }

MonoTime WindowsPlatform::now() { return PerformanceNow(); }
PlatformError WindowsPlatform::stepSystemClock(std::chrono::nanoseconds offset) {
  return ErrnoError(StepWindowsClock(offset));
}
// Windows' own time service gives the kernel no flag to read: a step is
// never reported as one a daemon may undo.
bool WindowsPlatform::clockSynchronised() { return false; }
// Windows keeps the hardware clock in step with the system clock itself.
HardwareClockResult WindowsPlatform::setHardwareClock() { return {}; }

std::string WindowsPlatform::defaultSerialDevice(int port) { return ComDevicePath(port, ""); }

SerialOpenResult WindowsPlatform::serialOpen(int /*port*/, const std::string& device,
                                             const LineSettings& line) {
  return impl_->serial.open(device, line);
}
bool WindowsPlatform::serialIsOpen() { return impl_->serial.isOpen(); }
PlatformError WindowsPlatform::serialWrite(std::string_view bytes) { return impl_->serial.write(bytes); }
std::size_t WindowsPlatform::serialWaiting() { return impl_->serial.waiting(); }
PlatformError WindowsPlatform::serialRead(std::size_t count, std::string& out) {
  return impl_->serial.read(count, out);
}
void WindowsPlatform::serialClose() { impl_->serial.close(); }
LineSettings WindowsPlatform::serialSettings() { return impl_->serial.settings(); }
std::vector<SerialDeviceEntry> WindowsPlatform::listSerialDevices() { return ListComPorts(); }

PlatformError WindowsPlatform::startWireLog(const std::string& path) {
  Impl& p = *impl_;
  std::FILE* file = nullptr;
  if (path != "-") {
    file = _wfopen(Widen(path).c_str(), L"ab");
    if (!file) return ErrnoError(errno ? errno : EACCES);
  }
  p.serial.setLog(nullptr);
  if (p.wireLogFile) std::fclose(p.wireLogFile);
  p.wireLogFile = file;
  std::FILE* out = file ? file : stderr;
  p.wireLogFailure.clear();
  // A log that cannot be written is given up, not the run.
  p.serial.setLog(std::make_unique<WireLog>([&p, out, path](const std::string& text) {
    if (!p.wireLogFailure.empty()) return;
    const std::string line = text + "\n";
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
      p.wireLogFailure = "quastro: cannot write the log " + path + ": " +
                         std::strerror(errno ? errno : EIO) + "; the run goes on without it";
  }));
  return {};
}

bool WindowsPlatform::interactiveOutput() { return impl_->console.drawing(); }
std::string WindowsPlatform::programPath() { return ProgramFilePath(); }
std::vector<std::string> WindowsPlatform::arguments() { return impl_->args; }

std::string WindowsPlatform::environment(const char* name) {
  const std::wstring wide = Widen(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(length);
  return Narrow(value);
}
bool WindowsPlatform::environmentSet(const char* name) {
  const std::wstring wide = Widen(name);
  SetLastError(0);
  wchar_t probe[1];
  GetEnvironmentVariableW(wide.c_str(), probe, 1);
  return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}
// A Windows program has no set-user-ID: what runs elevated was started so
// by the user.
bool WindowsPlatform::raisedPrivileges() { return false; }
PlatformError WindowsPlatform::readFirstLine(const std::string& path, std::string& line) {
  return ReadFirstLineOf(path, line);
}
// The folder made for a file takes the access its parent gives (the ACL is
// inherited): there are no mode bits to give it.
PlatformError WindowsPlatform::writeWholeFile(const std::string& path, std::string_view content,
                                              MissingFolder missing) {
  if (PlatformError refused = RefusedLink(path); refused.failed()) return refused;
  const unsigned long error = ReplaceFileContent(path, content, missing != MissingFolder::kRefused);
  return error == 0 ? PlatformError{} : Win32Error(ErrorKind::kOther, error);
}
bool WindowsPlatform::directoryWritable(const std::string& directory) {
  return DirectoryIsWritable(directory);
}
// No local datagram sockets for chrony here: the reference-clock mode is
// refused before it sends (SystemConventions::referenceClock).
PlatformError WindowsPlatform::sendDatagram(const std::string&, std::string_view) {
  return ErrnoError(ENOSYS);
}

// No SHM reference clock either: refclock is refused before it feeds.
ShmOpened WindowsPlatform::shmAttach(int) {
  ShmOpened opened;
  opened.error = {ErrorKind::kUnsupported, 0,
                  "shared-memory reference clocks are not supported on this system"};
  return opened;
}

namespace {
PlatformError NoLocalStreams() {
  return {ErrorKind::kUnsupported, 0, "local sockets are not supported on this system"};
}
}  // namespace

StreamOpened WindowsPlatform::streamListen(const std::string&, const std::string&) {
  return {kNoStream, NoLocalStreams()};
}
StreamOpened WindowsPlatform::streamAccept(StreamId) { return {kNoStream, NoLocalStreams()}; }
StreamOpened WindowsPlatform::streamConnect(const std::string&, MonoTime) {
  return {kNoStream, NoLocalStreams()};
}
PlatformError WindowsPlatform::streamSend(StreamId, std::string_view, std::size_t& sent) {
  sent = 0;
  return NoLocalStreams();
}
PlatformError WindowsPlatform::streamReceive(StreamId, std::string&) { return NoLocalStreams(); }

}  // namespace quastro
