// SPDX-License-Identifier: BSD-2-Clause
// A stand-in for the keeper's side of the watchers, for the end-to-end test
// (tests/e2e/test_watchers.sh), on the real platform:
//
//   quastro-watchers-tool metrics DIR DEVICE   writes DIR/quastro.prom from a
//                                              fixed snapshot
//   quastro-watchers-tool serve SOCKET SECONDS serves watchers at SOCKET for
//                                              SECONDS (or until SIGTERM): the
//                                              snapshot's HEALTH to each new
//                                              one, a TIME object every 100 ms,
//                                              a page on request
//
// Status 0, 1 when the socket cannot be served (kInUse: 3), 2 for a bad
// command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/real/real_platform.h"
#include "serve/metrics.h"
#include "serve/watch_objects.h"
#include "serve/watcher_server.h"

namespace {

using namespace quastro;
using namespace std::chrono;

ReceiverHealth Snapshot() {
  ReceiverHealth h;
  h.time = sys_days{2026y / 12 / 31} + 16h + 35min + 44s;
  h.state = "locked";
  h.tfom = 3;
  h.ffom = 0;
  h.tiNs = 5.0;
  h.efcPercent = 26.01;
  h.holdoverS = 0;
  h.predictUs = 1.5;
  h.satellites = 7;
  h.leap = "0";
  h.valid = true;
  return h;
}

int Serve(RealPlatform& platform, const std::string& socket, int seconds) {
  platform.catchTerminations();
  WatcherServer server(platform);
  const PlatformError error = server.listen(socket);
  if (error.failed()) {
    std::fprintf(stderr, "cannot serve %s: %s\n", socket.c_str(), error.text.c_str());
    return error.kind == ErrorKind::kInUse ? 3 : 1;
  }
  const ReceiverHealth health = Snapshot();
  server.keepForNewWatchers(HealthObject(health));
  server.setPageSource([] { return PageObject(std::nullopt, 12, {"SYNCHRONIZATION", "TFOM 3"}); });
  std::printf("serving %s\n", socket.c_str());
  std::fflush(stdout);
  const MonoTime end = platform.now() + seconds * 1s;
  TimeReport report{health.time, TimeVerdict::kAccepted, std::nullopt, -0.000172,
                    "T2202612311635443000041"};
  while (platform.now() < end && platform.terminationRequested() == 0) {
    server.broadcast(TimeObject(report));
    *report.time += 1s;
    server.serve(platform.now() + 100ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  RealPlatform platform({});
  if (args.size() == 3 && args[0] == "metrics")
    return WriteMetrics(platform, args[1], args[2], Snapshot()).failed() ? 1 : 0;
  if (args.size() == 3 && args[0] == "serve") return Serve(platform, args[1], std::atoi(args[2].c_str()));
  std::fprintf(stderr, "usage: quastro-watchers-tool metrics DIR DEVICE | serve SOCKET SECONDS\n");
  return 2;
}
