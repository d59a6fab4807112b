// SPDX-License-Identifier: BSD-2-Clause
// The watcher service on the simulated platform: the test's watchers
// connect, read and write through the same platform as the server, on
// virtual time. What each watcher sees, in order; the limits; one
// that never reads dropped once it is 64 KB behind, without the others
// missing a line; the page request; anything else an ERROR that changes
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "serve/metrics.h"
#include "serve/watch_objects.h"
#include "serve/watcher_server.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/run/quastro/dev-ttyUSB0.sock";
const std::string kVersion = VersionObject("9.9.9");

struct Watchers : ::testing::Test {
  sim::SimPlatform platform;
  WatcherServer server{platform, "9.9.9"};

  void SetUp() override { ASSERT_FALSE(server.listen(kPath, "quastro").failed()); }

  StreamId connect() {
    const StreamOpened opened = platform.streamConnect(kPath, platform.now() + 1s);
    EXPECT_FALSE(opened.error.failed()) << opened.error.text;
    return opened.id;
  }
  void say(StreamId watcher, const std::string& bytes) {
    std::size_t sent = 0;
    ASSERT_FALSE(platform.streamSend(watcher, bytes, sent).failed());
    ASSERT_EQ(sent, bytes.size());
  }
  // The whole lines the watcher has been sent, and whether the server
  // closed its end.
  struct Heard {
    std::vector<std::string> lines;
    bool closed = false;
  };
  Heard hear(StreamId watcher) {
    Heard heard;
    std::string bytes;
    for (;;) {
      const std::size_t before = bytes.size();
      if (platform.streamReceive(watcher, bytes).kind == ErrorKind::kEnded) {
        heard.closed = true;
        break;
      }
      if (bytes.size() == before) break;
    }
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
      heard.lines.push_back(bytes.substr(start, end - start));
    return heard;
  }
};

TEST_F(Watchers, EachGetsVersionThenEveryLineInOrder) {
  EXPECT_EQ(platform.streams().socketFiles().at(kPath).mode, 0660u);
  EXPECT_EQ(platform.streams().socketFiles().at(kPath).group, "quastro");
  const StreamId a = connect();
  server.broadcast("{\"n\":0}");  // before a is taken: not a's
  server.serve(platform.now());
  server.keepForNewWatchers("{\"class\":\"HEALTH\"}");
  const StreamId b = connect();
  server.serve(platform.now());
  for (int n = 1; n <= 3; ++n) server.broadcast("{\"n\":" + std::to_string(n) + "}");
  EXPECT_EQ(hear(a).lines, (std::vector<std::string>{kVersion, "{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
  EXPECT_EQ(hear(b).lines, (std::vector<std::string>{kVersion, "{\"class\":\"HEALTH\"}", "{\"n\":1}",
                                                     "{\"n\":2}", "{\"n\":3}"}));
  EXPECT_EQ(server.watcherCount(), 2u);

  // A watcher that leaves is closed on the server's side too.
  platform.streamClose(a);
  server.serve(platform.now());
  EXPECT_EQ(server.watcherCount(), 1u);
}

// Up to 32 watchers, 8 of one user (the peer's uid): a connection beyond
// either limit gets a short stay: VERSION, the answer to its first request,
// then why and the close, or why and the close after 1 s; one more of the
// same user meanwhile ends the stay before it. Idle connections of one user never
// hold the others, or that user's own status, out.
TEST(WatcherLimits, BeyondEitherLimitAShortStayThenWhy) {
  struct Case {
    const char* what;
    int fullUsers;  // users that hold 8 watchers each
    long newcomer;  // the user of the connections beyond
    const char* why;
  };
  const Case cases[] = {
      {"32 of four users, then a fifth user", 4, 2000, "too many watchers (32)"},
      {"8 of one user, then that user again", 1, 1000, "too many watchers of this user (8)"},
      {"32 of four users, then one of them", 4, 1001, "too many watchers (32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPlatform platform;
    WatcherServer server{platform, "9.9.9"};
    ASSERT_FALSE(server.listen(kPath).failed());
    const std::string page = PageObject(std::nullopt, 1.0, {"row"});
    server.setPageSource([&page] { return page; });
    const auto connect = [&] { return platform.streamConnect(kPath, platform.now()).id; };
    const auto hear = [&](StreamId w) {
      std::string bytes;
      bool closed = false;
      for (std::size_t before = 1; before != bytes.size();) {
        before = bytes.size();
        closed = platform.streamReceive(w, bytes).kind == ErrorKind::kEnded;
        if (closed) break;
      }
      std::vector<std::string> lines;
      for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(bytes.substr(at, end - at));
      return std::make_pair(lines, closed);
    };
    const std::string why = ErrorObject(c.why);
    std::vector<StreamId> held;
    for (int u = 0; u < c.fullUsers; ++u) {
      platform.streams().setUser(1000 + u);
      for (std::size_t i = 0; i < WatcherServer::kMostPerUser; ++i) held.push_back(connect());
      server.service();
    }
    EXPECT_EQ(server.watcherCount(), held.size());

    platform.streams().setUser(c.newcomer);
    const StreamId idle = connect();
    server.service();
    EXPECT_EQ(hear(idle), std::make_pair(std::vector<std::string>{kVersion}, false));
    // The next of the same user ends the idle one's stay.
    const StreamId meanwhile = connect();
    server.service();
    EXPECT_EQ(hear(idle), std::make_pair(std::vector<std::string>{why}, true));
    EXPECT_EQ(hear(meanwhile), std::make_pair(std::vector<std::string>{kVersion}, false));
    // An idle one is told and closed after 1 s, by a wait of the platform's
    // that serves the server.
    platform.serveStreamsInWaits(&server);
    platform.waitForActivity(WatcherServer::kShortStay - 1ms, 0);
    EXPECT_EQ(hear(meanwhile).second, false);
    platform.waitForActivity(WatcherServer::kShortStay, 0);
    EXPECT_EQ(hear(meanwhile), std::make_pair(std::vector<std::string>{why}, true));
    platform.serveStreamsInWaits(nullptr);
    // One that asks (status) gets its answer, then why.
    const StreamId asking = connect();
    std::size_t sent = 0;
    platform.streamSend(asking, "{\"class\":\"PAGE\"}\n", sent);
    server.service();
    EXPECT_EQ(hear(asking), std::make_pair(std::vector<std::string>{kVersion, page, why}, true));
    EXPECT_EQ(server.watcherCount(), held.size());
    // One leaves: the next one of its user is a watcher.
    platform.streamClose(held.back());
    server.service();
    platform.streams().setUser(999 + c.fullUsers);
    const StreamId next = connect();
    server.service();
    EXPECT_EQ(hear(next), std::make_pair(std::vector<std::string>{kVersion}, false));
    EXPECT_EQ(server.watcherCount(), held.size());
  }
}

TEST_F(Watchers, OneThatNeverReadsIsDroppedAndTheOthersMissNothing) {
  platform.streams().setBufferSize(4096);  // the socket's own buffer takes this much
  const StreamId sleeper = connect();
  const StreamId reader = connect();
  server.serve(platform.now());
  std::vector<std::string> read = hear(reader).lines;
  const std::string line(299, 'x');
  std::size_t broadcasts = 0;
  // 64 KB queued and 4 KB in the socket: dropped at the 231st line of 300 bytes.
  while (server.watcherCount() == 2 && broadcasts < 1000) {
    server.broadcast(std::to_string(broadcasts++) + line);
    const Heard heard = hear(reader);
    read.insert(read.end(), heard.lines.begin(), heard.lines.end());
  }
  EXPECT_EQ(server.watcherCount(), 1u);
  EXPECT_GT(broadcasts * (line.size() + 4), WatcherServer::kMostQueued);
  EXPECT_LT(broadcasts * (line.size() + 4), WatcherServer::kMostQueued + 4096 + 2 * 304);
  for (int more = 0; more < 10; ++more) server.broadcast(std::to_string(broadcasts++) + line);
  const Heard rest = hear(reader);
  read.insert(read.end(), rest.lines.begin(), rest.lines.end());
  ASSERT_EQ(read.size(), broadcasts + 1);
  EXPECT_EQ(read[0], kVersion);
  for (std::size_t n = 0; n < broadcasts; ++n) ASSERT_EQ(read[n + 1], std::to_string(n) + line);
  // The sleeper finds what its socket took, then the end.
  const Heard slept = hear(sleeper);
  EXPECT_TRUE(slept.closed);
  EXPECT_EQ(slept.lines.front(), kVersion);
}

TEST_F(Watchers, PageOnRequestAndErrorsForAnythingElse) {
  int pages = 0;
  const StreamId w = connect();
  server.serve(platform.now());
  say(w, "{\"class\":\"PAGE\"}\n");
  server.serve(platform.now());
  EXPECT_EQ(hear(w).lines, (std::vector<std::string>{kVersion, ErrorObject("no status page yet")}));

  server.setPageSource([&pages] {
    ++pages;
    return PageObject(std::nullopt, 1.0, {"row"});
  });
  const std::string page = PageObject(std::nullopt, 1.0, {"row"});
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> answers;
  };
  const std::string tooLong = ErrorObject("request longer than 4096 bytes");
  const Case cases[] = {
      {"the request", "{\"class\":\"PAGE\"}\n", {page}},
      {"with CR LF, in two pieces", "{\"class\":", {}},
      {"its end", "\"PAGE\"}\r\n", {page}},
      {"blank lines", "\n \n", {}},
      {"two at once", "{\"class\":\"PAGE\"}\n{\"class\":\"PAGE\"}\n", {page, page}},
      {"another class", "{\"class\":\"WATCH\"}\n",
       {ErrorObject("unknown request class \"WATCH\"; only PAGE")}},
      {"noise", "\x01\xff\n", {ErrorObject("not a JSON object on one line")}},
      {"a receiver command", ":SYST:STAT?\n", {ErrorObject("not a JSON object on one line")}},
      {"too long, then its rest dropped", std::string(5000, 'a') + "{\"class\":\"PAGE\"}\n", {tooLong}},
      {"the next line counts", "{\"class\":\"PAGE\"}\n", {page}},
  };
  for (const Case& c : cases) {
    say(w, c.bytes);
    server.serve(platform.now());
    EXPECT_EQ(hear(w).lines, c.answers) << c.label;
  }
  EXPECT_EQ(pages, 5);
  EXPECT_EQ(server.watcherCount(), 1u);
  // Nothing a watcher said went anywhere else: no serial line was opened.
  EXPECT_TRUE(platform.openedDevices().empty());
}

TEST_F(Watchers, ServeWakesForWatchersUntilItsDeadline) {
  const StreamId w = connect();
  const MonoTime start = platform.now();
  server.serve(start + 250ms);
  EXPECT_EQ(platform.now(), start + 250ms);
  EXPECT_EQ(hear(w).lines, (std::vector<std::string>{kVersion}));
  // A termination request ends the wait at once.
  platform.requestTerminationAt(platform.now() + 100ms, 15);
  server.serve(platform.now() + 10s);
  EXPECT_EQ(platform.now(), start + 350ms);
}

TEST_F(Watchers, ALiveSocketIsRefusedAndTheListenerGoesWithItsServer) {
  WatcherServer second(platform);
  EXPECT_EQ(second.listen(kPath).kind, ErrorKind::kInUse);
  constexpr const char* kOther = "/run/quastro/dev-ttyUSB1.sock";
  StreamId w = kNoStream;
  {
    WatcherServer third(platform);
    ASSERT_FALSE(third.listen(kOther).failed());
    w = platform.streamConnect(kOther, platform.now()).id;
    third.serve(platform.now());
  }
  EXPECT_TRUE(hear(w).closed);
  EXPECT_EQ(platform.streams().socketFiles().count(kOther), 0u);
  EXPECT_EQ(platform.streamConnect(kOther, platform.now()).error.kind, ErrorKind::kNotFound);
}

TEST(WriteMetrics, ReplacesTheFileInTheCollectorsDirectory) {
  sim::SimPlatform platform;
  ReceiverHealth h;
  h.ffom = 2;
  ASSERT_FALSE(WriteMetrics(platform, "/var/lib/prometheus/node-exporter", "/dev/ttyUSB0", h).failed());
  EXPECT_EQ(platform.files().at("/var/lib/prometheus/node-exporter/quastro.prom"),
            MetricsText("/dev/ttyUSB0", h));
}

}  // namespace
}  // namespace quastro
