// SPDX-License-Identifier: BSD-2-Clause
#include "serve/watch_objects.h"

#include <cmath>

#include "serve/json.h"

namespace quastro {

namespace {

// Writes the keeper's records as JSON objects of one line each and checks the requests a client
// sends. The builders hand their members to JsonObject() in a fixed order, "class" first, and the
// helpers write null for a value that is absent, so an object has the same members whatever is
// known. ReadWatchRequest() goes the other way through ReadJsonObject(). No state is kept, and the
// objects carry no line end, which the sender has to add for LineReader to split them.
template <typename T>
std::string NumberOrNull(const std::optional<T>& value) {
  // Integers pass through double, which is exact up to 2^53; an infinity or NaN also comes out as
  // null.
  return value ? JsonNumber(static_cast<double>(*value)) : "null";
}
std::string StringOrNull(const std::optional<std::string>& value) {
  return value ? JsonString(*value) : "null";
}
std::string TimeOrNull(const std::optional<std::chrono::sys_seconds>& value) {
  return value ? JsonTime(*value) : "null";
}

const char* VerdictName(TimeVerdict verdict) {
  switch (verdict) {
    // KeeperClient::read() compares with this very word before it takes the instant, so the two
    // must change together.
    case TimeVerdict::kAccepted: return "accepted";
    case TimeVerdict::kRefused: return "refused";
    // Leaving the switch, with no default, lets a compiler warn when a new verdict has no name
    // here.
    case TimeVerdict::kSilent: break;
  }
  return "silent";
}

}  // namespace

// KeeperClient::connect() accepts a keeper only if this object is its first line.
std::string VersionObject(std::string_view release) {
  return JsonObject({{"class", JsonString("VERSION")},
                     {"release", JsonString(release)},
                     {"proto_major", JsonNumber(kWatchProtoMajor)},
                     {"proto_minor", JsonNumber(kWatchProtoMinor)}});
}

std::string ErrorObject(std::string_view message) {
  return JsonObject({{"class", JsonString("ERROR")}, {"message", JsonString(message)}});
}

std::string TimeObject(const TimeReport& r) {
  return JsonObject({{"class", JsonString("TIME")},
                     {"time", TimeOrNull(r.time)},
                     {"verdict", JsonString(VerdictName(r.verdict))},
                     {"why", StringOrNull(r.why)},
                     {"offset", NumberOrNull(r.offset)},
                     {"code", JsonString(r.code)}});
}

std::string HealthObject(const ReceiverHealth& h) {
  std::optional<std::chrono::sys_seconds> time;
  // The epoch itself means that no time is known, and is written as null instead of as a date in
  // 1970.
  if (h.time != std::chrono::sys_seconds{}) time = h.time;
  std::optional<std::string> state;
  if (!h.state.empty()) state = h.state;
  std::optional<long long> holdoverS;
  // Rounded to whole seconds, halves away from zero: 12.4 gives 12 and 12.5 gives 13.
  if (h.holdoverS) holdoverS = std::llround(*h.holdoverS);
  return JsonObject({{"class", JsonString("HEALTH")},
                     {"time", TimeOrNull(time)},
                     {"state", StringOrNull(state)},
                     {"tfom", NumberOrNull(h.tfom)},
                     {"ffom", NumberOrNull(h.ffom)},
                     {"ti_ns", NumberOrNull(h.tiNs)},
                     {"efc_percent", NumberOrNull(h.efcPercent)},
                     {"holdover_s", NumberOrNull(holdoverS)},
                     {"predict_us", NumberOrNull(h.predictUs)},
                     {"satellites", NumberOrNull(h.satellites)},
                     {"leap", StringOrNull(h.leap)},
                     {"valid", h.valid ? (*h.valid ? "true" : "false") : "null"}});
}

std::string KeeperObject(const KeeperSnapshot& k) {
  return JsonObject({{"class", JsonString("KEEPER")},
                     {"device", JsonString(k.device)},
                     {"port", JsonString(k.port)},
                     {"since_s", NumberOrNull(k.sinceS)},
                     {"why", StringOrNull(k.why)},
                     {"holder_pid", NumberOrNull(k.holderPid)},
                     {"sample_age_s", NumberOrNull(k.sampleAgeS)},
                     {"samples_sent", JsonNumber(static_cast<double>(k.samplesSent))},
                     {"samples_refused", JsonNumber(static_cast<double>(k.samplesRefused))},
                     {"codes_refused", JsonNumber(static_cast<double>(k.codesRefused))},
                     {"chrony", StringOrNull(k.chrony)},
                     {"chrony_socket", JsonString(k.chronySocket)},
                     {"chrony_why", StringOrNull(k.chronyWhy)}});
}

std::string PageObject(std::optional<std::chrono::sys_seconds> time, std::optional<double> ageS,
                       const std::vector<std::string>& rows) {
  std::string list = "[";
  for (const std::string& row : rows) {
    // A size over 1 means a row already follows the bracket. Even an empty row adds its two
    // quotes, so the commas stay right, and no rows at all give "[]".
    if (list.size() > 1) list += ',';
    list += JsonString(row);
  }
  list += ']';
  return JsonObject({{"class", JsonString("PAGE")},
                     {"time", TimeOrNull(time)},
                     {"age_s", NumberOrNull(ageS)},
                     {"rows", list}});
}

WatchRequest ReadWatchRequest(std::string_view line) {
  const auto members = ReadJsonObject(line);
  if (!members) return {false, "not a JSON object on one line"};
  const JsonValue* kind = FindMember(*members, "class");
  // {"class":1} is refused just as a request without a class is.
  if (!kind || kind->kind != JsonValue::Kind::kString) return {false, "no \"class\" in the request"};
  // The client's own text goes into the message and may hold any byte, so it has to pass through
  // JsonString(), as in ErrorObject(), before it goes on a line.
  if (kind->text != "PAGE") return {false, "unknown request class \"" + kind->text + "\"; only PAGE"};
  // Further members of the request are ignored.
  return {true, ""};
}

}  // namespace quastro
