// SPDX-License-Identifier: BSD-2-Clause
#include "web/web_app.h"

#include <cmath>
#include <limits>

#include "history/history_files.h"
#include "maintenance/status_display.h"
#include "serve/json.h"
#include "serve/keeper_client.h"
#include "web/history_source.h"
#include "web/web_page.h"

namespace quastro {

namespace {

// Holds the latest of what the keeper said and turns it into server-sent events and JSON answers.
// keeperLine parses one line, stores it and then emits it, so a browser that connects later gets
// the same state from eventGreeting. The live points come from two sources, seedFromHistory and
// keeperLine. Both append only strictly later times, so the seeding has to run before the stream
// starts, or its older samples are dropped. handle answers from this state; its /history path also
// reads files and keeps one result until the next HEALTH. NaN stands for a number that is missing
// or cannot be read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives NaN instead of an error when the member is missing, is not a number, or does not fit a
// double, so one bad field does not cost the rest of the line. Callers must test with isnan, since
// comparing with NaN is false.
double NumberOf(const ObjectMembers& members, const char* name) {
  const JsonValue* v = FindMember(members, name);
  if (!v || v->kind != JsonValue::Kind::kNumber) return kNaN;
  try {
    // The number is still text at this point, and stod throws when it is out of range: "1e999"
    // ends in the catch below and becomes NaN.
    return std::stod(v->text);
  } catch (...) {
    return kNaN;
  }
}

// The time as a plain count since the epoch, or NaN if it is absent, not a string or unreadable.
// trimLive subtracts seconds from this value and the page multiplies it by 1000 for a Date, so the
// count has to be in seconds.
double TimeOf(const ObjectMembers& members) {
  const JsonValue* v = FindMember(members, "time");
  if (!v || v->kind != JsonValue::Kind::kString) return kNaN;
  const auto t = ReadJsonTime(v->text);
  return t ? static_cast<double>(t->time_since_epoch().count()) : kNaN;
}

// Adds `item` to a JSON list begun with "[", a comma before all but the
// first. (Built apart: mingw's GCC sees a false overlap in a literal +
// string.)
void Append(std::string& list, const std::string& item) {
  // The opening bracket alone has size 1, so a larger size means that an item is already there:
  // "[" takes the first item bare, "[1" gets a comma. The list must therefore start as exactly
  // "[".
  if (list.size() > 1) list += ',';
  list += item;
}

// One row of a table as a JSON array. The values carry no names, so the order the caller gives
// must match the column list sent beside the rows and the indexes the page's script uses.
std::string Numbers(std::initializer_list<double> values) {
  std::string out = "[";
  bool first = true;
  for (double v : values) {
    if (!first) out += ',';
    first = false;
    out += JsonNumber(v);
  }
  return out + "]";
}

// A 200 answer whose body is already finished JSON text. The last field stays false here; among
// the answers built in this code only the event stream sets it to true.
WebResponse Json(std::string body) {
  return {200, "application/json", std::move(body), "", false};
}

// The answer for a path that handle does not know. An unknown history span gets its own 404 text,
// which lists the names that work.
WebResponse NotFound() { return {404, "text/plain; charset=utf-8", "404 Not Found\n", "", false}; }

// The span a name asks for, in seconds (0: all of it); none for another name.
std::optional<std::chrono::seconds> SpanOf(const std::string& name) {
  using namespace std::chrono;
  // The hours convert to seconds without loss, so this is 86400. The names are matched exactly,
  // letter case included.
  if (name == "24h") return hours(24);
  if (name == "7d") return hours(24 * 7);
  if (name == "30d") return hours(24 * 30);
  // Zero is a real answer and differs from nullopt: history() reads it as no lower limit, while
  // nullopt becomes a 404.
  if (name == "all") return seconds(0);
  return std::nullopt;
}

}  // namespace

// Works on its own copy of the rows. In each row, each label's first standing occurrence is looked
// up, and its value is taken to run to the end of the row, so whatever follows on that row is
// blanked too. Rows without a label come back unchanged.
std::vector<std::string> MaskPosition(std::vector<std::string> rows) {
  constexpr const char* kLabels[] = {"LAT ", "LON ", "HGT "};
  constexpr std::string_view kHidden = "(hidden)";
  for (std::string& row : rows)
    for (const char* label : kLabels) {
      // The label includes its trailing space. A hit inside a longer word is passed over by the
      // loop below: in "FLAT LAT 5" the first hit is at 1 after an "F", so the search goes on to
      // the one at 5.
      std::size_t at = row.find(label);
      // The label stands as a word of its own.
      while (at != std::string::npos && at > 0 && row[at - 1] != ' ') at = row.find(label, at + 1);
      if (at == std::string::npos) continue;
      // Three characters on is the label's own space, so the loop skips that one together with any
      // padding, and the mask starts where the value starts.
      std::size_t from = at + 3;
      while (from < row.size() && row[from] == ' ') ++from;
      // A label with nothing but spaces after it has no value to hide.
      if (from >= row.size()) continue;
      // Filling with spaces first keeps the row's length, on which the page's fixed columns
      // depend. The text is cut to fit: "LAT N 45:00" has 7 characters from the "N" on and becomes
      // "LAT (hidden", while a longer value becomes "(hidden)" padded with spaces.
      std::string masked(row.size() - from, ' ');
      masked.replace(0, std::min(masked.size(), kHidden.size()), kHidden.substr(0, masked.size()));
      row.replace(from, std::string::npos, masked);
    }
  return rows;
}

// The timer and the file store are kept as references, so both must outlive this object. The
// settings and the UTC clock are owned.
WebApp::WebApp(Clock& timer, FileStore& files, WebSettings settings, UtcClock clock)
    : timer_(timer), files_(files), settings_(std::move(settings)), clock_(std::move(clock)) {
  // Until the keeper is first reached, since_s counts from the construction and not from the zero
  // of the monotonic clock.
  linkSince_ = timer_.now();
}

// Frames one server-sent event; the blank line ends it. The data has to be a single line, because
// a line break inside would start a new field that lacks the "data:" prefix. Without a broadcast
// function the event is dropped, but callers have stored their state by then, so the next greeting
// still carries it.
void WebApp::emit(std::string_view name, const std::string& data) {
  if (broadcast_) broadcast_("event: " + std::string(name) + "\ndata: " + data + "\n\n");
}

// The link's state for the page's banner. JsonObject is given values that are already JSON text,
// which is why strings go through JsonString while true, false and null are written plainly. Of
// socket and why, one is null: the socket while down, the reason while up.
std::string WebApp::linkObject() const {
  // The age is worked out at each call, so a greeting sent later shows the right age without a new
  // event.
  const double since = std::chrono::duration<double>(timer_.now() - linkSince_).count();
  std::string sockets = "[";
  for (const std::string& s : settings_.sockets) Append(sockets, JsonString(s));
  sockets += "]";
  return JsonObject({{"class", JsonString("LINK")},
                     {"up", up_ ? "true" : "false"},
                     {"socket", up_ ? JsonString(socket_) : "null"},
                     {"why", up_ ? "null" : JsonString(why_)},
                     {"since_s", JsonNumber(std::round(since))},
                     {"tried", sockets},
                     {"retry_s", JsonNumber(2)},
                     {"position_shown", settings_.showPosition ? "true" : "false"}});
}

// The members are set before the emits because linkObject reads them. This emits even if the link
// was already up, and starts since_s again. The keeper's earlier lines are left in place, so a
// greeting sends them until new ones replace them.
void WebApp::keeperUp(const std::string& socket, const std::string& versionLine) {
  up_ = true;
  socket_ = socket;
  linkSince_ = timer_.now();
  version_ = versionLine;
  emit("link", linkObject());
  emit("version", version_);
}

// May be called again for each failed try: browsers hear of it only when the link was up or the
// reason differs from the last one.
void WebApp::keeperDown(const std::string& why) {
  // This has to be worked out before up_ and why_ are overwritten below, or no change would be
  // seen.
  const bool change = up_ || why != why_;
  // Only the step from up to down restarts the age. A new reason while already down keeps it, so
  // since_s covers the whole outage.
  if (up_) linkSince_ = timer_.now();
  up_ = false;
  why_ = why;
  if (change) emit("link", linkObject());
}

// Cuts both lists at one common limit, so the live charts cover the same hour. It relies on each
// list being in time order, which the strictly later test before each push ensures.
void WebApp::trimLive() {
  // The newest point of either list sets the limit, not the clock. If one kind of line stops, the
  // other still ages its points out; if both stop, the last hour seen stays as it is. An empty
  // list counts as 0.
  const double newest = std::max(liveHealth_.empty() ? 0 : liveHealth_.back().t,
                                 liveOffsets_.empty() ? 0 : liveOffsets_.back().t);
  // With the newest at 10000 the limit is 6400: a point at 6400 stays, one at 6399 goes. The
  // negated comparison in the loops would also remove a NaN time, which a plain "less than" would
  // keep.
  const double oldest = newest - static_cast<double>(kLiveSpan.count());
  while (!liveHealth_.empty() && !(liveHealth_.front().t >= oldest)) liveHealth_.pop_front();
  while (!liveOffsets_.empty() && !(liveOffsets_.front().t >= oldest)) liveOffsets_.pop_front();
}

// Sorts one line by its class, and each branch stores before it emits. The members are
// dereferenced only inside a branch, so a line that could not be parsed must yield a class that
// matches none of them. Lines other than PAGE are passed on unchanged, so a line must not contain
// a line break.
void WebApp::keeperLine(const std::string& line) {
  const std::optional<ObjectMembers> members = ReadJsonObject(line);
  const std::string kind = ClassOf(members);
  if (kind == "TIME") {
    // Kept and relayed whether or not it has an offset, since the page also shows the time and the
    // verdict from it. Only the chart point needs both numbers.
    time_ = line;
    const double t = TimeOf(*members), offset = NumberOf(*members, "offset");
    // A repeated or earlier time adds no point, which keeps the list sorted for trimLive and for
    // the chart's line.
    if (!std::isnan(t) && !std::isnan(offset) && (liveOffsets_.empty() || t > liveOffsets_.back().t)) {
      // Seconds become microseconds: an offset of 0.0000025 is stored as 2.5.
      liveOffsets_.push_back({t, offset * 1e6});
      trimLive();
    }
    emit("time", line);
  } else if (kind == "HEALTH") {
    health_ = line;
    // Counts each HEALTH line, even one whose time is unreadable or repeated, because any of them
    // makes the kept history span out of date.
    ++healthSeen_;
    const double t = TimeOf(*members);
    // Only the time is required here. Other values may be NaN and are stored as such, so one
    // missing reading does not lose the rest of the sample.
    if (!std::isnan(t) && (liveHealth_.empty() || t > liveHealth_.back().t)) {
      // The order of HealthPoint's fields, which liveJson writes out again under health_columns.
      liveHealth_.push_back({t, NumberOf(*members, "ti_ns"), NumberOf(*members, "efc_percent"),
                             NumberOf(*members, "tfom"), NumberOf(*members, "ffom"),
                             NumberOf(*members, "satellites")});
      trimLive();
    }
    emit("health", line);
  } else if (kind == "KEEPER") {
    keeper_ = line;
    // The arrival time lets a later greeting say how old this line is, because the ages inside it
    // were right only when it came.
    keeperAt_ = timer_.now();
    emit("keeper", line);
  } else if (kind == "PAGE") {
    const JsonValue* rows = FindMember(*members, "rows");
    // A PAGE without rows is ignored as a whole, so the earlier page stays together with its own
    // age and time.
    if (!rows || rows->kind != JsonValue::Kind::kStrings || rows->strings.empty()) return;
    const StatusPage placed = PlaceStatusPage(rows->strings);
    std::vector<std::string> shown(placed.begin(), placed.end());
    // The mask is applied before the rows are stored, so both the event and the /page answer,
    // which read pageRows_, get the masked text. showPosition is thus settled when a page arrives,
    // not when it is asked for.
    pageRows_ = settings_.showPosition ? shown : MaskPosition(shown);
    const double age = NumberOf(*members, "age_s");
    // An absent age becomes an empty optional, so pageObject sends null and does no arithmetic on
    // NaN.
    pageAge_ = std::isnan(age) ? std::nullopt : std::optional<double>(age);
    const JsonValue* time = FindMember(*members, "time");
    pageTime_ = time && time->kind == JsonValue::Kind::kString ? time->text : "";
    // Must be set before the emit below: pageObject adds the time since pageAt_ to the age, and
    // the previous page's arrival would make the new one look too old.
    pageAt_ = timer_.now();
    emit("page", pageObject());
  } else if (kind == "VERSION") {
    // Replaces the line given to keeperUp, so later greetings carry the newer one.
    version_ = line;
    emit("version", line);
  }
  // ERROR: the answer to a page the keeper does not have yet; the browser
  // keeps what it has.
}

// Builds the page's JSON afresh at each call, since both of its times move on. Before the first
// page it still gives a full object, with rows, age_s and time null.
std::string WebApp::pageObject(std::optional<bool> asked) const {
  std::string rows = "null";
  // Null means that no page has come yet; the script tests for it to show its waiting text.
  if (pageRows_) {
    rows = "[";
    for (const std::string& r : *pageRows_) Append(rows, JsonString(r));
    rows += "]";
  }
  std::optional<double> age;
  // The age the keeper gave plus the time held here: 30 s on arrival and 12.4 s since make 42.4,
  // sent as 42. With no page or no age given it stays empty.
  if (pageRows_ && pageAge_)
    age = std::round(*pageAge_ + std::chrono::duration<double>(timer_.now() - pageAt_).count());
  // How long until handle may pass on another request. 45.2 s after the last one, 14.8 s remain,
  // sent as 15: rounding up avoids naming a moment that is too early. It is 0 before the first
  // request and once the minute is over.
  const double nextAsk =
      askedAt_ ? std::max(0.0, std::chrono::duration<double>(*askedAt_ + kPageAskEvery - timer_.now()).count())
               : 0.0;
  JsonMembers members{{"class", JsonString("PAGE")},
                      {"time", pageTime_.empty() ? "null" : JsonString(pageTime_)},
                     {"age_s", age ? JsonNumber(*age) : "null"},
                     {"masked", settings_.showPosition ? "false" : "true"},
                      {"next_ask_s", JsonNumber(std::ceil(nextAsk))},
                      {"rows", rows}};
  // Put in front of the last member, so that rows stays at the end.
  if (asked) members.insert(members.end() - 1, {"asked", *asked ? "true" : "false"});
  return JsonObject(members);
}

// The first events of a new stream, which bring a browser up to date without waiting for the
// keeper's next lines. The retry field is in milliseconds and sets how long the browser waits
// before it reconnects.
std::string WebApp::eventGreeting() const {
  std::string events = "retry: 2000\n\n";
  const auto add = [&events](const char* name, const std::string& data) {
    // What the keeper has not said yet is an empty string and is left out, because an event with
    // empty data would not parse as JSON in the page.
    if (!data.empty()) events += "event: " + std::string(name) + "\ndata: " + data + "\n\n";
  };
  add("link", linkObject());
  // While the link is down a new browser gets the link state and the last page, but none of the
  // keeper's other values.
  if (up_) {
    add("version", version_);
    // The keeper's object as it came: how long ago, so that its ages
    // (since_s) are read on from then.
    if (!keeper_.empty())
      add("kept", JsonObject({{"keeper_s", JsonNumber(std::round(
                                               std::chrono::duration<double>(timer_.now() - keeperAt_).count()))}}));
    // Has to come after "kept": the script notes that age, uses it for the very next keeper event
    // and then resets it to zero. In the other order the keeper's ages would start too low.
    add("keeper", keeper_);
    add("health", health_);
    add("time", time_);
  }
  // Outside the link test because the page carries its own age, so it still makes sense when the
  // keeper is gone.
  if (pageRows_) add("page", pageObject());
  return events;
}

// Both lists oldest first, as arrays of numbers to keep the answer small. The script merges them
// with what it has already had from the stream and drops repeated times.
std::string WebApp::liveJson() const {
  std::string health = "[";
  for (const HealthPoint& p : liveHealth_)
    Append(health, Numbers({p.t, p.ti, p.efc, p.tfom, p.ffom, p.sats}));
  health += "]";
  std::string offsets = "[";
  for (const OffsetPoint& p : liveOffsets_)
    Append(offsets, Numbers({p.t, p.us}));
  offsets += "]";
  // The column names describe the rows by position, so a change to the order above has to be made
  // here and in the script too. The offset rows are pairs of time and microseconds.
  return "{\"span_s\":" + std::to_string(kLiveSpan.count()) +
         ",\"health_columns\":[\"t\",\"ti_ns\",\"efc_percent\",\"tfom\",\"ffom\",\"satellites\"]"
         ",\"health\":" + health + ",\"offset_us\":" + offsets + "}";
}

// Fills the health list so that its live charts are not empty after a start. Without a configured
// folder it does nothing, and the lists begin with the first lines of the stream. The offsets are
// not seeded.
void WebApp::seedFromHistory() {
  if (settings_.historyDirectory.empty()) return;
  if (files_.kindOf(settings_.historyDirectory) != PathKind::kDirectory) return;
  // The limit comes from the UTC clock, because the samples carry times of day; the monotonic
  // timer could not be compared with them.
  const HistorySpan span = ReadHistorySpan(files_, settings_.historyDirectory, clock_() - kLiveSpan);
  for (const SpanPoint& p : span.points)
    if (!std::isnan(p.t) && (liveHealth_.empty() || p.t > liveHealth_.back().t))
      liveHealth_.push_back({p.t, p.tiNs, p.efcPercent, p.tfom, p.ffom, p.satellites});
  // Trims against the newest sample found, which may be older than the present.
  trimLive();
}

// Answers one span as JSON, from the kept copy if it has the same name and no HEALTH has come
// since. Otherwise the files are read again and the copy is replaced, so switching between two
// spans reads each time.
WebResponse WebApp::history(const std::string& name) {
  const std::optional<std::chrono::seconds> span = SpanOf(name);
  // An unknown name is refused before any file is touched.
  if (!span) return {404, "text/plain; charset=utf-8", "404 Not Found: span 24h, 7d, 30d or all\n", "", false};
  const MonoTime now = timer_.now();
  // One span kept: the same one again is answered from it until new
  // samples (a HEALTH from the keeper, which writes each to the history)
  // change it.
  if (span_ && span_->name == name && span_->healthSeen == healthSeen_) return Json(span_->json);
  // Counted after the test for the kept copy, so it grows only when a new answer is built,
  // including one that merely reports a missing folder.
  ++spansRead_;
  HistorySpan read;
  // A problem does not make the request fail: the answer is still a 200 with whatever was read,
  // and the page shows this text in place of the sample count.
  std::string problem;
  if (settings_.historyDirectory.empty()) {
    problem = "no history folder (--history-dir)";
  } else if (files_.kindOf(settings_.historyDirectory) != PathKind::kDirectory) {
    problem = settings_.historyDirectory + ": no such folder";
  } else {
    std::optional<std::chrono::sys_seconds> from;
    // For "all" the limit stays empty, which is different from a limit of now minus zero: that
    // would leave out everything before the present.
    if (span->count() > 0) from = clock_() - *span;
    read = ReadHistorySpan(files_, settings_.historyDirectory, from);
    // Only the first unreadable entry is named, while the points that could be read are still
    // sent.
    if (!read.unreadable.empty()) problem = read.unreadable.front();
  }
  std::string points = "[";
  for (const SpanPoint& p : read.points)
    Append(points, Numbers({p.t, p.tiNs, p.efcPercent, p.tfom, p.ffom, p.satellites, p.chronyOffsetUs}));
  points += "]";
  // Shared by the three deviation lists. Each row is tau, value and error, and the chart draws the
  // third number as a bar above and below the value.
  const auto deviations = [](const std::vector<SpanDeviation>& list) {
    std::string out = "[";
    for (const SpanDeviation& d : list) Append(out, Numbers({d.tau, d.value, d.error}));
    return out + "]";
  };
  std::string events = "[";
  for (const SpanEvent& e : read.events)
    Append(events, JsonObject({{"t", JsonNumber(e.t)}, {"kind", JsonString(e.kind)}, {"text", JsonString(e.text)}}));
  events += "]";
  // The members are JSON text already, so the lists go in as they are and only names and messages
  // pass through JsonString. Without samples there is no first or last time, so NaN is passed for
  // from and to; the script looks at samples before it uses them.
  std::string json = JsonObject({{"span", JsonString(name)},
                                 {"folder", JsonString(settings_.historyDirectory)},
                                 {"problem", problem.empty() ? "null" : JsonString(problem)},
                                 {"samples", JsonNumber(static_cast<double>(read.samples))},
                                 {"files", JsonNumber(static_cast<double>(read.files))},
                                 {"from", JsonNumber(read.samples ? read.from : kNaN)},
                                 {"to", JsonNumber(read.samples ? read.to : kNaN)},
                                 {"tau0_s", JsonNumber(read.tau0)},
                                 {"columns", "[\"t\",\"ti_ns\",\"efc_percent\",\"tfom\",\"ffom\",\"satellites\",\"chrony_offset_us\"]"},
                                 {"points", points},
                                 {"adev", deviations(read.adev)},
                                 {"mdev", deviations(read.mdev)},
                                 {"tdev_s", deviations(read.tdev)},
                                 {"events", events}});
  // The text is copied into the kept span before the next line moves it into the answer; the other
  // order would keep an empty string. healthSeen_ is stored with it, so the next HEALTH makes the
  // copy stale. An answer that reports a problem is kept in the same way.
  span_ = KeptSpan{name, json, healthSeen_, now};
  return Json(std::move(json));
}

// Paths are compared whole, so "/live/" is not "/live". Apart from /page, which may send the
// keeper a request, and /history, which may read files, the answers come from memory.
WebResponse WebApp::handle(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/") return {200, "text/html; charset=utf-8", std::string(WebPage()), "", false};
  // The greeting is the start of the stream's body; later events reach the browser through emit
  // and the broadcast function.
  if (path == "/events") return {200, "text/event-stream", eventGreeting(), "", true};
  if (path == "/live") return Json(liveJson());
  if (path == "/page") {
    // Passed on at most once a minute, whoever asks; the keeper keeps its
    // page for ten minutes anyway.
    const MonoTime now = timer_.now();
    bool asked = false;
    // The order of the tests matters: askPage_ sends the request, so it is called last, once the
    // link is up and 60 s have passed since the last one sent. If sending fails, askedAt_ is left
    // alone and the next visitor can try at once.
    if (up_ && askPage_ && (!askedAt_ || now - *askedAt_ >= kPageAskEvery) && askPage_()) {
      askedAt_ = now;
      ++pagesAsked_;
      asked = true;
    }
    // This is the page held now, not the one just asked for, which comes later as a PAGE line and
    // goes out as an event. The "asked" member tells the browser whether its request was passed
    // on.
    return Json(pageObject(asked));
  }
  if (path == "/history") return history(QueryValue(request.query, "span"));
  return NotFound();
}

}  // namespace quastro
