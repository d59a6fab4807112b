// SPDX-License-Identifier: BSD-2-Clause
// What differs between the systems quastro runs on above the platform's
// operations: where its settings are kept, the words of a few messages, and
// which modes the system can serve. Each realisation gives one of the two
// sets below; the simulated platform of the tests may give either.
#pragma once

#include <string_view>

namespace quastro {

struct SystemConventions {
  // The characters that end a folder's name in a path.
  std::string_view pathSeparators;
  // The settings file read when the user has none, never written; "" when
  // the system has none.
  std::string_view systemSettingsFile;
  // A program whose path holds this is installed (its folder belongs to the
  // system, not to a portable copy): a settings file beside it is never
  // used. "" when no path marks one.
  std::string_view installedTreeMark;
  // Where the user's settings file goes: true for %APPDATA%\quastro\,
  // false for $XDG_CONFIG_HOME/ (absolute only) or ~/.config/.
  bool appDataSettings;
  // Why a refused step of the clock was refused, and what to do about it.
  std::string_view clockPermissionReason;
  // The hardware clock is the program's to set (Linux); false where the
  // system keeps it in step with the system clock itself (Windows).
  bool ownsHardwareClock;
  // chrony's SOCK driver can be reached: the refclock mode works.
  bool referenceClock;
  // The lines of --help on the devices of COM1 and COM2, on the settings
  // file and, where a keeper may serve, on its socket: what names them and
  // where they are when nothing does.
  std::string_view helpEnvironment;
};

inline constexpr SystemConventions kLinuxConventions{
    .pathSeparators = "/",
    .systemSettingsFile = "/etc/quastro.ini",
    .installedTreeMark = "/usr/",
    .appDataSettings = false,
    .clockPermissionReason = "permission denied: run as root or grant CAP_SYS_TIME",
    .ownsHardwareClock = true,
    .referenceClock = true,
    .helpEnvironment =
        "  QUASTRO_COM1, QUASTRO_COM2  the devices of COM1 and COM2 (default /dev/ttyS0\n"
        "                              and /dev/ttyS1)\n"
        "  XDG_CONFIG_HOME, HOME       where the settings file quastro.ini is kept\n"
        "  RUNTIME_DIRECTORY           the folder of the keeper's socket (systemd sets\n"
        "                              it for the service): refclock serves there;\n"
        "                              watch, status and the main screen look there only\n"
        "  XDG_RUNTIME_DIR             without RUNTIME_DIRECTORY, refclock serves in\n"
        "                              $XDG_RUNTIME_DIR/quastro, else in /run/quastro;\n"
        "                              watch, status and the main screen look in\n"
        "                              /run/quastro, then in $XDG_RUNTIME_DIR/quastro\n",
};

inline constexpr SystemConventions kWindowsConventions{
    .pathSeparators = "\\/",
    .systemSettingsFile = "",
    .installedTreeMark = "",
    .appDataSettings = true,
    .clockPermissionReason = "permission denied: run as administrator",
    .ownsHardwareClock = false,
    .referenceClock = false,
    .helpEnvironment =
        "  QUASTRO_COM1, QUASTRO_COM2  the ports of COM1 and COM2 (default COM1 and COM2)\n"
        "  APPDATA                     where the settings file quastro.ini is kept\n"
        "                              (in quastro\\), unless one is beside quastro.exe\n",
};

}  // namespace quastro
