// SPDX-License-Identifier: BSD-2-Clause
// What `quastro web` serves: the page (web_page.h), the keeper's stream
// relayed as server-sent events, the last hour kept in memory, the status
// page on request and the spans of the history. It holds the latest of
// what the keeper said and answers every request from that; it sends the
// keeper nothing but the page request, at most once a kPageAskEvery.
//
// The paths:
//   /          the page (HTML, its CSS and JavaScript inside it)
//   /events    the event stream: link, version, kept (how old the kept
//              KEEPER is), keeper, health, time, page
//              (each event's data one JSON object; the keeper's own lines
//              as it sent them, but PAGE, which is placed and masked)
//   /live      the last hour: HEALTH values and the offsets sent to chrony
//   /page      the status page as F8 places it, with its age; asks the
//              keeper for a new one when the last ask is a minute old
//   /history?span=24h|7d|30d|all   the span of the history: its points,
//              the deviations of the time interval and the events
// Anything else is 404.
//
// The receiver's position (the status page's LAT, LON and HGT) is masked
// unless `showPosition`: the port is open to every local user, the keeper's
// socket only to the group quastro.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_store.h"
#include "platform/platform.h"
#include "web/http_server.h"

namespace quastro {

struct WebSettings {
  std::vector<std::string> sockets;  // the keeper's sockets, in the order tried
  std::string address = "127.0.0.1";
  int port = 7386;
  std::vector<std::string> allowedHosts;
  bool showPosition = false;
  std::string historyDirectory;  // "" for none
};

// The rows of a status page with the values of LAT, LON and HGT blanked
// out ("(hidden)"), every row as long as it was.
std::vector<std::string> MaskPosition(std::vector<std::string> rows);

class WebApp {
 public:
  static constexpr std::chrono::seconds kPageAskEvery{60};
  static constexpr std::chrono::seconds kLiveSpan{3600};

  // The time of day (UTC), for the history's spans.
  using UtcClock = std::function<std::chrono::sys_seconds()>;
  // `timer` is the monotonic clock the link's and the page's ages are read on.
  WebApp(Clock& timer, FileStore& files, WebSettings settings, UtcClock clock);

  // Where the events go (HttpServer::broadcast), and how a page is asked
  // of the keeper (false when it could not be sent).
  void setBroadcast(std::function<void(std::string_view)> broadcast) { broadcast_ = std::move(broadcast); }
  void setPageAsker(std::function<bool()> asker) { askPage_ = std::move(asker); }

  // The keeper's link: reached at `socket` (its VERSION line), or lost.
  void keeperUp(const std::string& socket, const std::string& versionLine);
  void keeperDown(const std::string& why);
  bool keeperReached() const { return up_; }
  // One line of the keeper's stream.
  void keeperLine(const std::string& line);
  // The last hour seeded from the history (at start).
  void seedFromHistory();

  WebResponse handle(const HttpRequest& request);

  // For the tests: the page asks passed on to the keeper, the spans read
  // (one span is kept, and read again only once new samples came).
  std::size_t pagesAsked() const { return pagesAsked_; }
  std::size_t spansRead() const { return spansRead_; }

 private:
  std::string eventGreeting() const;
  void emit(std::string_view name, const std::string& data);
  std::string linkObject() const;
  // `asked`: whether this request was passed on to the keeper (none: the
  // member left out, as in the events).
  std::string pageObject(std::optional<bool> asked = std::nullopt) const;
  std::string liveJson() const;
  WebResponse history(const std::string& span);
  void trimLive();

  Clock& timer_;
  FileStore& files_;
  WebSettings settings_;
  UtcClock clock_;
  std::function<void(std::string_view)> broadcast_;
  std::function<bool()> askPage_;

  bool up_ = false;
  std::string socket_;
  std::string why_ = "not reached yet";
  MonoTime linkSince_{0};
  std::string version_, keeper_, health_, time_;
  MonoTime keeperAt_{0};
  // The latest PAGE: its rows placed as F8 places them, its age as the
  // keeper said it, and when it came.
  std::optional<std::vector<std::string>> pageRows_;
  std::optional<double> pageAge_;
  std::string pageTime_;
  MonoTime pageAt_{0};
  std::optional<MonoTime> askedAt_;
  std::size_t pagesAsked_ = 0;

  struct HealthPoint {
    double t, ti, efc, tfom, ffom, sats;
  };
  struct OffsetPoint {
    double t, us;
  };
  std::deque<HealthPoint> liveHealth_;
  std::deque<OffsetPoint> liveOffsets_;
  std::size_t healthSeen_ = 0;

  struct KeptSpan {
    std::string name;
    std::string json;
    std::size_t healthSeen = 0;
    MonoTime at{0};
  };
  std::optional<KeptSpan> span_;
  std::size_t spansRead_ = 0;
};

}  // namespace quastro
