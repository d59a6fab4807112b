#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A receiver that answers the status query with endless short lines ("a" and
# a CR, as fast as the line takes them: quastro-sim --fault short-lines), with
# the real quastro in tmux (a dry run, settings in a temporary directory):
# F8 shows the lost screen (no page ends), Esc after 3 s of the flood brings
# the main screen back within 1 s, quastro's peak memory (VmHWM) stays under
# 16 MB, and Esc, Esc end it with status 0 and the terminal as it was.
# Prints the figures (the time to the main screen, the peak memory, how much
# of the flood quastro took in).
#
# Usage: test_flood.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_flood.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

# Seconds the discovery may take to find the receiver on COM1.
FIND_LIMIT=40
# Seconds until the lost screen shows: 200 lines of the flood, no page.
LOST_LIMIT=10
# Seconds of the flood before Esc.
FLOOD_SECONDS=3
# Seconds from Esc to the main screen, at most.
BACK_LIMIT=1
# Seconds quastro may take to end after the last Esc.
EXIT_LIMIT=20
# Peak memory allowed (kB).
MEMORY_LIMIT_KB=$((16 * 1024))
# Bytes quastro must have taken in: far more than the receiver's own rate
# (960 bytes a second at 9600 baud) gives over the flood.
FLOOD_LEAST_BYTES=$((100 * 1024))

e2e_copy_quastro "$BUILD"
GPS="$E2E_DIR/gps"
export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# The main screen, whole, and nothing left of the status display's screens.
main_screen_shown() {
  local screen
  screen=$(e2e_screen)
  [[ $screen == *"Flow Control = None"* && $screen == *"Press F8    Display the GPS Status"* &&
    $screen == *"Press Esc   Exit This Program"* && $screen != *"Lost Communications"* &&
    $screen != *"Press Esc to Exit"* ]]
}

e2e_start 80 25
e2e_start_sim gps --fault short-lines
e2e_run "HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1 QUASTRO_COM1=$GPS QUASTRO_COM2=$E2E_DIR/none $Q --no-rtc port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_wait_for "Press Esc   Exit This Program"
pid=$(e2e_pid) || e2e_fail "no quastro process under the shell"
idle_peak=$(peak_kb "$pid")

e2e_keys F8
e2e_wait_for "Lost Communications With The GPS" "$LOST_LIMIT"
ticks=$(cpu_ticks "$pid")
sleep "$FLOOD_SECONDS"
ticks=$(($(cpu_ticks "$pid") - ticks))
e2e_screen | grep -qF "Lost Communications With The GPS" ||
  e2e_fail "the lost screen went away during the flood"

escaped=$(now)
e2e_keys Escape
back=""
for _ in $(seq 250); do
  main_screen_shown && { back=$(seconds_since "$escaped"); break; }
  sleep 0.02
done
[[ -n $back ]] || e2e_fail "the main screen did not come back after Esc"
awk -v b="$back" -v l="$BACK_LIMIT" 'BEGIN { exit !(b <= l) }' ||
  e2e_fail "the main screen came back $back s after Esc, more than $BACK_LIMIT s"
peak=$(peak_kb "$pid")
[[ -n $peak ]] && ((peak < MEMORY_LIMIT_KB)) ||
  e2e_fail "peak memory $peak kB, limit $MEMORY_LIMIT_KB kB"

sleep 0.5
main_screen_shown || e2e_fail "the main screen did not stay"
e2e_keys Escape
ended=$(now)
status=$(e2e_wait_exit "$EXIT_LIMIT")
exit_time=$(seconds_since "$ended")
[[ $status == 0 ]] || e2e_fail "quastro ended with status $status after Esc, Esc"
e2e_terminal_restored
e2e_shell_usable

# The simulator tells how much of the flood went out once the port closed.
for _ in $(seq 30); do grep -qF "short lines:" "$E2E_DIR/gps.err" && break; sleep 0.1; done
flood=$(sed -n 's/^quastro-sim: short lines: \([0-9]*\) bytes sent$/\1/p' "$E2E_DIR/gps.err" | tail -n 1)
[[ -n $flood ]] || e2e_fail "quastro-sim did not flood: $(cat "$E2E_DIR/gps.err")"
((flood >= FLOOD_LEAST_BYTES)) ||
  e2e_fail "only $flood bytes of the flood went out: it was not taken as fast as it came"
cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$FLOOD_SECONDS" 'BEGIN { printf "%.0f", 100 * t / hz / s }')
echo "flood: $flood bytes ($((flood / 2)) lines) went out; quastro used $cpu % of a CPU during it"
echo "ok: F8 under the flood: the lost screen; Esc after $FLOOD_SECONDS s: the main screen in $back s;" \
  "peak memory $peak kB (idle $idle_peak kB); Esc ended quastro with 0 in $exit_time s"
echo "PASS"
