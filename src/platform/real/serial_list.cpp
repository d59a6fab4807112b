// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/serial_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/real/serial_posix.h"

namespace quastro {

namespace {

namespace fs = std::filesystem;

// The kinds of device listed from the devices folder, in the list's order.
constexpr std::string_view kDevicePrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// True when `name` is `prefix` and a number.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), IsDigit);
}

bool Usable(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0; }

// The names in `folder`, in natural order; none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

// Where the link `path` leads, as an absolute path without "." and "..";
// "" when it is no link.
std::string LinkTarget(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  if (error) return "";
  if (target.is_relative()) target = path.parent_path() / target;
  return target.lexically_normal().string();
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Leading zeros do not count for the value.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      if (int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
      if (ei - i != ej - j) return ei - i < ej - j;  // 01 after 1
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::vector<SerialDeviceEntry> ListSerialDevices(const SerialListRoots& roots) {
  std::vector<SerialDeviceEntry> list;
  // The rule of every opening: a console it would refuse is marked.
  const ConsoleSet consoles = ConsolesNeverOpened(PortGuards{});
  auto entry = [&consoles](const std::string& path) {
    return SerialDeviceEntry{path, LinkTarget(path), Usable(path), IsSystemConsole(path, consoles)};
  };
  for (const std::string& name : NamesIn(roots.byId))
    list.push_back(entry((fs::path(roots.byId) / name).string()));
  const std::vector<std::string> names = NamesIn(roots.devices);
  for (std::string_view prefix : kDevicePrefixes) {
    for (const std::string& name : names) {
      if (!IsNumbered(name, prefix)) continue;
      const std::string path = (fs::path(roots.devices) / name).string();
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) continue;  // a link that leads nowhere
      list.push_back(entry(path));
    }
  }
  return list;
}

}  // namespace quastro
