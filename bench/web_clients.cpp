// SPDX-License-Identifier: BSD-2-Clause
// quastro web with 16 browsers: 16 event-stream clients (GET /events, read
// as fast as they come) against quastro web beside a keeper on quastro-sim
// (health read every second, so the stream carries a TIME and a HEALTH
// each second), for QUASTRO_BENCH_SECONDS (default 30). Prints the page's
// size, the time to the first values (connect to the first time event), the
// server's CPU (user + system over the run, in % of one core) and memory
// (VmRSS and VmHWM), the events each client got, and whether a 17th stream
// was refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace quastro::bench;

// Binding to port 0 makes the kernel pick an unused loopback port, which getsockname reads back.
// The socket must be closed before quastro web can listen on that port.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Gives -1 when the connection fails, as it does while the server is not listening yet. Fetch
// turns that into an empty answer, which main's waiting loops take as a reason to try again.
int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void Ask(int s, const std::string& path, int port) {
  const std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  (void)!write(s, r.data(), r.size());
}

// The whole answer to one request (the server closes after it).
std::string Fetch(int port, const std::string& path) {
  const int s = Connect(port);
  if (s < 0) return "";
  Ask(s, path, port);
  std::string all;
  char buffer[65536];
  pollfd p{s, POLLIN, 0};
  // The 5 s limit is for each wait, not for the whole answer. A longer silence ends the reading,
  // and what came before it is returned.
  while (poll(&p, 1, 5000) > 0) {
    const ssize_t n = read(s, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  close(s);
  return all;
}

// user + system ticks of `pid`.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  // The command name stands in parentheses and may itself hold spaces or parentheses, so counting
  // starts after the last one. Adding 2 skips it and the space, which leaves field 3 first.
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // The ticks become seconds here: at 100 ticks a second, utime 250 and stime 50 give 3.0.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives the value with its unit, such as "5120 kB", or "?" when no line has the key. The colon in
// the match keeps a key from matching a longer one that starts with it.
std::string Status(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key + ":", 0) == 0) {
      std::size_t a = line.find_first_not_of(" \t", key.size() + 1);
      return line.substr(a);
    }
  return "?";
}

}  // namespace

int main() {
  const char* env = getenv("QUASTRO_BENCH_SECONDS");
  // Text that atof cannot read counts as 0: the reading loop is then skipped, no client has an
  // event, and the exit status is 1.
  const double seconds = env ? std::atof(env) : 30;
  char pattern[] = "/tmp/quastro-bench-web.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string quastro = BesideThisProgram("quastro");
  const pid_t sim = StartSimulator(BesideThisProgram("quastro-sim"), dir + "/gps", {});
  if (sim < 0) {
    std::fprintf(stderr, "bench_web_clients: quastro-sim did not start\n");
    return 1;
  }
  const std::string sock = dir + "/keeper.sock";
  const pid_t keeper =
      Spawn({quastro, "refclock", "1", "9600", "--chrony-sock", dir + "/none.sock", "--serve", sock,
             "--history-dir", dir + "/history", "--health-every", "1s"},
            {"QUASTRO_DRY_RUN=1", "QUASTRO_COM1=" + dir + "/gps", "QUASTRO_COM2=" + dir + "/none",
             "HOME=" + dir},
            dir + "/keeper.out");
  // Waits up to about 5 s (100 times 50 ms) for the keeper's socket to appear, then goes on either
  // way.
  for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; ++i) usleep(50'000);
  const int port = FreePort();
  const pid_t web = Spawn({quastro, "web", sock, "--listen", "127.0.0.1:" + std::to_string(port),
                           "--history-dir", dir + "/history"},
                          {"QUASTRO_COM1=" + dir + "/none", "QUASTRO_COM2=" + dir + "/none"},
                          dir + "/web.out");
  std::string page;
  for (int i = 0; i < 100 && page.empty(); ++i) {
    usleep(50'000);
    page = Fetch(port, "/");
  }
  // The size without the headers: with the blank line found at 196 in an answer of 1000 bytes,
  // 1000 - 200 = 800. The min keeps an empty page at 0 instead of wrapping below it.
  const std::size_t body = page.size() - std::min(page.size(), page.find("\r\n\r\n") + 4);
  // The keeper reached and its first codes taken.
  for (int i = 0; i < 100 && Fetch(port, "/live").find("\"offset_us\":[[") == std::string::npos; ++i)
    usleep(100'000);

  // The check for a 17th stream rests on this being the number of streams the server accepts at
  // once; change both together.
  constexpr int kClients = 16;
  struct Client {
    int fd = -1;
    // `first` is the seconds from `connected` to the first time event, and stays -1 until one
    // comes.
    double connected = 0, first = -1;
    std::size_t times = 0, bytes = 0;
    std::string tail;
  };
  std::vector<Client> clients(kClients);
  const double cpu0 = CpuSeconds(web);
  const double t0 = Now(CLOCK_MONOTONIC);
  for (Client& c : clients) {
    c.fd = Connect(port);
    // Taken after the connection is made and before the request, so the wait covers the answer but
    // not the connecting. It also covers opening the later clients, as nothing is read until all
    // have asked.
    c.connected = Now(CLOCK_MONOTONIC);
    Ask(c.fd, "/events", port);
  }
  std::vector<pollfd> fds;
  // Same order as `clients`: the loop below uses one index for both.
  for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
  char buffer[65536];
  while (Now(CLOCK_MONOTONIC) - t0 < seconds) {
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        // poll skips a negative descriptor, so an ended stream is no longer watched. The client
        // keeps its own copy for the close at the end.
        fds[i].fd = -1;
        continue;
      }
      Client& c = clients[i];
      c.bytes += static_cast<std::size_t>(n);
      c.tail.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t at; (at = c.tail.find("event: time\n")) != std::string::npos;) {
        if (c.first < 0) c.first = Now(CLOCK_MONOTONIC) - c.connected;
        ++c.times;
        // 12 is the length of "event: time\n". Erasing through it keeps an event from being
        // counted twice.
        c.tail.erase(0, at + 12);
      }
      // A marker may be cut between two reads, "event: ti" and then "me\n", so the end of the text
      // is kept. At most 11 bytes are needed for that; 100 is ample and still bounds the memory.
      if (c.tail.size() > 100) c.tail.erase(0, c.tail.size() - 100);
    }
  }
  const double wall = Now(CLOCK_MONOTONIC) - t0;
  // The 16 still open: a 17th is refused.
  const bool seventeenth = Fetch(port, "/events").rfind("HTTP/1.1 503", 0) == 0;
  // Read after the 17th request, so its cost is included, though `wall` stopped before it.
  const double cpu = CpuSeconds(web) - cpu0;
  const std::string rss = Status(web, "VmRSS"), hwm = Status(web, "VmHWM");
  std::size_t least = ~std::size_t{0}, most = 0, bytes = 0;
  double firstWorst = 0;
  for (const Client& c : clients) {
    least = std::min(least, c.times);
    most = std::max(most, c.times);
    bytes += c.bytes;
    // A client without a time event has -1 here and does not raise the maximum; it shows as a
    // least count of 0 instead.
    firstWorst = std::max(firstWorst, c.first);
  }
  for (Client& c : clients) close(c.fd);
  std::printf("web: page %zu bytes\n", body);
  std::printf("web: %d event streams for %.1f s: time events per client %zu to %zu, %zu bytes in all\n",
              kClients, wall, least, most, bytes);
  std::printf("web: first values (connect to the first time event) at most %.2f ms\n", firstWorst * 1000);
  std::printf("web: server CPU %.3f s in %.1f s = %.2f %% of one core\n", cpu, wall, 100 * cpu / wall);
  std::printf("web: server memory VmRSS %s, VmHWM %s\n", rss.c_str(), hwm.c_str());
  std::printf("web: a 17th event stream %s\n", seventeenth ? "refused (503)" : "NOT refused");
  Stop(web);
  Stop(keeper);
  Stop(sim);
  std::string rm = "rm -rf '" + dir + "'";
  (void)!system(rm.c_str());
  // Success needs both the refusal and at least one time event for every client.
  return seventeenth && least > 0 ? 0 : 1;
}
