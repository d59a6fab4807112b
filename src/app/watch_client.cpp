// SPDX-License-Identifier: BSD-2-Clause
#include "app/watch_client.h"

#include <cstdio>
#include <optional>

#include "app/options.h"
#include "serve/keeper_client.h"
#include "serve/watch_objects.h"
#include "serve/watcher_server.h"

namespace quastro {

namespace {

using Members = ObjectMembers;

// One line on standard output, at once (a pipe to another program sees
// each as it comes). False when it could not be written.
bool Print(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

void Complain(const std::string& text) { std::fprintf(stderr, "quastro: %s\n", text.c_str()); }

// Connects to the first socket that answers; kNoStream (and a line on
// standard error) when none does.
StreamId ConnectToKeeper(Platform& platform, const std::vector<std::string>& sockets) {
  std::string tried;
  for (const std::string& socket : sockets) {
    const StreamOpened opened = platform.sockets().streamConnect(socket, platform.now() + kConnectWait);
    if (!opened.error.failed()) return opened.id;
    if (!tried.empty()) tried += ", ";
    tried += socket + " (" + opened.error.text + ")";
  }
  Complain("no keeper answers at " + tried);
  return kNoStream;
}

int EndedBySignal(Platform& platform) {
  const int signal = platform.terminationRequested();
  return signal != 0 ? 128 + signal : 0;
}

// How long the greeting (VERSION, HEALTH, KEEPER) is held back before it is
// printed: a keeper beyond its limits sends it too, then its ERROR at the
// end of the short stay; a little longer than that stay.
constexpr MonoTime kGreetingHold = WatcherServer::kShortStay + std::chrono::milliseconds(500);

bool IsGreeting(const std::string& kind) {
  return kind == "VERSION" || kind == "HEALTH" || kind == "KEEPER";
}

// The stream printed until the keeper ends it (0: it stopped), a
// termination (128 + N) or a line that cannot be written. A keeper that
// refuses the watcher (too many watchers) greets it, then sends an ERROR
// and closes: said on standard error, as status says it, nothing printed,
// and no keeper to watch. So the greeting is held until another object
// comes or kGreetingHold has passed.
int Watch(Platform& platform, StreamId stream) {
  LineReader reader(platform, stream);
  std::vector<std::string> held;  // the greeting, while held back
  bool holding = true;
  const MonoTime holdUntil = platform.now() + kGreetingHold;
  const auto release = [&] {
    holding = false;
    for (const std::string& line : held)
      if (!Print(line)) return false;
    held.clear();
    return true;
  };
  for (;;) {
    const std::optional<std::string> line = reader.next(holding ? holdUntil : kForever);
    if (!line) {
      if (const int signal = EndedBySignal(platform)) return signal;
      if (!release()) return kStatusOutput;
      if (reader.ended()) return 0;
      continue;  // the hold is over: the watcher was taken
    }
    if (holding) {
      const std::optional<Members> members = ReadJsonObject(*line);
      const std::string kind = ClassOf(members);
      if (kind == "ERROR") {
        Complain("the keeper says: " + MemberText(&*members, "message"));
        return kStatusUnavailable;
      }
      if (IsGreeting(kind)) {
        held.push_back(*line);
        continue;
      }
      if (!release()) return kStatusOutput;
    }
    if (!Print(*line)) return kStatusOutput;
  }
}

int Status(Platform& platform, StreamId stream, bool json) {
  LineReader reader(platform, stream);
  std::optional<Members> health, page, keeper;
  std::string healthLine, pageLine, keeperLine;
  bool refused = false;  // the keeper sent an ERROR (too many watchers, say)
  // Reads until a line of class `wanted`, the deadline, the stream's end, an
  // ERROR or a termination.
  const auto readUntil = [&](MonoTime deadline, const std::string& wanted) {
    while (const std::optional<std::string> line = reader.next(deadline)) {
      std::optional<Members> members = ReadJsonObject(*line);
      const std::string kind = ClassOf(members);
      if (kind == "HEALTH") {
        health = std::move(members);
        healthLine = *line;
      } else if (kind == "PAGE") {
        page = std::move(members);
        pageLine = *line;
      } else if (kind == "KEEPER") {
        keeper = std::move(members);
        keeperLine = *line;
      } else if (kind == "ERROR") {
        Complain("the keeper says: " + MemberText(&*members, "message"));
        refused = true;
        return;
      }
      if (kind == wanted) return;
    }
  };
  // The page is asked for at once: a keeper sends what it holds (VERSION,
  // the last HEALTH, KEEPER) as it takes the connection, so the page's
  // answer comes after them, whatever its receiver does.
  std::size_t sent = 0;
  const std::string request = "{\"class\":\"PAGE\"}\n";
  const bool asked = !platform.sockets().streamSend(stream, request, sent).failed() && sent == request.size();
  readUntil(platform.now() + kStatusWait, asked ? "PAGE" : "HEALTH");
  if (const int signal = EndedBySignal(platform)) return signal;
  if (refused) return kStatusUnavailable;
  if (reader.ended() && !health && !keeper) {
    Complain("the keeper closed the connection");
    return kStatusUnavailable;
  }
  // A keeper that tells nothing of itself: its HEALTH is waited for.
  if (!keeper && !health && !reader.ended()) readUntil(platform.now() + kStatusWait, "HEALTH");
  if (const int signal = EndedBySignal(platform)) return signal;

  bool written = true;
  if (json) {
    if (!healthLine.empty()) written = Print(healthLine);
    if (!pageLine.empty()) written = written && Print(pageLine);
    if (!keeperLine.empty()) written = written && Print(keeperLine);
  } else {
    if (keeper)
      for (const std::string& line : KeeperLines(*keeper)) written = written && Print(line);
    for (const std::string& line : StatusLines(health ? &*health : nullptr, page ? &*page : nullptr))
      written = written && Print(line);
  }
  if (!written) return kStatusOutput;
  if (keeper) {
    // The keeper says whether its receiver feeds it, and if not, why.
    if (MemberText(&*keeper, "port") == "open") return 0;
    Complain("the keeper runs without its receiver: " + KeeperCause(*keeper));
    return 1;
  }
  if (!health) {
    Complain("no health report from the keeper within " + std::to_string(kStatusWait.count()) + " s");
    return 1;
  }
  return 0;
}

}  // namespace

std::vector<std::string> WatchSockets(ProcessInfo& process, SerialDevice& serial,
                                      const CommandLine& line) {
  if (!line.watchSocket.empty()) return {line.watchSocket};
  const Arguments& o = line.options;
  std::string device = !o.device.empty() ? o.device : o.com1;
  if (device.empty()) device = process.environment("QUASTRO_COM1");
  if (device.empty()) device = serial.defaultSerialDevice(1);
  return KeeperSockets(process, device);
}

std::string KeeperCause(const Members& keeper) {
  const std::string port = MemberText(&keeper, "port");
  std::string cause = MemberText(&keeper, "device") + " " +
                      (port == "not_allowed" ? "not allowed" : port) + " for " +
                      MemberText(&keeper, "since_s", " s");
  if (MemberText(&keeper, "why") != "-") cause += ": " + MemberText(&keeper, "why");
  return cause;
}

std::vector<std::string> KeeperLines(const Members& keeper) {
  const std::string portLine = KeeperCause(keeper);
  std::string age = MemberText(&keeper, "sample_age_s", " s ago");
  std::string chrony = MemberText(&keeper, "chrony_socket") + " " +
                       (MemberText(&keeper, "chrony") == "not_allowed" ? "not allowed"
                                                                       : MemberText(&keeper, "chrony"));
  if (MemberText(&keeper, "chrony_why") != "-") chrony += " (" + MemberText(&keeper, "chrony_why") + ")";
  return {
      "Receiver port       " + portLine,
      "Last sample         " + age,
      "Samples sent        " + MemberText(&keeper, "samples_sent") + ", " +
          MemberText(&keeper, "samples_refused") + " not taken, " +
          MemberText(&keeper, "codes_refused") + " codes refused",
      "chrony socket       " + chrony,
  };
}

std::vector<std::string> StatusLines(const Members* health, const Members* page) {
  const auto pair = [&](const char* a, const char* b) {
    return MemberText(health, a) + " / " + MemberText(health, b);
  };
  return {
      "State               " + MemberText(health, "state"),
      "Outputs valid       " + MemberText(health, "valid"),
      "TFOM / FFOM         " + pair("tfom", "ffom"),
      "1PPS TI             " + MemberText(health, "ti_ns", " ns"),
      "EFC                 " + MemberText(health, "efc_percent", " %"),
      "Holdover            " + MemberText(health, "holdover_s", " s"),
      "Predicted           " + MemberText(health, "predict_us", " us"),
      "Satellites tracked  " + MemberText(health, "satellites"),
      "Health read at      " + MemberText(health, "time"),
      "Status page age     " + MemberText(page, "age_s", " s"),
  };
}

int RunWatchClient(Platform& platform, const CommandLine& line) {
  const StreamId stream =
      ConnectToKeeper(platform, WatchSockets(platform.process(), platform.serial(), line));
  if (stream == kNoStream) return kStatusUnavailable;
  const int status = line.mode == Mode::kWatch ? Watch(platform, stream)
                                               : Status(platform, stream, line.options.json);
  platform.sockets().streamClose(stream);
  return status;
}

}  // namespace quastro
