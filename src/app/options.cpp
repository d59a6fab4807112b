// SPDX-License-Identifier: BSD-2-Clause
#include "app/options.h"

namespace quastro {

namespace {

constexpr const char* kOptionsHelpHead =
    "Usage: quastro [OPTION]... [port1|port2|autoset PORT RATE [FRAME]|\n"
    "                            refclock PORT RATE [FRAME]|\n"
    "                            gps2defaults PORT [RATE FRAME]|?]\n"
    "       quastro [OPTION]... watch [SOCKET]\n"
    "       quastro [OPTION]... status [SOCKET] [--json]\n"
    "       quastro history [--since SPAN] [--svg FILE] [--phase-out FILE] [--json]\n"
    "                       [FILE|FOLDER]...\n"
    "       quastro [OPTION]... web [SOCKET] [--listen ADDR:PORT] [--allow-host NAME]\n"
    "                               [--show-position] [--history-dir DIR]\n"
    "  watch prints a keeper's stream of JSON objects until it ends; status prints\n"
    "  one snapshot of the keeper's receiver. SOCKET is by default that of the\n"
    "  keeper of COM1's device (--com1, -d, QUASTRO_COM1), in $RUNTIME_DIRECTORY,\n"
    "  else /run/quastro, then $XDG_RUNTIME_DIR/quastro\n"
    "  web serves a page of the keeper's receiver, live, and its history over HTTP\n"
    "  (default 127.0.0.1:7386); it sends the receiver nothing\n"
    "  FRAME: 8N1 (the default), or 7O1 for a receiver that leaves the factory at\n"
    "  7 data bits and odd parity (gps2defaults: where the reset is checked)\n"
    "\n"
    "Options:\n"
    "  -d, --device PATH  the device of the port the mode uses: the search tries\n"
    "                     COM1 only, with PATH as COM1; autoset N and gps2defaults N\n"
    "                     use PATH as COM N\n"
    "      --com1 PATH    the device of COM1 (wins over QUASTRO_COM1)\n"
    "      --com2 PATH    the device of COM2 (wins over QUASTRO_COM2)\n"
    "      --list         list the serial devices of this machine and whether you\n"
    "                     may open them, then end\n"
    "      --log FILE     append every byte sent to and received from the receiver\n"
    "                     to FILE, with monotonic timestamps (- for standard error)\n"
    "      --dry-run      measure the computer's clock against GPS time, change\n"
    "                     nothing\n"
    "      --no-rtc       set the system clock only, not the hardware clock\n"
    "      --chrony-sock PATH  refclock: the socket of chrony's SOCK driver that\n"
    "                     the samples go to (default /run/chrony.quastro.sock)\n"
    "                     unless --shm is given without it\n"
    "      --shm UNIT     refclock: write the samples also to the shared-memory\n"
    "                     segment of SHM unit UNIT (key 0x4e545030 + UNIT) for\n"
    "                     ntpd, ntpsec or chrony; made 0600 when absent (not on\n"
    "                     Windows)\n"
    "      --json         status: the objects as the keeper sent them; history: one\n"
    "                     object (samples, states, deviations, events, gaps)\n"
    "      --history-days N  refclock: the days of health history kept (default 400)\n"
    "      --history-dir DIR  refclock: the folder of the health history\n"
    "      --health-every SPAN  refclock: how often the receiver's health is read\n"
    "                     (default 10s)\n"
    "      --serve PATH   refclock: the socket watchers connect to (default: from\n"
    "                     the device, as for watch)\n"
    "      --metrics-dir DIR  refclock: write the latest health to DIR/quastro.prom\n"
    "                     for the node exporter's textfile collector\n"
    "      --since SPAN   history: only the last SPAN (90s, 30m, 24h, 7d)\n"
    "      --svg FILE     history: the same charts as one SVG file, for a browser\n"
    "      --phase-out FILE  history: the TI as phase (s), a line a slot, for the\n"
    "                     frequency-stability tools\n"
    "      --listen ADDR:PORT  web: where to serve (default 127.0.0.1:7386); a list\n"
    "                     of DEVICE=ADDR:PORT entries picks the device's own\n"
    "      --allow-host NAME  web: a name besides the listen address, localhost,\n"
    "                     127.0.0.1 and [::1] that browsers may reach it by\n"
    "      --show-position  web: show the receiver's position (LAT, LON, HGT) on\n"
    "                     the status page; hidden by default: every local user may\n"
    "                     reach a loopback port\n"
    "      --history-dir DIR  web: the folder of the history it reads\n"
    "  -h, --help         the usage pages, then this text\n"
    "      --version      the version and the licence\n"
    "\n"
    "Environment:\n";

constexpr const char* kOptionsHelpTail =
    "  QUASTRO_DRY_RUN             1: as --dry-run\n"
    "  STATE_DIRECTORY, XDG_STATE_HOME, HOME\n"
    "                              the history's folder: $STATE_DIRECTORY, else\n"
    "                              $XDG_STATE_HOME/quastro, else\n"
    "                              ~/.local/state/quastro\n"
    "\n"
    "Exit status:\n"
    "  0    done (autoset: the clock was set; watch: the keeper ended the stream)\n"
    "  1    failed: the receiver was not found, the clock was not set, the reset\n"
    "       found no receiver, refclock's port or rate is refused, the history\n"
    "       holds no sample\n"
    "  64   the command line is refused: an unknown option, or words that name\n"
    "       no mode (the first word no command, no ?, port, autoset or\n"
    "       gps2defaults on the line)\n"
    "  66   history: a file or folder to read is not there or cannot be read\n"
    "  69   watch, status: no keeper answers at the socket, or it refuses the\n"
    "       watcher (status: or it closes before any health)\n"
    "  70   an internal error\n"
    "  73   the log file (history: the SVG or phase file) cannot be written\n"
    "  74   standard output cannot be written, or the wire log failed after it\n"
    "       was opened (the mode went on without it)\n"
    "  128+N  ended by signal N (the receiver's settings given back first)\n";

}  // namespace

std::string OptionsHelp(const SystemConventions& system) {
  std::string help = kOptionsHelpHead;
  // Where the system has no keeper's socket, web has nothing to serve.
  if (!system.referenceClock) {
    const std::size_t at = help.find("\nOptions:");
    help.insert(at, "  web is not in this build: this system has no keeper to serve\n");
  }
  return help + std::string(system.helpEnvironment) + kOptionsHelpTail;
}

std::vector<std::string> DeviceListLines(const std::vector<SerialDeviceEntry>& devices) {
  std::vector<std::string> lines;
  for (const SerialDeviceEntry& d : devices) {
    std::string line = d.path;
    if (!d.target.empty()) line += " -> " + d.target;
    if (d.systemConsole)
      line += "  (the system console: quastro never opens it)";
    else
      line += d.usable ? "  (you may open it)"
                       : "  (you may not open it: join the dialout group, or run as root)";
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("no serial devices found");
  return lines;
}

}  // namespace quastro
