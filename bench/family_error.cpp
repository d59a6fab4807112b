// SPDX-License-Identifier: BSD-2-Clause
// How close to the truth quastro gets with each receiver of the family, and
// how close anything reading the same pseudo-terminal could get. For each
// model quastro-sim serves the receiver 50 ms behind this machine's clock:
//
//   autoset   several dry runs; each one's error is the offset it measured
//             less the 50 ms the clock is ahead;
//   refclock  the sample datagrams, taken at the socket where chronyd would
//             be; each one's error is its offset against the truth;
//   floor     a reader of a few lines and no quastro: read(2) in a loop on
//             the same kind of pseudo-terminal, stamping the first byte of
//             each time code with CLOCK_REALTIME; its error is that stamp
//             against the truth, the pseudo-terminal's own delivery.
//
// quastro bounds a code's start by every byte of it, the one seen soonest
// after it came winning, so it can come in under the floor; a line below the
// table gives the floor reader doing the same, and another the simulator's
// own lateness against its ideal, which the autoset column holds besides
// quastro's error.
//
// The truth is quastro-sim's wire log: it stamps each line with the
// monotonic instant its first byte had reached the other side, so that less
// one character time is when the code began on the line. A 17-position code
// begins the second it names; a T1 or T2 code begins 20 ms after the edge of
// the second before it, so the second it names starts 980 ms after it.
//
// The Z3801A is given its factory frame, 7O1, which a pseudo-terminal
// cannot carry: quastro asks it for the 8N1 it carries, and the simulator
// ignores the frame there; 10 bits a character either way.
//
// Usage: bench_family_error [builddir] [autosets] [refclock-seconds]
//        [floor-seconds]   (default: this program's directory, 5 autosets,
//        20 s of refclock and 10 s of the floor reader per model)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/sock_sample.h"
#include "sim/receiver_family.h"

namespace {

using quastro::bench::Nearest;
using quastro::bench::Now;
using quastro::bench::BoundDatagramSocket;
using quastro::bench::Stop;
using quastro::bench::Unescape;

constexpr double kBehind = 0.050;  // seconds: quastro-sim's --behind 50

struct Model {
  const char* name;  // quastro-sim's --model
  int baud;
  const char* frame;  // quastro's frame word; "" for none
  bool tCode;         // T1 or T2 rather than the 17-position code
  bool polled;        // the code only answers :ptim:tcod?
  double CharacterTime() const { return 10.0 / baud; }
  // From the start of a code on the line to the start of the second it names.
  double Lead() const {
    return tCode ? 1.0 - std::chrono::duration<double>(quastro::sim::kTimeCodeAfterEdge).count()
                 : 0.0;
  }
};

const Model kModels[] = {
    {"z3816a", 9600, "", false, false},
    {"58503a", 9600, "", true, false},
    {"z3801a", 19200, "7O1", true, true},
};

// The environment of every quastro run: its ports the simulator's device and
// a path that is not there, its settings in the benchmark's directory, a dry
// run.
std::string QuastroEnvironment(const std::string& dir, const std::string& device) {
  return "HOME='" + dir + "' XDG_CONFIG_HOME='" + dir + "/config' QUASTRO_COM1='" + device +
         "' QUASTRO_COM2='" + dir + "/none' QUASTRO_DRY_RUN=1 ";
}

std::string LineWords(const Model& m) {
  return std::to_string(m.baud) + (*m.frame ? std::string(" ") + m.frame : "");
}

// Where in `line` (a line of bytes as received) a time code begins; npos
// for none. A 17-position code is the 17 bytes before the CR LF, each a
// digit's value; a T1 or T2 code begins with its letters.
std::size_t CodeStart(const std::string& line, const Model& m) {
  static const std::regex tLine("T2[0-9]{14}|T1#H[0-9A-F]{8}");
  if (m.tCode) {
    std::smatch found;
    if (!std::regex_search(line, found, tLine)) return std::string::npos;
    return static_cast<std::size_t>(found.position(0));
  }
  std::string body = line;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (body.size() < 17) return std::string::npos;
  const std::size_t start = body.size() - 17;
  for (std::size_t i = start; i < body.size(); ++i)
    if (static_cast<unsigned char>(body[i]) > 9) return std::string::npos;
  // Echo and prompts may stand before it, never more code bytes.
  if (start > 0 && static_cast<unsigned char>(body[start - 1]) <= 9) return std::string::npos;
  return start;
}

// The system-clock instants at which the codes the simulator sent began on
// the line, from its wire log.
std::vector<double> TruthStarts(const std::string& log, const Model& m, double realMinusMono) {
  std::vector<double> starts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space, 3, " < ") != 0) continue;
    const std::string bytes = Unescape(line.substr(space + 3));
    const std::size_t at = CodeStart(bytes, m);
    if (at == std::string::npos) continue;
    // The stamp is the first byte's arrival: the line began a character
    // time before, the code `at` characters after that.
    starts.push_back(std::atof(line.substr(0, space).c_str()) + realMinusMono +
                     (static_cast<double>(at) - 1) * m.CharacterTime());
  }
  return starts;
}

struct Stats {
  double median = 0, worst = 0;
  std::size_t n = 0;
};
Stats Of(std::vector<double> errors) {
  Stats s;
  s.n = errors.size();
  if (errors.empty()) return s;
  for (double& e : errors) e = std::fabs(e);
  std::sort(errors.begin(), errors.end());
  s.median = errors[errors.size() / 2];
  s.worst = errors.back();
  return s;
}

// ---- autoset ---------------------------------------------------------------

std::vector<double> AutosetErrors(const std::string& dir, const std::string& device,
                                  const std::string& quastro, const Model& m, int runs,
                                  int& failed) {
  std::vector<double> errors;
  for (int i = 0; i < runs; ++i) {
    const std::string command = QuastroEnvironment(dir, device) + "'" + quastro +
                                "' --dry-run autoset 1 " + LineWords(m) + " </dev/null 2>&1";
    if (const std::optional<double> seconds = quastro::bench::DryRunOffset(command))
      errors.push_back(*seconds - kBehind);
    else
      ++failed;
  }
  return errors;
}

// ---- refclock --------------------------------------------------------------

std::vector<double> RefclockErrors(const std::string& dir, const std::string& device,
                                   const std::string& quastro, const std::string& log,
                                   const Model& m, int seconds) {
  const std::string relay = dir + "/relay.sock";
  unlink(relay.c_str());
  const int sock = BoundDatagramSocket(relay);
  if (sock < 0) {
    std::printf("family_error: cannot bind %s\n", relay.c_str());
    return {};
  }
  const double realMinusMono = Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command = "exec env " + QuastroEnvironment(dir, device) + "'" + quastro +
                                "' refclock 1 " + LineWords(m) + " --chrony-sock '" + relay +
                                "' </dev/null >'" + dir + "/refclock.out' 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<quastro::SockSample> samples;
  const double end = Now(CLOCK_MONOTONIC) + seconds;
  while (Now(CLOCK_MONOTONIC) < end) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char bytes[128];
    const ssize_t n = recv(sock, bytes, sizeof bytes, 0);
    if (n <= 0) continue;
    if (auto s = quastro::DecodeSockSample(std::string_view(bytes, static_cast<std::size_t>(n))))
      samples.push_back(*s);
  }
  Stop(pid);
  close(sock);
  unlink(relay.c_str());
  usleep(300'000);  // the simulator's log takes the last lines

  // Each sample against the start of the second it names, as the line had it.
  const std::vector<double> starts = TruthStarts(log, m, realMinusMono);
  std::vector<double> errors;
  for (const quastro::SockSample& s : samples) {
    const double tv = std::chrono::duration<double>(s.systemTime).count();
    const double utc = std::round(tv + s.offset);
    // The system-clock instant at which the receiver's second `utc` began.
    const double began = Nearest(starts, utc + kBehind - m.Lead()) + m.Lead();
    if (std::fabs(began - (utc + kBehind)) > 0.2) continue;  // no code logged for it
    errors.push_back(s.offset - (utc - began));
  }
  return errors;
}

// ---- the floor -------------------------------------------------------------

speed_t Speed(int baud) { return baud == 19200 ? B19200 : B9600; }

void Say(int fd, const char* line) {
  const std::string text = std::string(line) + "\r\n";
  if (write(fd, text.data(), text.size()) < 0) std::perror("family_error: write");
}

// When a code began on the line as a reader of read(2) tells it: from its
// first byte's arrival alone, and from the byte of the code that arrived
// soonest after it was due (each byte bounds the code's start: it began so
// many character times after it).
struct FloorStamp {
  double first, best;
};

// Reads the device for `seconds`, asking for the time code as the model
// needs; returns the system-clock instants at which each code began on the
// line.
std::vector<FloorStamp> FloorStamps(const std::string& device, const Model& m, int seconds) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, Speed(m.baud));
  cfsetospeed(&t, Speed(m.baud));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  Say(fd, m.polled ? ":ptim:tcod?" : ":ptim:tcod:cont 1");

  std::vector<FloorStamp> stamps;
  std::string line;
  std::vector<double> arrived;  // the instant each byte of `line` began on the line
  const double end = Now(CLOCK_MONOTONIC) + seconds;
  // An alarm ends a read that the receiver never answers.
  while (Now(CLOCK_MONOTONIC) < end) {
    char bytes[256];
    alarm(2);
    const ssize_t n = read(fd, bytes, sizeof bytes);
    const double now = Now(CLOCK_REALTIME);
    alarm(0);
    if (n <= 0) break;
    // The last byte read had just arrived; those before it came a
    // character time apart; each began a character time before it arrived.
    for (ssize_t i = 0; i < n; ++i) {
      line += bytes[i];
      arrived.push_back(now - static_cast<double>(n - i) * m.CharacterTime());
      // A T1 code of the Z3801A ends at its CR; the others at LF.
      const bool ends = bytes[i] == '\n' || (m.polled && bytes[i] == '\r');
      if (!ends) continue;
      if (const std::size_t at = CodeStart(line, m); at != std::string::npos) {
        FloorStamp stamp{arrived[at], arrived[at]};
        for (std::size_t k = at; k < arrived.size(); ++k)
          stamp.best =
              std::min(stamp.best, arrived[k] - static_cast<double>(k - at) * m.CharacterTime());
        stamps.push_back(stamp);
        if (m.polled) Say(fd, ":ptim:tcod?");
      }
      line.clear();
      arrived.clear();
    }
  }
  if (!m.polled) Say(fd, ":ptim:tcod:cont 0");
  close(fd);
  return stamps;
}

struct FloorErrors {
  std::vector<double> first, best;
};
FloorErrors FloorErrorsOf(const std::string& device, const std::string& log, const Model& m,
                          int seconds) {
  const double realMinusMono = Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
  const std::vector<FloorStamp> stamps = FloorStamps(device, m, seconds);
  usleep(300'000);
  const std::vector<double> starts = TruthStarts(log, m, realMinusMono);
  FloorErrors errors;
  for (const FloorStamp& stamp : stamps) {
    const double truth = Nearest(starts, stamp.first);
    if (std::fabs(stamp.first - truth) > 0.2) continue;
    errors.first.push_back(stamp.first - truth);
    errors.best.push_back(stamp.best - truth);
  }
  return errors;
}

// How late the simulator put the seconds on the line, by its wire log,
// against its ideal (exactly 50 ms behind this machine's clock): what the
// autoset column holds besides quastro's own error.
std::vector<double> SimulatorLateness(const std::string& log, const Model& m) {
  const double realMinusMono = Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
  std::vector<double> late;
  for (double start : TruthStarts(log, m, realMinusMono)) {
    const double edge = start + m.Lead() - kBehind;  // in the receiver's time
    late.push_back(edge - std::round(edge));
  }
  return late;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = argc > 1 ? argv[1] : quastro::bench::DirectoryOfThisProgram();
  const int autosets = argc > 2 ? std::atoi(argv[2]) : 5;
  const int refclockSeconds = argc > 3 ? std::atoi(argv[3]) : 20;
  const int floorSeconds = argc > 4 ? std::atoi(argv[4]) : 10;
  const std::string quastro = build + "/quastro", simulator = build + "/quastro-sim";
  if (access(quastro.c_str(), X_OK) != 0 || access(simulator.c_str(), X_OK) != 0) {
    std::printf("family_error: quastro or quastro-sim not built in %s; nothing measured\n",
                build.c_str());
    return 0;
  }
  // SIGALRM interrupts the floor reader's read, nothing more.
  struct sigaction alarmOnly {};
  alarmOnly.sa_handler = [](int) {};
  sigaction(SIGALRM, &alarmOnly, nullptr);

  struct Row {
    const Model* model;
    Stats autoset, refclock, floor, floorBest, late;
    int failed = 0;
  };
  std::vector<Row> rows;
  bool complete = true;
  for (const Model& m : kModels) {
    char tmpl[] = "/tmp/quastro-bench-family-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) return 1;
    const std::string dir = made, device = dir + "/gps", log = dir + "/sim.log";
    const pid_t sim = quastro::bench::StartSimulator(
        simulator, device, {"--model", m.name, "--behind", "50", "--log", log}, dir + "/sim.err");
    if (sim <= 0) {
      std::printf("family_error: quastro-sim --model %s gave no device\n", m.name);
      return 1;
    }
    Row row{&m, {}, {}, {}, {}, {}, 0};
    row.autoset = Of(AutosetErrors(dir, device, quastro, m, autosets, row.failed));
    row.refclock = Of(RefclockErrors(dir, device, quastro, log, m, refclockSeconds));
    const FloorErrors floor = FloorErrorsOf(device, log, m, floorSeconds);
    row.floor = Of(floor.first);
    row.floorBest = Of(floor.best);
    row.late = Of(SimulatorLateness(log, m));
    Stop(sim);
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0)
      std::printf("family_error: could not remove %s\n", dir.c_str());
    if (row.autoset.n == 0 || row.refclock.n == 0 || row.floor.n == 0 || row.failed)
      complete = false;
    rows.push_back(row);
  }

  std::printf("family_error: |error| in microseconds, median / worst; the receiver 50 ms behind\n");
  std::printf("%-8s | %-19s | %-19s | %-19s\n", "model", "autoset", "refclock", "floor");
  std::printf("---------+---------------------+---------------------+--------------------\n");
  auto cell = [](const Stats& s) {
    char text[64];
    if (s.n == 0)
      std::snprintf(text, sizeof text, "%s", "-");
    else
      std::snprintf(text, sizeof text, "%7.1f / %7.1f", s.median * 1e6, s.worst * 1e6);
    return std::string(text);
  };
  for (const Row& r : rows)
    std::printf("%-8s | %-19s | %-19s | %-19s\n", r.model->name, cell(r.autoset).c_str(),
                cell(r.refclock).c_str(), cell(r.floor).c_str());
  for (const Row& r : rows)
    std::printf(
        "%s (%s): %zu autosets (%d failed), %zu refclock samples, %zu codes read by the "
        "floor reader\n",
        r.model->name, LineWords(*r.model).c_str(), r.autoset.n, r.failed, r.refclock.n, r.floor.n);
  // quastro bounds a code's start by every byte of it, not the first alone;
  // the floor reader doing the same, and the part of autoset's figure that is
  // the simulator's own.
  for (const Row& r : rows)
    std::printf(
        "%s: floor from the code's soonest byte %s us; the simulator's own lateness "
        "(inside autoset's figure) %s us\n",
        r.model->name, cell(r.floorBest).c_str(), cell(r.late).c_str());
  return complete ? 0 : 1;
}
