// quastro-sim: the receiver model served on a pseudo-terminal, for the demo
// and the end-to-end tests. It prints the device to open on its first line of
// output and serves until SIGINT or SIGTERM. SIGUSR1 and SIGUSR2 pull its
// serial adapter out and plug it in again.
//
// The model runs on CLOCK_MONOTONIC; its time code follows CLOCK_REALTIME.
// Each byte is written to the master at the instant the model says it has
// fully arrived, so a time code's first byte reaches the other side one
// character time after the second boundary. The process blocks in poll()
// until the next byte is due (a timerfd with an absolute deadline), bytes
// come from the other side, the other side opens or closes the device
// (inotify), or a signal comes (signalfd): it never spins. While the adapter
// is out only the signals are watched: the model's own time line catches up
// when it is back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/real/clocks.h"
#include "platform/real/serial_posix.h"
#include "sim/receiver_model.h"

namespace {

using quastro::LineSettings;
using quastro::sim::Fault;
using quastro::sim::kNever;
using quastro::sim::MonoTime;
using quastro::sim::RealTime;
using quastro::sim::ReceiverConfig;
using quastro::sim::ReceiverModel;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "Usage: quastro-sim [OPTION]...\n"
    "Serves a simulated Z3816A-family GPS timing receiver on a pseudo-terminal.\n"
    "Prints the device path on the first line of standard output, then serves\n"
    "until SIGINT, SIGTERM or SIGHUP. Open the device at the receiver's rate and\n"
    "frame (9600 8N1 unless told otherwise); at another rate or frame the\n"
    "receiver understands nothing and what it sends arrives as garbage.\n"
    "\n"
    "Options:\n"
    "  --baud N         the receiver's baud rate, one that termios knows\n"
    "                   (default 9600)\n"
    "  --frame DPS      data bits, parity (N, O, E, M, S) and stop bits, e.g. 7E1\n"
    "                   (default 8N1)\n"
    "  --zone H,M       the receiver's time zone, hours and minutes east of\n"
    "                   Greenwich, as :PTIM:TZON sets it (default 0,0)\n"
    "  --count N        the lifetime count that :DIAG:LIF:COUN? answers (three-hour\n"
    "                   periods of operation; default 2)\n"
    "  --leap N         GPS minus UTC in seconds, carried by the time code\n"
    "                   (default 18)\n"
    "  --ident TEXT     the reply to *IDN? (default\n"
    "                   HEWLETT-PACKARD,Z3816A,3718A01234,3805-A)\n"
    "  --link PATH      also make PATH a symbolic link to the device (removed on\n"
    "                   exit)\n"
    "  --log FILE       write every line received, as received, one per line:\n"
    "                   an ISO 8601 UTC timestamp with microseconds, a tab, the\n"
    "                   line (<garbled> for a line sent at a wrong rate or frame)\n"
    "  --fault KIND     none (default); silent: sends nothing; garbage: endless\n"
    "                   bytes without line ends; nmea: endless NMEA sentences as a\n"
    "                   GPS at 4800 baud sends, understands no command; noise:\n"
    "                   drops or changes some of the bytes it sends; unplugged:\n"
    "                   the device goes away once its path is printed (as\n"
    "                   SIGUSR1 does; SIGUSR2 plugs it in)\n"
    "  --seed N         seed of the noise and of the garbage (default 1)\n"
    "  --noise-rate R   share of bytes spoiled by the noise fault (default 0.01)\n"
    "  --burst N        at the first opening of the device, N bytes without a line\n"
    "                   end, as fast as the other side takes them, beside what the\n"
    "                   receiver sends (which is lost while the device is full);\n"
    "                   what is left when the device is closed is dropped; a line\n"
    "                   on standard error tells how many bytes went out\n"
    "  --help           show this text and exit\n"
    "\n"
    "Signals:\n"
    "  SIGUSR1          pulls the serial adapter out: the device goes away (the\n"
    "                   other side's reads and writes fail, its poll reports a\n"
    "                   hang-up) and the --link path is removed; the receiver\n"
    "                   keeps its settings and its time code and carries on\n"
    "  SIGUSR2          plugs it in again: a new device, whose path is printed on\n"
    "                   a line of standard output, with the --link path pointing\n"
    "                   to it; the receiver sees a new opening when the other\n"
    "                   side opens it\n"
    "\n"
    "Only the speed and the stop bits of the other side can be read off a\n"
    "pseudo-terminal (Linux forces 8 data bits and no parity on it), so a\n"
    "mismatch is told from those two.\n";

// Largest read from, and write to, the master at a time.
constexpr std::size_t kChunk = 4096;

struct Options {
  ReceiverConfig config;
  std::string link;
  std::string log;
  long long burst = 0;  // --burst: bytes left to send at the first opening
  bool help = false;
};

bool ParseLong(std::string_view text, long& value) {
  if (text.empty()) return false;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

bool ParseFrame(std::string_view text, LineSettings& line) {
  if (text.size() != 3) return false;
  const char bits = text[0],
             parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1]))),
             stop = text[2];
  if ((bits != '7' && bits != '8') ||
      std::string_view("NOEMS").find(parity) == std::string_view::npos ||
      (stop != '1' && stop != '2'))
    return false;
  line.dataBits = bits - '0';
  line.parity = parity;
  line.stopBits = stop - '0';
  return true;
}

bool ParseZone(std::string_view text, int& hours, int& minutes) {
  long h = 0, m = 0;
  const std::size_t comma = text.find(',');
  if (!ParseLong(text.substr(0, comma), h)) return false;
  if (comma != std::string_view::npos && !ParseLong(text.substr(comma + 1), m)) return false;
  if (h < -12 || h > 14 || m < -59 || m > 59) return false;
  hours = static_cast<int>(h);
  minutes = static_cast<int>(m);
  return true;
}

bool ParseFault(std::string_view text, Fault& fault) {
  static const std::pair<const char*, Fault> kKinds[] = {
      {"none", Fault::kNone},     {"silent", Fault::kSilent},   {"garbage", Fault::kGarbageSpew},
      {"nmea", Fault::kNmeaSpew}, {"noise", Fault::kLineNoise}, {"unplugged", Fault::kUnplugged}};
  for (const auto& [name, kind] : kKinds)
    if (text == name) {
      fault = kind;
      return true;
    }
  return false;
}

// Returns "" or what is wrong with the command line.
std::string ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    static const char* kWithValue[] = {"--baud",  "--frame", "--zone",      "--count",
                                       "--leap",  "--ident", "--link",      "--log",
                                       "--fault", "--seed",  "--noise-rate", "--burst"};
    bool known = false;
    for (const char* k : kWithValue) known = known || arg == k;
    if (!known) return "unknown option " + arg;
    if (!hasValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    long n = 0;
    if (arg == "--baud") {
      speed_t code;  // a rate the pseudo-terminal can be set to
      if (!ParseLong(value, n) || n <= 0 || !quastro::SpeedCode(n, code))
        return "bad baud rate " + value;
      o.config.line.baud = n;
    } else if (arg == "--frame") {
      if (!ParseFrame(value, o.config.line))
        return "bad frame " + value + " (for instance 8N1 or 7E1)";
    } else if (arg == "--zone") {
      if (!ParseZone(value, o.config.zoneHours, o.config.zoneMinutes)) return "bad zone " + value;
    } else if (arg == "--count") {
      if (!ParseLong(value, n)) return "bad count " + value;
      o.config.lifetimeCount = n;
    } else if (arg == "--leap") {
      if (!ParseLong(value, n) || n < 0 || n > 99) return "bad leap seconds " + value;
      o.config.leapSeconds = static_cast<int>(n);
    } else if (arg == "--ident") {
      o.config.identification = value;
    } else if (arg == "--link") {
      o.link = value;
    } else if (arg == "--log") {
      o.log = value;
    } else if (arg == "--fault") {
      if (!ParseFault(value, o.config.fault)) return "unknown fault " + value;
    } else if (arg == "--seed") {
      if (!ParseLong(value, n) || n < 0) return "bad seed " + value;
      o.config.noiseSeed = static_cast<std::uint32_t>(n);
    } else if (arg == "--noise-rate") {
      char* end = nullptr;
      const double r = std::strtod(value.c_str(), &end);
      if (!end || *end != '\0' || !(r >= 0 && r <= 1)) return "bad noise rate " + value;
      o.config.noiseRate = r;
    } else if (arg == "--burst") {
      char* end = nullptr;
      errno = 0;
      const long long b = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || errno != 0 || !end || *end != '\0' || b < 0)
        return "bad burst length " + value;
      o.burst = b;
    }
  }
  return "";
}

// ---- the burst -------------------------------------------------------------

// Bytes without a line end sent as fast as the other side takes them, outside
// the model's pacing: a device that floods the line.
class Burst {
 public:
  Burst(long long length, std::uint32_t seed) : left_(length), random_(seed != 0 ? seed : 1) {}
  bool active() const { return active_; }
  // The first opening starts it; later ones find it used up.
  void start() {
    if (started_ || left_ <= 0) return;
    started_ = active_ = true;
    length_ = left_;
  }
  // Writes what the device has room for.
  void writeTo(int fd) {
    char chunk[kChunk];
    while (active_) {
      const std::size_t n = static_cast<std::size_t>(std::min<long long>(left_, sizeof chunk));
      for (std::size_t i = 0; i < n; ++i) {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        unsigned char v = static_cast<unsigned char>(random_ >> 24);
        if (v == '\r' || v == '\n') v = static_cast<unsigned char>(v | 0x80u);
        chunk[i] = static_cast<char>(v);
      }
      const ssize_t written = write(fd, chunk, n);
      if (written <= 0) {
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) return;  // full: POLLOUT says when to go on
        stop();
        return;
      }
      left_ -= written;
      sent_ += written;
      if (left_ <= 0) stop();
    }
  }
  // The device was closed or pulled: the rest is dropped.
  void stop() {
    if (!active_) return;
    active_ = false;
    left_ = 0;
    std::fprintf(stderr, "quastro-sim: burst: %lld of %lld bytes sent\n", sent_, length_);
  }

 private:
  long long left_;
  long long length_ = 0;
  long long sent_ = 0;
  std::uint32_t random_;
  bool started_ = false;
  bool active_ = false;
};

// ---- clocks ----------------------------------------------------------------

MonoTime MonoNow() { return quastro::MonotonicNow(); }

// UTC at a monotonic instant, by the offset between the clocks now.
RealTime UtcAt(MonoTime t) {
  const quastro::TimeSample now = quastro::SampleBothClocks();
  return now.real + (t - now.mono);
}

std::string Iso8601(RealTime t) {
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(t).count();
  time_t seconds = static_cast<time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + n, sizeof text - n, ".%06ldZ", fraction);
  return text;
}

// ---- the pseudo-terminal ---------------------------------------------------

// The other side's setting as far as the pseudo-terminal shows it: its speed
// and stop bits; data bits and parity are taken to be the receiver's.
LineSettings ComputerLine(int master, const LineSettings& receiver) {
  LineSettings line = receiver;
  termios t{};
  if (tcgetattr(master, &t) != 0) return line;
  const long baud = quastro::SpeedBaud(cfgetospeed(&t));
  if (baud > 0) line.baud = baud;
  line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return line;
}

// Writes all of `bytes` that the other side has room for; what does not fit
// is lost, as characters are on a real line whose receiver is full.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // EAGAIN (full) or EIO: dropped
    }
  }
}

void Fail(const char* what) {
  std::fprintf(stderr, "quastro-sim: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// The receiver's end of the serial line: a pseudo-terminal pair, as a USB
// adapter that can be pulled out and plugged in again.
struct Device {
  int master = -1;
  // Our own descriptor of the slave keeps the pair alive while the other side
  // has it closed: the master then neither hangs up nor fails with EIO.
  int keep = -1;
  // Opens and closes of the device by others: the port's opening and release.
  int watch = -1;
  bool watching = false;
  std::string slavePath;
  bool plugged() const { return master >= 0; }
};

// Removes the --link path if it still points to `slavePath`.
void RemoveLink(const std::string& link, const std::string& slavePath) {
  if (link.empty()) return;
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slavePath)
    unlink(link.c_str());
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The adapter goes away: closing the master hangs the slave up, so the other
// side's reads fail and its poll reports POLLHUP; the link goes with it.
void Unplug(Device& d, const std::string& link) {
  RemoveLink(link, d.slavePath);
  CloseQuietly(d.watch);
  CloseQuietly(d.keep);
  CloseQuietly(d.master);
  d.watching = false;
}

// A new pseudo-terminal at the receiver's setting, with the --link path
// pointing to its slave. Returns "" or what failed (nothing is left open then).
std::string PlugIn(Device& d, const Options& o) {
  auto failed = [&](const std::string& what) {
    const std::string text = what + ": " + std::strerror(errno);
    Unplug(d, "");
    return text;
  };
  d.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d.master < 0) return failed("posix_openpt");
  if (grantpt(d.master) != 0 || unlockpt(d.master) != 0) return failed("grantpt");
  const char* name = ptsname(d.master);
  if (!name) return failed("ptsname");
  d.slavePath = name;
  d.keep = open(d.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d.keep < 0) return failed("open slave");
  termios raw{};
  tcgetattr(d.keep, &raw);
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (o.config.line.stopBits == 2) raw.c_cflag |= CSTOPB;
  speed_t speed = B9600;
  quastro::SpeedCode(o.config.line.baud, speed);  // checked with the options
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  tcsetattr(d.keep, TCSANOW, &raw);

  d.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  d.watching = d.watch >= 0 && inotify_add_watch(d.watch, d.slavePath.c_str(),
                                                 IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0;

  if (!o.link.empty()) {
    struct stat st {};
    if (lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(o.link.c_str());
    if (symlink(d.slavePath.c_str(), o.link.c_str()) != 0) return failed(o.link);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::string error = ParseArguments(argc, argv, options); !error.empty()) {
    std::fprintf(stderr, "quastro-sim: %s\nTry 'quastro-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Signals end the service, or pull and plug the adapter, through the loop,
  // never from a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) Fail("signalfd");
  // Wake-ups as close to their deadlines as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) Fail("timerfd_create");

  std::FILE* log = nullptr;
  if (!options.log.empty()) {
    log = std::fopen(options.log.c_str(), "w");
    if (!log) Fail(options.log.c_str());
  }
  // Unplugged is the adapter's state, not the receiver's: the device goes
  // away below, once its path is out.
  const bool startUnplugged = options.config.fault == Fault::kUnplugged;
  if (startUnplugged) options.config.fault = Fault::kNone;
  Device device;
  if (std::string error = PlugIn(device, options); !error.empty()) {
    std::fprintf(stderr, "quastro-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", device.slavePath.c_str());
  std::fflush(stdout);

  ReceiverModel model(options.config, UtcAt);
  Burst burst(options.burst, options.config.noiseSeed);
  int othersOpen = 0;
  LineSettings computer = ComputerLine(device.master, model.line());
  if (!device.watching) {
    model.opened(computer, MonoNow());  // cannot tell: always open
    burst.start();
  }
  std::size_t logged = 0;
  // Set if the master ever reports a hang-up: it is then left out of the
  // poll (which would return at once, again and again) until the next open.
  bool masterHung = false;

  auto writeLog = [&] {
    const auto& lines = model.receivedAt();
    for (; logged < lines.size(); ++logged) {
      if (!log) continue;
      std::fprintf(log, "%s\t%s\n", Iso8601(UtcAt(lines[logged].first)).c_str(),
                   lines[logged].second.c_str());
      std::fflush(log);
    }
  };

  // The adapter pulled out: for the model the port is closed, whatever it
  // sends from now on is lost.
  auto unplug = [&](MonoTime now) {
    if (!device.plugged()) return;
    if (othersOpen > 0 || !device.watching) model.closed(now);
    burst.stop();
    othersOpen = 0;
    masterHung = false;
    Unplug(device, options.link);
  };
  auto plugIn = [&](MonoTime now) {
    if (device.plugged()) return;
    if (std::string error = PlugIn(device, options); !error.empty()) {
      std::fprintf(stderr, "quastro-sim: %s\n", error.c_str());
      return;  // still out; the next SIGUSR2 tries again
    }
    std::printf("%s\n", device.slavePath.c_str());
    std::fflush(stdout);
    computer = ComputerLine(device.master, model.line());
    if (!device.watching) model.opened(computer, now);
  };

  if (startUnplugged) unplug(MonoNow());

  for (bool running = true; running;) {
    MonoTime now = MonoNow();
    if (device.plugged()) {
      const MonoTime next = model.nextArrival(now);
      itimerspec when{};
      if (next != kNever) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(next);
        when.it_value.tv_sec = static_cast<time_t>(s.count());
        when.it_value.tv_nsec = static_cast<long>((next - s).count());
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
      }
      timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    const int master = device.master, keep = device.keep;
    pollfd fds[4] = {{signalFd, POLLIN, 0},
                     {device.watching ? device.watch : -1, POLLIN, 0},
                     {device.plugged() && !masterHung ? master : -1,
                      static_cast<short>(POLLIN | (burst.active() ? POLLOUT : 0)), 0},
                     {device.plugged() ? timer : -1, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    now = MonoNow();
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1)
          unplug(now);
        else if (info.ssi_signo == SIGUSR2)
          plugIn(now);
        else
          running = false;
      }
      // The device may have changed: look again before touching it.
      continue;
    }

    if (fds[1].revents & POLLIN) {
      alignas(inotify_event) char events[kChunk];
      ssize_t n;
      while ((n = read(device.watch, events, sizeof events)) > 0) {
        // A close directly followed by a new opening in the same batch: what
        // waits on the line is then mostly the new opening's (its settings
        // are the terminal's now), so it is left for the read below.
        auto reopenedLater = [&](const char* from) {
          for (const char* q = from; q < events + n;) {
            const auto* later = reinterpret_cast<const inotify_event*>(q);
            if (later->mask & IN_OPEN) return true;
            q += sizeof(inotify_event) + later->len;
          }
          return false;
        };
        for (char* p = events; p < events + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          const int before = othersOpen;
          if (e->mask & IN_OPEN) ++othersOpen;
          if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && othersOpen > 0) --othersOpen;
          if (e->mask & IN_OPEN) masterHung = false;
          if (before == 0 && othersOpen > 0) {
            tcflush(keep, TCIFLUSH);  // a port opens with an empty buffer
            computer = ComputerLine(master, model.line());
            model.opened(computer, now);
            burst.start();
          } else if (before > 0 && othersOpen == 0) {
            // What the computer wrote just before it closed went out on the
            // line first: take it in before the port counts as closed.
            char pending[kChunk];
            if (!reopenedLater(p + sizeof(inotify_event) + e->len))
              for (ssize_t got; (got = read(master, pending, sizeof pending)) > 0;)
                model.fromComputer(std::string_view(pending, static_cast<std::size_t>(got)), now);
            model.closed(now);
            burst.stop();
            tcflush(keep, TCIFLUSH);  // nobody read it: gone with the port
            // Our descriptor keeps the terminal from its last close, which
            // would end an exclusive use (TIOCEXCL) that the closer took.
            ioctl(keep, TIOCNXCL);
          }
          p += sizeof(inotify_event) + e->len;
        }
      }
    }

    // The other side may have changed its speed at any time.
    if (LineSettings seen = ComputerLine(master, model.line()); !(seen == computer)) {
      computer = seen;
      model.computerLineChanged(computer, now);
    }

    if (fds[2].revents & POLLIN) {
      char buffer[kChunk];
      ssize_t n;
      while ((n = read(master, buffer, sizeof buffer)) > 0)
        model.fromComputer(std::string_view(buffer, static_cast<std::size_t>(n)), now);
    } else if (fds[2].revents & (POLLHUP | POLLERR)) {
      masterHung = true;
    }
    if (fds[3].revents & POLLIN) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] ssize_t n = read(timer, &expirations, sizeof expirations);
    }

    const std::string out = model.toComputer(now, kChunk * 4);
    if (!out.empty()) WriteAll(master, out);
    if (burst.active() && !masterHung) burst.writeTo(master);
    writeLog();
  }

  writeLog();
  if (log) std::fclose(log);
  Unplug(device, options.link);
  return 0;
}
