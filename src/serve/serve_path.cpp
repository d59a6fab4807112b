// SPDX-License-Identifier: BSD-2-Clause
#include "serve/serve_path.h"

namespace quastro {

// Builds a keeper's socket path from a device's path and a directory. DefaultServePath() joins the
// directory, the name from EscapePath() and ".sock"; ServeDirectory() chooses the directory from
// values its caller has read. Nothing is kept between calls, so equal arguments give keeper and
// client the same path.
std::string EscapePath(std::string_view path) {
  // The path's components, without empty ones.
  std::string joined;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t end = path.find('/', i);
    const std::string_view part = path.substr(i, end == std::string_view::npos ? end : end - i);
    if (!part.empty()) {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    i = end == std::string_view::npos ? path.size() : end;
  }
  if (joined.empty()) return "-";
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < joined.size(); ++k) {
    const char c = joined[k];
    const auto byte = static_cast<unsigned char>(c);
    // '-' is not plain, as it stands for a slash: "a-b" becomes "a\x2db". A '.' is escaped only at
    // the very start, so ".a/.b" becomes "\x2ea-.b".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '_' || (c == '.' && k > 0);
    if (c == '/') {
      out += '-';
    } else if (plain) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string ServeDirectory(std::string_view runtimeDirectory, std::string_view xdgRuntimeDir) {
  // Without a ':' find() gives npos, and substr() takes the whole value.
  if (!runtimeDirectory.empty()) return std::string(runtimeDirectory.substr(0, runtimeDirectory.find(':')));
  if (!xdgRuntimeDir.empty()) return std::string(xdgRuntimeDir) + "/quastro";
  return kSystemServeDirectory;
}

std::string DefaultServePath(std::string_view device, std::string_view runtimeDir) {
  return std::string(runtimeDir) + "/" + EscapePath(device) + ".sock";
}

}  // namespace quastro
