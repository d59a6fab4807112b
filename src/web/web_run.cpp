// SPDX-License-Identifier: BSD-2-Clause
#include "web/web_run.h"

#include <optional>
#include <string>

#include "serve/json.h"
#include "serve/keeper_client.h"
#include "web/http.h"
#include "web/http_server.h"

namespace quastro {

namespace {

// How long one try to reach the keeper may take.
constexpr std::chrono::milliseconds kConnectWait{1000};

// Flushed at once, since stdio holds back output that goes to a pipe or a file.
void Say(std::FILE* to, const std::string& text) {
  std::fprintf(to, "quastro web: %s\n", text.c_str());
  std::fflush(to);
}

std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The keeper's connection: its stream, and the reader of its lines.
struct KeeperLink {
  StreamId stream = kNoStream;
  std::optional<LineReader> reader;
  std::string socket;
  // Only forgets the connection. The stream must be closed first, because its id is lost here.
  void reset() {
    stream = kNoStream;
    reader.reset();
    socket.clear();
  }
};

// Tries each socket: the first whose keeper greets with VERSION within
// kConnectWait. Why none did otherwise.
std::string Connect(Platform& platform, const std::vector<std::string>& sockets, KeeperLink& link,
                    WebApp& app) {
  std::string why;
  for (const std::string& socket : sockets) {
    // The greeting below gets a deadline of its own, so one socket that connects but stays silent
    // can take up to about two seconds.
    const StreamOpened opened = platform.sockets().streamConnect(socket, platform.now() + kConnectWait);
    if (opened.error.failed()) {
      why += (why.empty() ? "" : "; ") + socket + ": " + opened.error.text;
      continue;
    }
    link.stream = opened.id;
    link.reader.emplace(platform, opened.id);
    const std::optional<std::string> first = link.reader->next(platform.now() + kConnectWait);
    if (first && ClassOf(ReadJsonObject(*first)) == "VERSION") {
      app.keeperUp(socket, *first);
      link.socket = socket;
      return "";
    }
    why += (why.empty() ? "" : "; ") + socket + ": no keeper's greeting";
    platform.sockets().streamClose(link.stream);
    link.reset();
  }
  // An empty text means success to the caller, so an empty list of sockets needs words of its own.
  return why.empty() ? "no socket to try" : why;
}

}  // namespace

int RunWeb(Platform& platform, FileStore& files, const WebSettings& settings, std::FILE* out,
           std::FILE* err) {
  HttpServer server(platform.sockets(), platform.clock());
  if (const PlatformError e = server.listen(settings.address, settings.port, settings.allowedHosts);
      e.failed()) {
    Say(err, "cannot listen at " + UrlHost(settings.address) + ":" + std::to_string(settings.port) +
                 ": " + e.text);
    return 1;
  }
  KeeperLink link;
  WebApp app(platform.clock(), files, settings,
             [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); });
  app.setBroadcast([&server](std::string_view event) { server.broadcast(event); });
  // Takes the link by reference and so follows reconnections. A request sent only in part counts
  // as not asked.
  app.setPageAsker([&platform, &link] {
    if (link.stream == kNoStream) return false;
    const std::string request = "{\"class\":\"PAGE\"}\n";
    std::size_t sent = 0;
    return !platform.sockets().streamSend(link.stream, request, sent).failed() && sent == request.size();
  });
  server.setHandler([&app](const HttpRequest& request) { return app.handle(request); });
  app.seedFromHistory();

  Say(out, "serving http://" + UrlHost(settings.address) + ":" + std::to_string(settings.port) + "/");
  if (!LoopbackAddress(settings.address))
    Say(err, "listening at " + settings.address +
                 ", not the loopback: every machine that reaches it may read the page");
  platform.serveStreamsInWaits(&server);

  std::string lastWhy;
  // Already due, so the first try comes at once.
  MonoTime retryAt = platform.now();
  while (platform.terminationRequested() == 0) {
    if (link.stream == kNoStream) {
      if (platform.now() >= retryAt) {
        const std::string why = Connect(platform, settings.sockets, link, app);
        if (why.empty()) {
          Say(out, "keeper reached at " + link.socket);
          lastWhy.clear();
        } else {
          app.keeperDown(why);
          // The same reason is told once, not at every try; lastWhy is cleared on success.
          if (why != lastWhy) Say(err, "no keeper: " + why + " (tried again every 2 s)");
          lastWhy = why;
          // Counted from the end of the failed try, not from its start.
          retryAt = platform.now() + kKeeperRetryEvery;
        }
      }
      if (link.stream == kNoStream) {
        platform.streamsReady({}, retryAt);
        continue;
      }
    }
    // No line does not by itself mean the end of the stream, hence the check of ended() below;
    // otherwise the loop goes round and looks for a termination request.
    const std::optional<std::string> line = link.reader->next(kForever);
    if (line) {
      app.keeperLine(*line);
      continue;
    }
    if (link.reader->ended()) {
      platform.sockets().streamClose(link.stream);
      link.reset();
      app.keeperDown("the keeper closed the stream");
      Say(err, "the keeper closed the stream (tried again every 2 s)");
      // Connect never returns this word, so the first failure after a loss is always told.
      lastWhy = "closed";
      retryAt = platform.now() + kKeeperRetryEvery;
    }
  }
  // The platform outlives the server, which is a local here, so it must let go of it before the
  // return.
  platform.serveStreamsInWaits(nullptr);
  if (link.stream != kNoStream) platform.sockets().streamClose(link.stream);
  const int signal = platform.terminationRequested();
  // Signal 15, for example, gives 143.
  return signal != 0 ? 128 + signal : 0;
}

}  // namespace quastro
