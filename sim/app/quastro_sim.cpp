// SPDX-License-Identifier: BSD-2-Clause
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
// when it is back. The Server below has one handler for each of these
// sources and owns every descriptor it polls.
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
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/real/clocks.h"
#include "platform/real/serial_posix.h"
#include "platform/wire_log.h"
#include "sim/receiver_model.h"

namespace {

using quastro::LineSettings;
using quastro::WireDirection;
using quastro::WireLog;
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
    "  --log FILE       write every byte that crosses the line, one line of FILE\n"
    "                   for each line on the wire, as quastro's own --log does:\n"
    "                   the monotonic clock in seconds with six decimals, '>'\n"
    "                   for bytes the computer sent, '<' for bytes the receiver\n"
    "                   sent, and the bytes, control bytes shown as \\r, \\n or\n"
    "                   \\xNN; a line the computer sent at a wrong rate or frame\n"
    "                   has <garbled> before its bytes. A line without its end is\n"
    "                   written when the direction changes, after 200 ms and when\n"
    "                   the other side closes the device\n"
    "  --fault KIND     none (default); silent: sends nothing; garbage: endless\n"
    "                   bytes without line ends; nmea: endless NMEA sentences as a\n"
    "                   GPS at 4800 baud sends, understands no command; noise:\n"
    "                   drops or changes some of the bytes it sends; unplugged:\n"
    "                   the device goes away once its path is printed (as\n"
    "                   SIGUSR1 does; SIGUSR2 plugs it in); short-lines: answers\n"
    "                   :SYST:STAT? with endless lines \"a\" and a CR, as fast as\n"
    "                   the other side takes them, and understands nothing more\n"
    "                   until the device is closed (the --log grows by three\n"
    "                   characters for every two bytes of them); a line on\n"
    "                   standard error then tells how many bytes went out\n"
    "  --seed N         seed of the noise and of the garbage (default 1)\n"
    "  --noise-rate R   share of bytes spoiled by the noise fault (default 0.01)\n"
    "  --behind MS      the receiver's time runs MS milliseconds (a fraction, or\n"
    "                   below zero: ahead) behind this machine's clock\n"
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

// ---- the command line ------------------------------------------------------

struct Options {
  ReceiverConfig config;
  std::string link;
  std::string log;
  long long burst = 0;  // --burst: bytes left to send at the first opening
  long behindMicroseconds = 0;  // --behind: the receiver's time behind this machine's clock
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

// A whole number from `low` to `high`.
template <typename Number>
bool ParseInRange(std::string_view text, long low, long high, Number& value) {
  long n = 0;
  if (!ParseLong(text, n) || n < low || n > high) return false;
  value = static_cast<Number>(n);
  return true;
}

bool ParseZone(std::string_view text, int& hours, int& minutes) {
  int h = 0, m = 0;
  const std::size_t comma = text.find(',');
  if (!ParseInRange(text.substr(0, comma), -12, 14, h)) return false;
  if (comma != std::string_view::npos && !ParseInRange(text.substr(comma + 1), -59, 59, m))
    return false;
  hours = h;
  minutes = m;
  return true;
}

bool ParseFault(std::string_view text, Fault& fault) {
  static const std::pair<const char*, Fault> kKinds[] = {
      {"none", Fault::kNone},     {"silent", Fault::kSilent},   {"garbage", Fault::kGarbageSpew},
      {"nmea", Fault::kNmeaSpew}, {"noise", Fault::kLineNoise}, {"unplugged", Fault::kUnplugged},
      {"short-lines", Fault::kShortLines}};
  for (const auto& [name, kind] : kKinds)
    if (text == name) {
      fault = kind;
      return true;
    }
  return false;
}

// An option that takes a value: what the value does to the options, false
// when it is refused with "<refusal> <value><hint>".
struct OptionRow {
  const char* name;
  const char* refusal;
  bool (*apply)(const std::string& value, Options& o);
  const char* hint = "";
};

constexpr long kLongMax = std::numeric_limits<long>::max();

constexpr OptionRow kOptions[] = {
    {"--baud", "bad baud rate",
     [](const std::string& value, Options& o) {
       speed_t code;  // a rate the pseudo-terminal can be set to
       return ParseInRange(value, 1, kLongMax, o.config.line.baud) &&
              quastro::SpeedCode(o.config.line.baud, code);
     }},
    {"--frame", "bad frame",
     [](const std::string& value, Options& o) { return ParseFrame(value, o.config.line); },
     " (for instance 8N1 or 7E1)"},
    {"--zone", "bad zone",
     [](const std::string& value, Options& o) {
       return ParseZone(value, o.config.zoneHours, o.config.zoneMinutes);
     }},
    {"--count", "bad count",
     [](const std::string& value, Options& o) { return ParseLong(value, o.config.lifetimeCount); }},
    {"--leap", "bad leap seconds",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, 99, o.config.leapSeconds);
     }},
    {"--ident", "",
     [](const std::string& value, Options& o) {
       o.config.identification = value;
       return true;
     }},
    {"--link", "",
     [](const std::string& value, Options& o) {
       o.link = value;
       return true;
     }},
    {"--log", "",
     [](const std::string& value, Options& o) {
       o.log = value;
       return true;
     }},
    {"--fault", "unknown fault",
     [](const std::string& value, Options& o) { return ParseFault(value, o.config.fault); }},
    {"--seed", "bad seed",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, kLongMax, o.config.noiseSeed);
     }},
    {"--noise-rate", "bad noise rate",
     [](const std::string& value, Options& o) {
       char* end = nullptr;
       const double r = std::strtod(value.c_str(), &end);
       if (!end || *end != '\0' || !(r >= 0 && r <= 1)) return false;
       o.config.noiseRate = r;
       return true;
     }},
    {"--behind", "bad time behind",
     [](const std::string& value, Options& o) {
       char* end = nullptr;
       const double ms = std::strtod(value.c_str(), &end);
       if (!end || *end != '\0' || !(ms >= -1e6 && ms <= 1e6)) return false;
       o.behindMicroseconds = std::lround(ms * 1000);
       return true;
     }},
    {"--burst", "bad burst length",
     [](const std::string& value, Options& o) {
       return ParseInRange(value, 0, kLongMax, o.burst);
     }},
};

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
    const OptionRow* option = nullptr;
    for (const OptionRow& row : kOptions)
      if (arg == row.name) option = &row;
    if (!option) return "unknown option " + arg;
    if (!hasValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    if (!option->apply(value, o)) return option->refusal + (" " + value) + option->hint;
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
  // Writes what the device has room for, each piece that went out also to
  // `written`.
  void writeTo(int fd, const std::function<void(std::string_view)>& written) {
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
      const ssize_t out = write(fd, chunk, n);
      if (out <= 0) {
        if (out < 0 && errno == EINTR) continue;
        if (out < 0 && errno == EAGAIN) return;  // full: POLLOUT says when to go on
        stop();
        return;
      }
      written(std::string_view(chunk, static_cast<std::size_t>(out)));
      left_ -= out;
      sent_ += out;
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

// ---- the short-line flood ---------------------------------------------------

// The lines of a receiver flooding under --fault short-lines, as fast as the
// other side takes them: the model decides when the flood starts (after the
// status query's echo) and when it ends (the device closed); its own lines,
// paced at its rate, are left out meanwhile. A line cut by a full device is
// finished first at the next write, so every line on the wire reads "a".
class ShortLineFlood {
 public:
  bool active() const { return active_; }
  // `last` is the last byte that went out before: after an "a" the flood
  // begins with the CR that ends its line.
  void start(char last) {
    active_ = true;
    offset_ = last == kLine[0] ? 1 : 0;
    sent_ = 0;
  }
  // The device was closed or pulled; a line on standard error tells how many
  // bytes went out.
  void stop() {
    if (!active_) return;
    active_ = false;
    std::fprintf(stderr, "quastro-sim: short lines: %lld bytes sent\n", sent_);
  }
  // Writes what the device has room for, each piece also to `written`.
  void writeTo(int fd, const std::function<void(std::string_view)>& written) {
    static const std::string kPattern = [] {
      std::string p;
      while (p.size() + kLine.size() <= kChunk) p += kLine;
      return p;
    }();
    while (active_) {
      const std::string_view piece = std::string_view(kPattern).substr(offset_);
      const ssize_t out = write(fd, piece.data(), piece.size());
      if (out <= 0) {
        if (out < 0 && errno == EINTR) continue;
        if (out < 0 && errno == EAGAIN) return;  // full: POLLOUT says when to go on
        stop();
        return;
      }
      written(piece.substr(0, static_cast<std::size_t>(out)));
      offset_ = (offset_ + static_cast<std::size_t>(out)) % kLine.size();
      sent_ += out;
    }
  }

 private:
  static constexpr std::string_view kLine = "a\r";
  bool active_ = false;
  std::size_t offset_ = 0;  // where in kLine the next byte is
  long long sent_ = 0;
};

// ---- clocks ----------------------------------------------------------------

MonoTime MonoNow() { return quastro::MonotonicNow(); }

// UTC at a monotonic instant, by the offset between the clocks now.
RealTime UtcAt(MonoTime t) {
  const quastro::TimeSample now = quastro::SampleBothClocks();
  return now.real + (t - now.mono);
}

// ---- descriptors -----------------------------------------------------------

// "what: the error's text" for the failure errno tells of.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// A descriptor this process owns: closed when its owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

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
// is lost, as characters are on a real line whose receiver is full. Returns
// how many went out.
std::size_t WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, std::min(bytes.size() - done, kChunk));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EAGAIN (full) or EIO: dropped
    }
  }
  return done;
}

// The receiver's end of the serial line: a pseudo-terminal pair, as a USB
// adapter that can be pulled out and plugged in again. It is plugged in for
// as long as it exists. Destroying it pulls it out: closing the master hangs
// the slave up, so the other side's reads fail and its poll reports POLLHUP;
// the link goes with it.
class Device {
 public:
  // A new pseudo-terminal at `line`, with `link` (unless empty) pointing to
  // its slave. Null, with `error` telling what failed, when it cannot be
  // made; nothing is left open then.
  static std::unique_ptr<Device> PlugIn(const LineSettings& line, const std::string& link,
                                        std::string& error);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  int master() const { return master_.get(); }
  int keep() const { return keep_.get(); }
  // The watch of the device's opens and closes; -1 when they cannot be seen.
  int watch() const { return watching_ ? watch_.get() : -1; }
  bool watching() const { return watching_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  Device() = default;

  // Closed in the reverse order: the watch, our slave descriptor, the master.
  Fd master_;
  // Our own descriptor of the slave keeps the pair alive while the other side
  // has it closed: the master then neither hangs up nor fails with EIO.
  Fd keep_;
  // Opens and closes of the device by others: the port's opening and release.
  Fd watch_;
  bool watching_ = false;
  std::string slavePath_;
  std::string link_;  // set once it points to the slave
};

std::unique_ptr<Device> Device::PlugIn(const LineSettings& line, const std::string& link,
                                       std::string& error) {
  std::unique_ptr<Device> d(new Device);
  auto failed = [&](const std::string& what) {
    error = Failure(what);
    return nullptr;
  };
  d->master_ = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!d->master_.valid()) return failed("posix_openpt");
  if (grantpt(d->master()) != 0 || unlockpt(d->master()) != 0) return failed("grantpt");
  const char* name = ptsname(d->master());
  if (!name) return failed("ptsname");
  d->slavePath_ = name;
  d->keep_ = Fd(open(d->slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!d->keep_.valid()) return failed("open slave");
  termios raw{};
  tcgetattr(d->keep(), &raw);
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (line.stopBits == 2) raw.c_cflag |= CSTOPB;
  speed_t speed = B9600;
  quastro::SpeedCode(line.baud, speed);  // checked with the options
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  tcsetattr(d->keep(), TCSANOW, &raw);

  d->watch_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  d->watching_ =
      d->watch_.valid() && inotify_add_watch(d->watch_.get(), d->slavePath_.c_str(),
                                             IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0;

  if (!link.empty()) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    if (symlink(d->slavePath_.c_str(), link.c_str()) != 0) return failed(link);
    d->link_ = link;
  }
  return d;
}

Device::~Device() {
  // The link goes only if it still points to this device.
  if (link_.empty()) return;
  char target[4096];
  const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slavePath_)
    unlink(link_.c_str());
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
  enum Source { kSignals, kWatch, kMaster, kTimer, kSources };

  void onSignal(MonoTime now);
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
  Fd signals_;
  Fd timer_;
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
  signals_ = Fd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_.valid()) return Failure("signalfd");
  // Wake-ups as close to their deadlines as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  timer_ = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_.valid()) return Failure("timerfd_create");
  if (std::string error = log_.open(options_.log); !error.empty()) return error;
  if (std::string error = plugIn(MonoNow()); !error.empty()) return error;
  if (options_.config.fault == Fault::kUnplugged) unplug(MonoNow());
  return "";
}

int Server::run() {
  while (running_) {
    if (device_) armTimer(MonoNow());
    const bool plugged = device_ != nullptr;
    pollfd fds[kSources] = {{signals_.get(), POLLIN, 0},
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
    if (!device_) continue;  // only the signals are watched then
    if (fds[kWatch].revents & POLLIN) onInotify(now);
    followComputerLine(now);
    onMaster(fds[kMaster].revents, now);
    if (fds[kTimer].revents & POLLIN) onTimer();
    deliver(now);
  }
  log_.flush();
  return 0;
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
    if (info.ssi_signo == SIGUSR1) {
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

// The event after `p` in a batch read from an inotify descriptor.
const char* NextEvent(const char* p) {
  return p + sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(p)->len;
}

// Whether an opening is among the events [from, end).
bool OpensIn(const char* from, const char* end) {
  for (const char* p = from; p < end; p = NextEvent(p))
    if (reinterpret_cast<const inotify_event*>(p)->mask & IN_OPEN) return true;
  return false;
}

void Server::onInotify(MonoTime now) {
  alignas(inotify_event) char events[kChunk];
  ssize_t n;
  while ((n = read(device_->watch(), events, sizeof events)) > 0) {
    const char* end = events + n;
    for (const char* p = events; p < end; p = NextEvent(p)) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const int before = othersOpen_;
      if (e->mask & IN_OPEN) {
        ++othersOpen_;
        masterHung_ = false;
      }
      if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && othersOpen_ > 0) --othersOpen_;
      // A close directly followed by a new opening in the same batch: what
      // waits on the line is then mostly the new opening's (its settings are
      // the terminal's now), so it is left for onMaster().
      if (before == 0 && othersOpen_ > 0)
        portOpened(now);
      else if (before > 0 && othersOpen_ == 0)
        portClosed(now, !OpensIn(NextEvent(p), end));
    }
  }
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
  Server server(std::move(options));
  if (std::string error = server.start(); !error.empty()) {
    std::fprintf(stderr, "quastro-sim: %s\n", error.c_str());
    return 1;
  }
  return server.run();
}
