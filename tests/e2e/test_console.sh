#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A system console is never taken for the receiver's port: autoset against
# quastro-sim whose pseudo-terminal a fake list of consoles names (the
# test-only QUASTRO_TEST_CONSOLES, in place of the machine's own list) is
# refused with "is the system console", and nothing reaches the simulator: its
# log stays empty. The list may name the device or a link to it, the port
# either of them. With the terminal off the list the same run talks to the
# receiver, so it is the list that kept quastro out.
#
# `quastro --list` marks a console as one it never opens, by the same rule:
# run as root in a private mount namespace in which the simulator's
# pseudo-terminal lies over /dev/ttyS0 (checked there by its device number
# before quastro starts; the machine's own /dev/ttyS0 is never reached),
# with ttyS0 on the test's list of consoles, it says "(the system console:
# quastro never opens it)" for /dev/ttyS0 and never "(you may open it)".
#
# Usage: test_console.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_console.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"
LOG="$E2E_DIR/sim.log"
e2e_start_sim gps --log "$LOG"
LINK="$E2E_DIR/gps"
DEVICE=$(head -n 1 "$E2E_DIR/gps.out")
[[ $DEVICE == /dev/pts/* ]] || e2e_fail "quastro-sim names no pseudo-terminal: $DEVICE"

# autoset on COM1 = PORT with the consoles of LIST (one a line); its output
# in $E2E_DIR/out, its status printed.
autoset() {
  local port=$1 list=$2
  printf '%s\n' "$list" >"$E2E_DIR/consoles"
  QUASTRO_TEST_CONSOLES="$E2E_DIR/consoles" QUASTRO_COM1="$port" QUASTRO_COM2="$E2E_DIR/none" \
    QUASTRO_DRY_RUN=1 timeout 60 "$BUILD/quastro" autoset 1 9600 </dev/null >"$E2E_DIR/out" 2>&1
  echo $?
}

# port | consoles listed
cases=(
  "$LINK|ttyS0 $DEVICE"
  "$DEVICE|$LINK"
)
for case in "${cases[@]}"; do
  port=${case%%|*}
  list=$(tr ' ' '\n' <<<"${case#*|}")
  status=$(autoset "$port" "$list")
  [[ $status == 1 ]] || e2e_fail "COM1 $port, consoles $list: status $status: $(cat "$E2E_DIR/out")"
  grep -qF "is the system console" "$E2E_DIR/out" ||
    e2e_fail "COM1 $port, consoles $list: no console line: $(cat "$E2E_DIR/out")"
done
# Anything written would be in the log within a character time or two.
sleep 0.5
[[ ! -s $LOG ]] || e2e_fail "bytes went to the console: $(head -n 5 "$LOG")"

status=$(autoset "$LINK" "ttyS0")
[[ $status == 0 ]] || e2e_fail "off the list: status $status: $(cat "$E2E_DIR/out")"
grep -qF "is the system console" "$E2E_DIR/out" && e2e_fail "off the list, still a console"
for _ in $(seq 20); do
  e2e_sim_sent "$LOG" | grep -qxF ":ptim:tcod:cont 0" && break
  sleep 0.1
done
e2e_sim_sent "$LOG" | grep -qxF ":ptim:tcod:cont 0" || e2e_fail "off the list, nothing reached the receiver"
echo "ok: a console on the list is refused and never written to"

if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null; then
  echo "note: not root, or no unshare: --list in a namespace of its own is left out"
else
  printf 'ttyS0\n' >"$E2E_DIR/consoles"
  QUASTRO_TEST_CONSOLES="$E2E_DIR/consoles" timeout 20 unshare -m --propagation private bash -c '
    set -u
    mount --bind "$1" /dev/ttyS0 || { echo "cannot bind over /dev/ttyS0" >&2; exit 2; }
    [[ $(stat -L -c %t:%T /dev/ttyS0) == $(stat -L -c %t:%T "$1") ]] ||
      { echo "/dev/ttyS0 is not the test pseudo-terminal" >&2; exit 2; }
    exec "$2" --list' list "$DEVICE" "$BUILD/quastro" >"$E2E_DIR/list" 2>&1
  status=$?
  [[ $status == 0 ]] || e2e_fail "--list in the namespace: status $status: $(cat "$E2E_DIR/list")"
  grep -qxF "/dev/ttyS0  (the system console: quastro never opens it)" "$E2E_DIR/list" ||
    e2e_fail "--list does not mark /dev/ttyS0 as the console: $(cat "$E2E_DIR/list")"
  grep -E '^/dev/ttyS0 |-> /dev/ttyS0 ' "$E2E_DIR/list" | grep -qF "(you may open it)" &&
    e2e_fail "--list offers the console: $(cat "$E2E_DIR/list")"
  echo "ok: --list marks the console and never offers it"
fi
echo "PASS: a console is refused, never written to, and never offered by --list"
