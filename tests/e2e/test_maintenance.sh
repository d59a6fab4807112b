#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The receiver maintenance screens in a real terminal (tmux) against
# quastro-sim on a pseudo-terminal:
#  - F8 on the main screen shows the receiver's status page and its operating
#    hours, and the time slice of row 11 flashes (its attributes differ from
#    one refresh to the next while the cell beside it stays plain); Esc goes
#    back to the main screen.
#  - F8 against a receiver whose firmware prints a page of 27 lines shows it as
#    it came, rows 1 to 22, row 24 counting the 5 rows left out, the hours on
#    row 23 and the exit hint on row 25.
#  - gps2defaults 1 against a simulator left at 19200 baud brings it back to
#    9600 8N1, reports success and ends with status 0; the program then finds
#    the receiver at 9600.
set -u
build=${1:?usage: test_maintenance.sh <builddir>}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim

# Seconds the reset takes: 60 presets with their pauses, then the final check.
RESET_LIMIT=40
# Seconds the discovery may take to find the receiver on one port.
FIND_LIMIT=40
# Seconds to watch the status page for its flashing slice (a refresh takes
# about two seconds at 9600 baud).
FLASH_LIMIT=15

export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"

# ---- F8: the status page ----------------------------------------------------
e2e_start_sim gps --log "$E2E_DIR/sim.log"
e2e_start
e2e_run "HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_COM1=$E2E_DIR/gps QUASTRO_COM2=/nonexistent $build/quastro port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
# More F8s on the status page are dropped.
e2e_press_until F8 "Total Receiver Operating Hours = 6"
e2e_row 1 | grep -qF "Receiver Status" || e2e_fail "row 1 does not carry the status heading"
e2e_expect_row 25 "Press Esc to Exit"

# The cell before the slice is never highlighted: the slice is in its plain
# phase when all its cells look like it, and in its bright phase otherwise.
plain=$(e2e_cell_colours 11 55 55)
plain_slice="$plain $plain $plain $plain $plain $plain $plain $plain"
plain_seen=0
bright_seen=0
tries=$((FLASH_LIMIT * 4))
while ((tries-- > 0)) && ((plain_seen == 0 || bright_seen == 0)); do
  slice=$(e2e_cell_colours 11 56 63)
  [ "$(e2e_cell_colours 11 55 55)" = "$plain" ] || e2e_fail "row 11 column 55 changed its colours"
  [ "$(e2e_cell_colours 11 64 64)" = "$plain" ] || e2e_fail "row 11 column 64 changed its colours"
  if [ "$slice" = "$plain_slice" ]; then plain_seen=1; else bright_seen=1; fi
  sleep 0.25
done
((plain_seen && bright_seen)) ||
  e2e_fail "the slice of row 11 did not flash within $FLASH_LIMIT s (plain $plain_seen, bright $bright_seen)"

e2e_keys Escape
e2e_wait_for "Press F8"
e2e_wait_gone "Total Receiver Operating Hours"
e2e_keys Escape
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "quastro port1 ended with status $status"
e2e_stop_sims

# ---- F8: a page of another firmware's length ---------------------------------
e2e_start_sim gps27 --page-lines 27
e2e_run "HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_COM1=$E2E_DIR/gps27 QUASTRO_COM2=/nonexistent $build/quastro port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_press_until F8 "(5 more rows of the receiver's status not shown)"
e2e_row 1 | grep -qF "Receiver Status" || e2e_fail "row 1 is not the page's first: $(e2e_row 1)"
e2e_row 22 | grep -q "^HEALTH MONITOR" || e2e_fail "row 22 is not the page's 22nd: $(e2e_row 22)"
e2e_expect_row 23 "Total Receiver Operating Hours = 6"
e2e_expect_row 24 "(5 more rows of the receiver's status not shown)"
e2e_expect_row 25 "Press Esc to Exit"
e2e_keys Escape
e2e_wait_for "Press F8"
e2e_keys Escape
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "quastro port1 against the 27-line page ended with status $status"
e2e_stop_sims

# ---- gps2defaults against a receiver left at 19200 --------------------------
e2e_start_sim gps19200 --baud 19200 --log "$E2E_DIR/sim19200.log"
e2e_run "QUASTRO_COM1=$E2E_DIR/gps19200 QUASTRO_COM2=$E2E_DIR/none $build/quastro gps2defaults 1"
e2e_wait_for "To Begin Press Enter"
e2e_keys Enter
e2e_wait_for "BPS on COM1"
e2e_wait_for "GPS Successfully Set to Factory Defaults" "$RESET_LIMIT"
status=$(e2e_wait_exit)
# The shell's prompt may have scrolled the report up by a row by now.
e2e_screen | grep -qx "  DONE *" || e2e_fail "no DONE line"
e2e_screen | grep -qx "  (9600 8N1 no flow control) *" || e2e_fail "no settings line"
[ "$status" = 0 ] || e2e_fail "gps2defaults 1 ended with status $status"
e2e_sim_sent "$E2E_DIR/sim19200.log" | grep -qiF ":syst:comm:ser:pres" ||
  e2e_fail "the simulator's log shows no preset taken in"

# The receiver now answers at 9600: the program finds it there.
e2e_run "HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_COM1=$E2E_DIR/gps19200 QUASTRO_COM2=/nonexistent $build/quastro port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_screen | grep -qE "Baud Rate += 9600" || e2e_fail "the receiver was not found at 9600 baud"
e2e_keys Escape
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "quastro port1 after the reset ended with status $status"
e2e_stop_sims

echo "PASS: status page and factory-defaults reset against quastro-sim"
