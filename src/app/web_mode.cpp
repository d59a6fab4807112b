// SPDX-License-Identifier: BSD-2-Clause
#include "app/web_mode.h"

#include <cstdio>

#include "app/watch_client.h"
#include "app/options.h"
#include "history/history_files.h"
#include "web/web_run.h"

namespace quastro {

namespace {

// One ADDR:PORT.
std::string ReadAddress(const std::string& text, WebSettings& settings) {
  std::string address, port;
  // A leading bracket marks an address that has colons of its own. For "[::1]:7386" the closing
  // bracket is at index 4, so the address is the three characters "::1" and the port starts at
  // index 6.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return "'" + text + "' is no [ADDR]:PORT";
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // First and last colon must be the same one: an unbracketed "::1:7386" would leave open where
    // the address ends.
    if (colon == std::string::npos || text.find(':') != colon) return "'" + text + "' is no ADDR:PORT";
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (address == "localhost") address = "127.0.0.1";
  // The order of these tests matters: std::stoi runs only on one to five digits, so it can neither
  // throw nor overflow.
  if (address.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
      std::stoi(port) > 65535)
    return "'" + text + "' is no ADDR:PORT (a port from 1 to 65535)";
  // Written only once every check has passed, so a refused text leaves the settings as they were.
  settings.address = address;
  settings.port = std::stoi(port);
  return "";
}

}  // namespace

std::string ReadListen(const std::string& text, const std::string& device, WebSettings& settings) {
  std::vector<std::string> entries;
  std::string entry;
  // The added blank closes the last entry, which would otherwise never be pushed. Runs of
  // separators give no empty entries.
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (entries.empty()) return "--listen takes ADDR:PORT";
  const std::string instance = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  std::string chosen, fallback;
  for (const std::string& e : entries) {
    const std::size_t eq = e.find('=');
    // An entry without a name serves any device; when several are given, the last one stands.
    if (eq == std::string::npos) {
      fallback = e;
      continue;
    }
    const std::string name = e.substr(0, eq);
    // For "/dev/ttyS0" both "/dev/ttyS0=" and "ttyS0=" match. A later match replaces an earlier
    // one.
    if (name == device || name == instance) chosen = e.substr(eq + 1);
  }
  if (chosen.empty()) chosen = fallback;
  if (chosen.empty()) return "--listen names no address for " + device;
  return ReadAddress(chosen, settings);
}

std::string WebSettingsOf(ProcessInfo& process, SerialDevice& serial, const CommandLine& line,
                          WebSettings& settings) {
  settings.sockets = WatchSockets(process, serial, line);
  const Arguments& o = line.options;
  // The device is settled before --listen is read because it picks the entry there: the device
  // option first, then COM1's, then the environment, then the platform's default.
  std::string device = !o.device.empty() ? o.device : o.com1;
  if (device.empty()) device = process.environment("QUASTRO_COM1");
  if (device.empty()) device = serial.defaultSerialDevice(1);
  // A refusal returns here with the sockets already set but the fields below untouched, so the
  // caller must not use the settings.
  if (const std::string why = ReadListen(o.listen.empty() ? kDefaultWebListen : o.listen, device, settings);
      !why.empty())
    return why;
  settings.allowedHosts = o.allowHosts;
  settings.showPosition = o.showPosition;
  settings.historyDirectory =
      !o.historyDir.empty()
          ? o.historyDir
          : DefaultHistoryDirectory([&process](const char* name) { return process.environment(name); });
  return "";
}

int RunWebMode(Platform& platform, FileStore& files, const CommandLine& line) {
  WebSettings settings;
  // Refused settings end the run before RunWeb is called, with the reason on standard error.
  if (const std::string why = WebSettingsOf(platform.process(), platform.serial(), line, settings);
      !why.empty()) {
    std::fprintf(stderr, "quastro: %s; see quastro --help\n", why.c_str());
    return kStatusUsage;
  }
  return RunWeb(platform, files, settings, stdout, stderr);
}

}  // namespace quastro
