// SPDX-License-Identifier: BSD-2-Clause
// What the benchmarks share: finding the programs they run, and the
// pseudo-terminals that stand in for serial ports, running a command for
// its output, and the wire log's text.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

namespace quastro::bench {

// The directory this benchmark was started from (the build directory).
inline std::string DirectoryOfThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// `name` in the directory of this benchmark.
inline std::string BesideThisProgram(const std::string& name) {
  return DirectoryOfThisProgram() + "/" + name;
}

// A new pseudo-terminal: its master descriptor, and in `slave` the device that
// the program under test opens as a port. -1 when none could be made.
inline int OpenPty(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  slave = ptsname(master);
  return master;
}

// Starts `simulator` (quastro-sim) with `options`, serving a pseudo-terminal
// reachable as `link`, its standard output dropped and its standard error to
// `errors` ("" keeps it); returns its pid once the link exists, or -1.
inline pid_t StartSimulator(const std::string& simulator, const std::string& link,
                            const std::vector<std::string>& options,
                            const std::string& errors = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    if (!errors.empty()) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
    }
    std::vector<char*> argv{const_cast<char*>(simulator.c_str()), const_cast<char*>("--link"),
                            const_cast<char*>(link.c_str())};
    for (const std::string& o : options) argv.push_back(const_cast<char*>(o.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    if (access(link.c_str(), F_OK) == 0) return pid;
    usleep(50'000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The clock `clock` in seconds.
inline double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs `argv` (its first word looked up in PATH when it holds no '/') with
// `environment` added, standard input from /dev/null and both outputs to
// `output`; returns its pid.
inline pid_t Spawn(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& output) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  FILE* in = std::fopen("/dev/null", "r");
  FILE* out = std::fopen(output.c_str(), "w");
  if (in) dup2(fileno(in), STDIN_FILENO);
  if (out) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(out), STDERR_FILENO);
  }
  for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// SIGTERM, then SIGKILL after 5 s; reaps it.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs the shell command of a dry-run autoset and reads the offset it
// measured ("Computer's clock was +0.000123 s off GPS time"); none when the
// run failed or said no offset.
inline std::optional<double> DryRunOffset(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::optional<double> offset;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    double seconds = 0;
    if (std::sscanf(line, "Computer's clock was %lf s off GPS time", &seconds) == 1)
      offset = seconds;
  }
  if (pclose(p) != 0) return std::nullopt;
  return offset;
}

// The bytes of a wire log line's text: \r, \n, \\ and \xNN undone.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    if (e == 'r')
      out += '\r';
    else if (e == 'n')
      out += '\n';
    else if (e == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else
      out += e;
  }
  return out;
}

// Runs `argv` (found on PATH), its standard output returned; its exit status
// in `status` (-1 when it could not run).
inline std::string Capture(const std::vector<std::string>& argv, int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
    }
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int s = 0;
  const bool ended = pid > 0 && waitpid(pid, &s, 0) == pid;
  if (status) *status = ended && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return text;
}

// The distance-wise nearest of `values` to `to` (1e18 when there are none).
inline double Nearest(const std::vector<double>& values, double to) {
  double best = 1e18;
  for (double v : values)
    if (std::fabs(v - to) < std::fabs(best - to)) best = v;
  return best;
}

// A local datagram socket bound at `path` (where chronyd's would be), -1
// when none could be.
inline int BoundDatagramSocket(const std::string& path) {
  const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (sock >= 0) close(sock);
    return -1;
  }
  return sock;
}

}  // namespace quastro::bench
