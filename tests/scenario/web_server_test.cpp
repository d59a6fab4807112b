// SPDX-License-Identifier: BSD-2-Clause
// quastro web's HTTP server and its app on the simulated platform, on
// virtual time: the test's browsers connect, send and read through the same
// platform as the server. The rules: GET and HEAD only, the Host header,
// its own few paths, at most 16 event streams, a browser that stops
// reading dropped without the others missing an event, a request not whole
// in time answered 408; the page asked of the keeper at most once a
// minute; a history span read again only once new samples came.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/health_sample.h"
#include "history/history_files.h"
#include "support/memory_file_store.h"
#include "support/sim_platform.h"
#include "web/http_server.h"
#include "web/web_app.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Sent through keeperLine and expected back unchanged behind "data: ", so it has to stay a single
// line: a line break ends a data field in an event stream.
const std::string kHealth =
    "{\"class\":\"HEALTH\",\"time\":\"2026-12-31T16:35:44Z\",\"state\":\"locked\",\"tfom\":3,"
    "\"ffom\":0,\"ti_ns\":5,\"efc_percent\":26.01,\"holdover_s\":0,\"predict_us\":1.5,"
    "\"satellites\":7,\"leap\":null,\"valid\":true}";

struct Web : ::testing::Test {
  // Declared first because the server and the app are built from its clock. Members are destroyed
  // in reverse order, so the platform also outlives both.
  sim::SimPlatform platform;
  test::MemoryFileStore files;
  HttpServer server{platform, platform.clock()};
  // The app's wall clock stands still at 1798734944, which is 2026-12-31 16:35:44 UTC, the time in
  // kHealth. Virtual time moved by a wait doesn't move it.
  WebApp app{platform.clock(), files, Settings(),
             [] { return std::chrono::sys_seconds{std::chrono::seconds{1798734944}}; }};
  int asked = 0;

  static WebSettings Settings() {
    WebSettings s;
    s.sockets = {"/run/quastro/dev-ttyUSB0.sock"};
    s.historyDirectory = "/var/lib/quastro";
    return s;
  }
  // Wires the parts in a ring: requests go from server to app, events from app to server, and page
  // requests to a counter that reports success. keeperUp comes last of the app's calls, so every
  // test starts with the link up.
  void SetUp() override {
    ASSERT_FALSE(server.listen("127.0.0.1", 7386, {"gps.example"}).failed());
    server.setHandler([this](const HttpRequest& r) { return app.handle(r); });
    app.setBroadcast([this](std::string_view e) { server.broadcast(e); });
    app.setPageAsker([this] { return ++asked, true; });
    app.keeperUp("/run/quastro/dev-ttyUSB0.sock", "{\"class\":\"VERSION\",\"release\":\"9\"}");
    // From here each wait on the platform also serves the server, so a test can let time pass
    // without calling service() itself.
    platform.serveStreamsInWaits(&server);
  }
  // Takes the server out of the platform's waits before the fixture's members are destroyed, as
  // the server goes before the platform does.
  void TearDown() override { platform.serveStreamsInWaits(nullptr); }

  // Gives only the browser's end. The tests run server.service() next, so that the server has its
  // turn with the new connection before a request is sent.
  StreamId connect() {
    const StreamOpened opened =
        platform.streamConnect(sim::SimPlatform::NetworkPath("127.0.0.1", 7386), platform.now() + 1s);
    EXPECT_FALSE(opened.error.failed()) << opened.error.text;
    return opened.id;
  }
  // Returns void because the ASSERT macros need it; a failure here leaves only this helper, not
  // the test. A send cut short counts as a failure, since the rest is not sent again.
  void say(StreamId browser, const std::string& bytes) {
    std::size_t sent = 0;
    ASSERT_FALSE(platform.streamSend(browser, bytes, sent).failed());
    ASSERT_EQ(sent, bytes.size());
    server.service();
  }
  // What the browser has been sent, and whether the server closed its end.
  std::string hear(StreamId browser, bool* closed = nullptr) {
    std::string bytes;
    // Reads until a receive adds nothing, which means no more bytes for now, or until the stream
    // has ended. Bytes gathered before the end are still returned. closed is only ever set to
    // true, so callers start it at false and may pass it to several calls.
    for (;;) {
      const std::size_t before = bytes.size();
      if (platform.streamReceive(browser, bytes).kind == ErrorKind::kEnded) {
        if (closed) *closed = true;
        break;
      }
      if (bytes.size() == before) break;
    }
    return bytes;
  }
  // One request, its whole answer.
  std::string ask(const std::string& request) {
    const StreamId b = connect();
    server.service();
    say(b, request);
    std::string answer;
    bool closed = false;
    // Reading and serving take turns, so an answer larger than the socket holds can follow in
    // pieces. The bound of ten rounds ends the loop for an accepted /events, whose stream stays
    // open.
    for (int i = 0; i < 10 && !closed; ++i) {
      answer += hear(b, &closed);
      server.service();
    }
    platform.streamClose(b);
    return answer;
  }
  // An empty host still gives a Host line, only without a value. Requests with no Host line at all
  // are written out by hand in the tests.
  static std::string Get(const std::string& path, const std::string& host = "127.0.0.1:7386",
                         const std::string& method = "GET") {
    return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
  }
  static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  // Empty both for an answer without the blank line and for one with nothing behind it. The 4
  // steps over the two line ends.
  static std::string Body(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
};

TEST_F(Web, ThePageAndItsPaths) {
  const std::string page = ask(Get("/"));
  EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(Body(page).find("id=\"charts\""), std::string::npos);
  // Compares the announced length with the bytes received, so an answer cut short fails here too.
  EXPECT_NE(page.find("Content-Length: " + std::to_string(Body(page).size())), std::string::npos);
  const std::string head = ask(Get("/", "localhost:7386", "HEAD"));
  EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(head), "");
  // Paths must match exactly: a slash too many or an unknown span is a 404 like a foreign file
  // name.
  for (const char* path : {"/index.html", "/etc/passwd", "/../etc/passwd", "/events/", "/history?span=2y"})
    EXPECT_EQ(StatusLine(ask(Get(path))), "HTTP/1.1 404 Not Found") << path;
  EXPECT_EQ(StatusLine(ask(Get("/live"))), "HTTP/1.1 200 OK");
}

TEST_F(Web, OnlyGetAndHead) {
  // The host and path are good, so the method alone decides. BREW shows that an unknown method is
  // answered like a known but refused one.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT", "BREW"}) {
    const std::string answer = ask(Get("/", "127.0.0.1:7386", method));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 405 Method Not Allowed") << method;
    EXPECT_NE(answer.find("Allow: GET, HEAD\r\n"), std::string::npos);
  }
}

TEST_F(Web, OnlyItsOwnNamesInHost) {
  // gps.example is accepted because SetUp gave it to listen(). LocalHost shows that case doesn't
  // count.
  for (const char* host : {"127.0.0.1:7386", "localhost:7386", "LocalHost:7386", "[::1]:7386", "gps.example:7386"})
    EXPECT_EQ(StatusLine(ask(Get("/", host))), "HTTP/1.1 200 OK") << host;
  // The port is part of the match, so a right name with no port or another port is refused.
  // localhost.evil.example shows that a matching beginning isn't enough.
  for (const char* host : {"evil.example:7386", "localhost", "localhost:80", "127.0.0.1:7387",
                           "localhost.evil.example:7386", "[::1]", "", "gps.example"})
    EXPECT_EQ(StatusLine(ask(Get("/", host))), "HTTP/1.1 421 Misdirected Request") << host;
  EXPECT_EQ(StatusLine(ask("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 421 Misdirected Request");
  // Two Host lines are a malformed request even though the first alone would have been accepted.
  EXPECT_EQ(StatusLine(ask("GET / HTTP/1.1\r\nHost: localhost:7386\r\nHost: evil:7386\r\n\r\n")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(StatusLine(ask("nonsense\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(StatusLine(ask("GET / HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(Web, ARequestNotWholeInTimeIs408) {
  const StreamId b = connect();
  server.service();
  // Stops in the middle of the Host line, so the request stays incomplete.
  say(b, "GET / HTTP/1.1\r\nHost: local");
  // With no streams to wait for, streamsReady just lets virtual time pass and serves the server on
  // the way. This stops one second short of the limit, and the next wait goes one second beyond
  // it.
  platform.streamsReady({}, platform.now() + HttpServer::kRequestWait - 1s);
  EXPECT_EQ(hear(b), "");
  platform.streamsReady({}, platform.now() + 2s);
  bool closed = false;
  EXPECT_EQ(StatusLine(hear(b, &closed)), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(Web, SixteenEventStreamsAndNoMore) {
  std::vector<StreamId> browsers;
  for (std::size_t i = 0; i < HttpServer::kMostEventStreams; ++i) {
    browsers.push_back(connect());
    server.service();
    say(browsers.back(), Get("/events"));
    // Taking the greeting now leaves the stream empty, so the later comparison with the health
    // event can be exact.
    const std::string greeting = hear(browsers.back());
    ASSERT_EQ(StatusLine(greeting), "HTTP/1.1 200 OK");
    EXPECT_NE(greeting.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(greeting.find("event: link\ndata: {\"class\":\"LINK\",\"up\":true"), std::string::npos);
  }
  EXPECT_EQ(server.eventStreams(), 16u);
  const std::string refused = ask(Get("/events"));
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(StatusLine(ask(Get("/"))), "HTTP/1.1 200 OK");  // pages still served
  app.keeperLine(kHealth);
  for (StreamId b : browsers) EXPECT_EQ(hear(b), "event: health\ndata: " + kHealth + "\n\n");
  // One gone makes room for another.
  platform.streamClose(browsers.front());
  // The server has to notice the closed stream before its place is free for the next request.
  server.service();
  EXPECT_EQ(StatusLine(ask(Get("/events"))), "HTTP/1.1 200 OK");
}

TEST_F(Web, ABrowserThatStopsReadingIsDroppedAloneAndTheOthersMissNothing) {
  const StreamId slow = connect(), quick = connect();
  server.service();
  say(slow, Get("/events"));
  say(quick, Get("/events"));
  // Only quick's greeting is read. The slow browser reads nothing until it has been dropped, so
  // its unread bytes pile up.
  hear(quick);
  std::string heard;
  std::size_t sentBytes = 0;
  int events = 0;
  // The count of 10000 only keeps the loop finite should the server never drop anyone.
  while (server.dropped() == 0 && events < 10000) {
    const std::string line = "{\"class\":\"TIME\",\"n\":" + std::to_string(events++) + ",\"pad\":\"" +
                             std::string(200, 'x') + "\"}";
    app.keeperLine(line);
    // The 20 stands for what surrounds the line: for a four-letter event name, "event: " 7, the
    // name 4, a line end 1, "data: " 6 and two line ends 2.
    sentBytes += line.size() + 20;
    heard += hear(quick);
  }
  EXPECT_EQ(server.dropped(), 1u);
  // The drop must not come before at least the permitted queue has been sent.
  EXPECT_GE(sentBytes, HttpServer::kMostQueued);
  EXPECT_EQ(server.eventStreams(), 1u);
  bool closed = false;
  hear(slow, &closed);
  // The slow one's socket held what it held; then the close.
  for (int i = 0; i < 100 && !closed; ++i) hear(slow, &closed);
  EXPECT_TRUE(closed);
  // The quick one got every event, in order.
  for (int n = 0; n < events; ++n)
    ASSERT_NE(heard.find("\"n\":" + std::to_string(n) + ","), std::string::npos) << n;
}

TEST_F(Web, AnEventStreamGetsAKeepAliveComment) {
  const StreamId b = connect();
  server.service();
  say(b, Get("/events"));
  hear(b);
  // One second past the interval brings exactly one comment. A line that begins with a colon is
  // ignored by an event stream's reader.
  platform.streamsReady({}, platform.now() + HttpServer::kKeepAliveEvery + 1s);
  EXPECT_EQ(hear(b), ": keep-alive\n\n");
}

TEST_F(Web, ThePageIsAskedOfTheKeeperAtMostOnceAMinute) {
  EXPECT_NE(Body(ask(Get("/page"))).find("\"asked\":true"), std::string::npos);
  // These requests come 10 to 50 seconds after the first, all inside its minute. The 11 seconds
  // after the loop bring the total to 61, and the keeper is asked again.
  for (int i = 0; i < 5; ++i) {
    platform.streamsReady({}, platform.now() + 10s);
    EXPECT_NE(Body(ask(Get("/page"))).find("\"asked\":false"), std::string::npos);
  }
  EXPECT_EQ(asked, 1);
  platform.streamsReady({}, platform.now() + 11s);
  ask(Get("/page"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app.pagesAsked(), 2u);
}

TEST_F(Web, TheStatusPageIsPlacedAndItsPositionMasked) {
  std::string rows = "[";
  for (int r = 1; r <= 23; ++r) {
    std::string row = "row " + std::to_string(r);
    // Rows 19 and 21 carry a latitude and a height. Their digits must not reach the browser, while
    // the label LAT stays with "(hidden)" behind it.
    if (r == 19) row = "                                              LAT      N  37:22:30.277";
    if (r == 21) row = "                                              HGT               +43.51 m  (MSL)";
    rows += (r > 1 ? "," : "") + std::string("\"") + row + "\"";
  }
  rows += "]";
  app.keeperLine("{\"class\":\"PAGE\",\"time\":\"2026-12-31T16:35:44Z\",\"age_s\":3,\"rows\":" + rows + "}");
  const std::string page = Body(ask(Get("/page")));
  EXPECT_EQ(page.find("37:22"), std::string::npos) << page;
  EXPECT_EQ(page.find("43.51"), std::string::npos) << page;
  EXPECT_NE(page.find("LAT      (hidden)"), std::string::npos) << page;
  EXPECT_NE(page.find("\"age_s\":3"), std::string::npos) << page;
  // As F8 places it: the page's row 9 left out, row 10 on row 9.
  EXPECT_LT(page.find("\"row 8 "), page.find("\"row 10 "));
  EXPECT_EQ(page.find("\"row 9 "), std::string::npos);
}

TEST_F(Web, AHistorySpanIsReadAgainOnlyOnceNewSamplesCame) {
  files.directories.insert("/var/lib/quastro");
  ReceiverHealth s;
  // Starts an hour before the app's clock. 360 samples 10 seconds apart fill 3600 seconds, so all
  // lie inside the 24h span and on one UTC day, which one file can hold.
  s.time = std::chrono::sys_seconds{std::chrono::seconds{1798734944 - 3600}};
  s.state = "locked";
  s.tiNs = 5;
  std::string csv = std::string(kHistoryHeader) + "\n";
  for (int i = 0; i < 360; ++i) {
    // Runs through -3 to 3, so the deviations are computed from values that vary.
    s.tiNs = (i % 7) - 3;
    // The state stays at holdover from sample 200 on, which makes a single change to report.
    if (i == 200) s.state = "holdover";
    csv += FormatSampleLine(s);
    s.time += std::chrono::seconds{10};
  }
  files.files["/var/lib/quastro/" + HistoryFileName(std::chrono::floor<std::chrono::days>(s.time))] = csv;
  const std::string first = Body(ask(Get("/history?span=24h")));
  EXPECT_NE(first.find("\"samples\":360"), std::string::npos) << first.substr(0, 300);
  EXPECT_NE(first.find("\"text\":\"state locked -> holdover\""), std::string::npos);
  EXPECT_EQ(first.find("\"adev\":[]"), std::string::npos);
  EXPECT_EQ(first.find("\"mdev\":[]"), std::string::npos);
  EXPECT_EQ(app.spansRead(), 1u);
  EXPECT_EQ(Body(ask(Get("/history?span=24h"))), first);
  EXPECT_EQ(app.spansRead(), 1u);
  // A new health line makes the kept answer stale, so the same span is read a second time.
  app.keeperLine(kHealth);
  ask(Get("/history?span=24h"));
  EXPECT_EQ(app.spansRead(), 2u);
  ask(Get("/history?span=7d"));  // another span: read, and kept in place of the first
  ask(Get("/history?span=24h"));
  // Two reads before, then one for 7d and one for 24h again: only one span is kept at a time.
  EXPECT_EQ(app.spansRead(), 4u);
}

TEST_F(Web, TheKeeperLostIsToldToEveryEventStream) {
  const StreamId b = connect();
  server.service();
  say(b, Get("/events"));
  // Clears the greeting, which holds a link event with "up":true, so that what is heard next comes
  // from keeperDown.
  hear(b);
  app.keeperDown("the keeper closed the stream");
  const std::string told = hear(b);
  EXPECT_NE(told.find("event: link\ndata: {\"class\":\"LINK\",\"up\":false"), std::string::npos) << told;
  EXPECT_NE(told.find("\"retry_s\":2"), std::string::npos);
}

}  // namespace
}  // namespace quastro
