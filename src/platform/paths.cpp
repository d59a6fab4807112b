// SPDX-License-Identifier: BSD-2-Clause
#include "platform/paths.h"

namespace quastro {

// Cuts the text at its last slash, so "a/b/" gives "a/b".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/name" the cut below would give an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace quastro
