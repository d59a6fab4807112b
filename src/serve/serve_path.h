// SPDX-License-Identifier: BSD-2-Clause
// Where the keeper of a device serves its watchers: a socket named after
// the device, as systemd names units after paths (systemd-escape --path:
// /dev/ttyUSB0 is dev-ttyUSB0), in the runtime directory.
#pragma once

#include <string>
#include <string_view>

namespace quastro {

// The runtime directory of the system's keepers (the unit's
// RuntimeDirectory=quastro).
inline constexpr const char* kSystemServeDirectory = "/run/quastro";

// `path` escaped as systemd-escape --path does: slashes at either end and
// doubled ones dropped, each remaining '/' as '-', a leading '.' and every
// byte but ASCII letters, digits, ':', '_' and '.' as \xNN; "/" alone is "-".
std::string EscapePath(std::string_view path);

// The directory of the socket: $RUNTIME_DIRECTORY (as systemd sets it for
// the unit; the first of several) when set, else $XDG_RUNTIME_DIR/quastro,
// else kSystemServeDirectory. The arguments are the variables' values, ""
// when unset.
std::string ServeDirectory(std::string_view runtimeDirectory, std::string_view xdgRuntimeDir);

// The socket of the keeper of `device` in `runtimeDir`.
std::string DefaultServePath(std::string_view device, std::string_view runtimeDir);

}  // namespace quastro
