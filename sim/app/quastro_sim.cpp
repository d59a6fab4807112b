// SPDX-License-Identifier: BSD-2-Clause
// quastro-sim: the receiver model served on a pseudo-terminal, for the demo
// and the end-to-end tests. It prints the device to open on its first line of
// output and serves until SIGINT or SIGTERM. SIGUSR1 and SIGUSR2 pull its
// serial adapter out and plug it in again (or, with --usr1 state, SIGUSR1
// steps the receiver's synchronization state). A --control socket takes
// the lines of receiver_control.h.
//
// The model runs on CLOCK_MONOTONIC; its time code follows CLOCK_REALTIME.
// Each byte is written to the master at the instant the model says it has
// fully arrived, so a time code's first byte reaches the other side one
// character time after the second boundary. The process blocks in poll()
// until the next byte is due (a timerfd with an absolute deadline), bytes
// come from the other side, the other side opens or closes the device
// (inotify), or a signal comes (signalfd): it never spins. While the adapter
// is out only the signals are watched: the model's own time line catches up
// when it is back. The Server below has one handler for each of these
// sources and owns every descriptor it polls. Its command line is read in
// options.h, the pseudo-terminal is pty_device.h, and the bytes it writes
// outside the model's pacing come from unpaced_floods.h.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/real/clocks.h"
#include "platform/real/unique_fd.h"
#include "platform/wire_log.h"
#include "sim/app/options.h"
#include "sim/app/pty_device.h"
#include "sim/app/unpaced_floods.h"
#include "sim/receiver_control.h"
#include "sim/receiver_model.h"

namespace quastro::sim::app {
namespace {

using namespace std::chrono_literals;

// ---- clocks ----------------------------------------------------------------

MonoTime MonoNow() { return quastro::MonotonicNow(); }

// UTC at a monotonic instant, by the offset between the clocks now.
RealTime UtcAt(MonoTime t) {
  const quastro::TimeSample now = quastro::SampleBothClocks();
  return now.real + (t - now.mono);
}

// ---- the log ---------------------------------------------------------------

// The --log file: every byte on the line, in the wire log's format.
class WireLogFile {
 public:
  WireLogFile() : lines_([this](const std::string& line) { put(line); }) {}
  // No file for an empty path. Returns "" or what failed.
  std::string open(const std::string& path) {
    if (path.empty()) return "";
    file_.reset(std::fopen(path.c_str(), "w"));
    return file_ ? "" : Failure(path);
  }
  // Bytes the computer sent; `garbled` when at another rate or frame than
  // the receiver's.
  void fromComputer(std::string_view bytes, MonoTime at, bool garbled) {
    if (file_) lines_.feed(WireDirection::kSent, bytes, at, garbled);
  }
  // Bytes that went out to the computer.
  void toComputer(std::string_view bytes, MonoTime at) {
    if (file_) lines_.feed(WireDirection::kReceived, bytes, at);
  }
  // The line without its end, written as it stands: at a close, after the
  // pause, at the end.
  void flush() { lines_.flush(); }
  void flushIfIdle(MonoTime now) { lines_.flushIfIdle(now); }
  // When flushIfIdle() has something to do; kNever when it has not.
  MonoTime idleDeadline() const { return lines_.idleDeadline().value_or(kNever); }

 private:
  void put(const std::string& line) {
    if (!file_) return;
    std::fprintf(file_.get(), "%s\n", line.c_str());
    std::fflush(file_.get());
  }
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  WireLog lines_;  // goes before the file, writing its last line
};

// ---- the server ------------------------------------------------------------

// Unplugged is the adapter's state, not the receiver's: the server pulls the
// device out once its path is printed.
ReceiverConfig ReceiverOnly(ReceiverConfig config) {
  if (config.fault == Fault::kUnplugged) config.fault = Fault::kNone;
  return config;
}

// The model served on the device: one handler per source of events, called
// from a loop that sleeps in poll() until one of them has something.
class Server {
 public:
  explicit Server(Options options)
      : options_(std::move(options)),
        model_(ReceiverOnly(options_.config),
               [behind = std::chrono::microseconds(options_.behindMicroseconds)](MonoTime t) {
                 return UtcAt(t) - behind;
               }),
        burst_(options_.burst, options_.config.noiseSeed) {}

  // Signals, timer, log and the device. Returns "" or what failed.
  std::string start();
  // Serves until SIGINT, SIGTERM or SIGHUP. Returns the exit status.
  int run();

 private:
  // The event sources, in the order of poll()'s table.
  enum Source { kSignals, kControl, kWatch, kMaster, kTimer, kSources };

  std::string openControl();
  void onSignal(MonoTime now);
  void onControl(MonoTime now);
  void onInotify(MonoTime now);
  void onMaster(short revents, MonoTime now);
  void onTimer();

  void armTimer(MonoTime now);
  // poll()'s time-out: until the log's unfinished line is due, else none.
  int logTimeout(MonoTime now) const;
  std::string plugIn(MonoTime now);
  void unplug(MonoTime now);
  void portOpened(MonoTime now);
  void portClosed(MonoTime now, bool takePending);
  void takeFromComputer(MonoTime now);
  void followComputerLine(MonoTime now);
  void deliver(MonoTime now);

  Options options_;
  ReceiverModel model_;
  Burst burst_;
  ShortLineFlood flood_;
  WireLogFile log_;
  UniqueFd signals_;
  UniqueFd control_;  // the --control socket; none without
  UniqueFd timer_;
  std::unique_ptr<Device> device_;  // null while the adapter is out
  int othersOpen_ = 0;              // the other side's opens of the device, less its closes
  LineSettings computer_;           // the other side's setting, as last seen
  char lastSent_ = '\n';            // the last byte written to the other side
  // Set if the master ever reports a hang-up: it is then left out of the
  // poll (which would return at once, again and again) until the next open.
  bool masterHung_ = false;
  bool running_ = true;
};

std::string Server::start() {
  // Signals end the service, or pull and plug the adapter, through the loop,
  // never from a handler.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  signals_ = UniqueFd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_) return Failure("signalfd");
  // Wake-ups as close to their deadlines as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  timer_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_) return Failure("timerfd_create");
  if (std::string error = log_.open(options_.log); !error.empty()) return error;
  if (std::string error = openControl(); !error.empty()) return error;
  if (std::string error = plugIn(MonoNow()); !error.empty()) return error;
  if (options_.config.fault == Fault::kUnplugged) unplug(MonoNow());
  return "";
}

int Server::run() {
  while (running_) {
    if (device_) armTimer(MonoNow());
    const bool plugged = device_ != nullptr;
    pollfd fds[kSources] = {{signals_.get(), POLLIN, 0},
                            {control_ ? control_.get() : -1, POLLIN, 0},
                            {plugged ? device_->watch() : -1, POLLIN, 0},
                            {plugged && !masterHung_ ? device_->master() : -1,
                             static_cast<short>(
                                 POLLIN | (burst_.active() || flood_.active() ? POLLOUT : 0)),
                             0},
                            {plugged ? timer_.get() : -1, POLLIN, 0}};
    if (poll(fds, kSources, logTimeout(MonoNow())) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quastro-sim: %s\n", Failure("poll").c_str());
      return 1;
    }
    const MonoTime now = MonoNow();
    log_.flushIfIdle(now);
    if (fds[kSignals].revents & POLLIN) {
      onSignal(now);
      continue;  // the device may have changed: look again before touching it
    }
    if (fds[kControl].revents & POLLIN) onControl(now);
    if (!device_) continue;  // only the signals are watched then
    if (fds[kWatch].revents & POLLIN) onInotify(now);
    followComputerLine(now);
    onMaster(fds[kMaster].revents, now);
    if (fds[kTimer].revents & POLLIN) onTimer();
    deliver(now);
  }
  log_.flush();
  if (control_) unlink(options_.control.c_str());
  return 0;
}

// The control socket: a datagram socket bound at its path.
std::string Server::openControl() {
  if (options_.control.empty()) return "";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options_.control.size() >= sizeof address.sun_path)
    return options_.control + ": path too long";
  options_.control.copy(address.sun_path, options_.control.size());
  control_ = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!control_) return Failure("socket");
  unlink(options_.control.c_str());  // left by an earlier run
  if (bind(control_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::string error = Failure(options_.control);
    control_ = UniqueFd();
    return error;
  }
  return "";
}

// Each datagram's lines, answered to the sender when it has an address.
void Server::onControl(MonoTime now) {
  char buffer[1024];
  sockaddr_un from{};
  socklen_t fromLength = sizeof from;
  for (ssize_t n; (n = recvfrom(control_.get(), buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr*>(&from), &fromLength)) >= 0;
       fromLength = sizeof from) {
    const std::string answers =
        ApplyControlText(std::string_view(buffer, static_cast<std::size_t>(n)), model_, now);
    if (fromLength > sizeof(sa_family_t) && !answers.empty())
      sendto(control_.get(), answers.data(), answers.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&from), fromLength);
  }
}

int Server::logTimeout(MonoTime now) const {
  const MonoTime due = log_.idleDeadline();
  if (due == kNever) return -1;
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void Server::onSignal(MonoTime now) {
  signalfd_siginfo info{};
  while (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGUSR1 && options_.usr1StepsState) {
      model_.update(now);
      model_.setState(NextSyncState(model_.state()), now);
    } else if (info.ssi_signo == SIGUSR1) {
      unplug(now);
    } else if (info.ssi_signo == SIGUSR2) {
      // Still out if this fails; the next SIGUSR2 tries again.
      if (std::string error = plugIn(now); !error.empty())
        std::fprintf(stderr, "quastro-sim: %s\n", error.c_str());
    } else {
      running_ = false;
    }
  }
}

void Server::onInotify(MonoTime now) {
  device_->readUses([&](const DeviceUse& use) {
    const int before = othersOpen_;
    if (use.opened) {
      ++othersOpen_;
      masterHung_ = false;
    }
    if (use.closed && othersOpen_ > 0) --othersOpen_;
    // A close directly followed by a new opening in the same batch: what
    // waits on the line is then mostly the new opening's (its settings are
    // the terminal's now), so it is left for onMaster().
    if (before == 0 && othersOpen_ > 0)
      portOpened(now);
    else if (before > 0 && othersOpen_ == 0)
      portClosed(now, !use.reopenFollows);
  });
}

void Server::onMaster(short revents, MonoTime now) {
  if (revents & POLLIN)
    takeFromComputer(now);
  else if (revents & (POLLHUP | POLLERR))
    masterHung_ = true;
}

void Server::onTimer() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] ssize_t n = read(timer_.get(), &expirations, sizeof expirations);
}

// The timer goes off when the model's next byte is due (never when nothing
// is on its way).
void Server::armTimer(MonoTime now) {
  const MonoTime next = model_.nextArrival(now);
  itimerspec when{};
  if (next != kNever) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(next);
    when.it_value.tv_sec = static_cast<time_t>(s.count());
    when.it_value.tv_nsec = static_cast<long>((next - s).count());
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

// A new device, its path on a line of standard output. Returns "" (also when
// one is plugged in already) or what failed.
std::string Server::plugIn(MonoTime now) {
  if (device_) return "";
  std::string error;
  device_ = Device::PlugIn(options_.config.line, options_.link, error);
  if (!device_) return error;
  std::printf("%s\n", device_->slavePath().c_str());
  std::fflush(stdout);
  computer_ = ComputerLine(device_->master(), model_.line());
  if (!device_->watching()) {  // cannot tell: always open
    model_.opened(computer_, now);
    burst_.start();
  }
  return "";
}

// The adapter pulled out: for the model the port is closed, whatever it
// sends from now on is lost.
void Server::unplug(MonoTime now) {
  if (!device_) return;
  if (othersOpen_ > 0 || !device_->watching()) model_.closed(now);
  burst_.stop();
  flood_.stop();
  log_.flush();
  othersOpen_ = 0;
  masterHung_ = false;
  device_.reset();
}

void Server::portOpened(MonoTime now) {
  log_.flush();
  tcflush(device_->keep(), TCIFLUSH);  // a port opens with an empty buffer
  computer_ = ComputerLine(device_->master(), model_.line());
  model_.opened(computer_, now);
  burst_.start();
}

void Server::portClosed(MonoTime now, bool takePending) {
  // What the computer wrote just before it closed went out on the line
  // first: take it in before the port counts as closed.
  if (takePending) takeFromComputer(now);
  log_.flush();
  model_.closed(now);
  burst_.stop();
  flood_.stop();
  tcflush(device_->keep(), TCIFLUSH);  // nobody read it: gone with the port
  // Our descriptor keeps the terminal from its last close, which would end
  // an exclusive use (TIOCEXCL) that the closer took.
  ioctl(device_->keep(), TIOCNXCL);
}

// All that the other side has written. The log marks it garbled when the
// other side's setting is not the receiver's.
void Server::takeFromComputer(MonoTime now) {
  char buffer[kChunk];
  for (ssize_t n; (n = read(device_->master(), buffer, sizeof buffer)) > 0;) {
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    log_.fromComputer(bytes, now, !(computer_ == model_.line()));
    model_.fromComputer(bytes, now);
  }
}

// The other side may have changed its speed at any time.
void Server::followComputerLine(MonoTime now) {
  if (LineSettings seen = ComputerLine(device_->master(), model_.line()); !(seen == computer_)) {
    computer_ = seen;
    model_.computerLineChanged(computer_, now);
  }
}

// What has reached the other side by `now`, the burst and the flood; the log
// shows what went out of them.
void Server::deliver(MonoTime now) {
  const std::string out = model_.toComputer(now, kChunk * 4);
  if (!model_.flooding()) flood_.stop();
  if (!out.empty() && !flood_.active()) {
    const std::size_t sent = WriteAll(device_->master(), out);
    log_.toComputer(std::string_view(out).substr(0, sent), now);
    if (sent > 0) lastSent_ = out[sent - 1];
  }
  if (model_.flooding() && !flood_.active()) flood_.start(lastSent_);
  if (flood_.active() && !masterHung_)
    flood_.writeTo(device_->master(), [&](std::string_view bytes) { log_.toComputer(bytes, now); });
  if (burst_.active() && !masterHung_)
    burst_.writeTo(device_->master(), [&](std::string_view bytes) { log_.toComputer(bytes, now); });
}

}  // namespace
}  // namespace quastro::sim::app

int main(int argc, char** argv) {
  quastro::sim::app::Options options;
  if (std::string error = quastro::sim::app::ParseArguments(argc, argv, options); !error.empty()) {
    std::fprintf(stderr, "quastro-sim: %s\nTry 'quastro-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(quastro::sim::app::kUsage, stdout);
    return 0;
  }
  quastro::sim::app::Server server(std::move(options));
  if (std::string error = server.start(); !error.empty()) {
    std::fprintf(stderr, "quastro-sim: %s\n", error.c_str());
    return 1;
  }
  return server.run();
}
