// SPDX-License-Identifier: BSD-2-Clause
// File paths, as the platforms and the program take them apart.
#pragma once

#include <string>

namespace quastro {

// The directory part of `path`: "." for a bare name, "/" for a file in the
// root directory.
std::string DirectoryOf(const std::string& path);

}  // namespace quastro
