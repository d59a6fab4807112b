#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A terminal one row too small, in tmux against quastro-sim (a dry run,
# settings in a temporary directory): quastro shows only the size message,
# with the way to leave and, inside tmux, the way to win the row. Keys typed
# meanwhile are dropped: F10 then Enter sends nothing to the receiver, and
# when the window grows to 80x25 the main screen shows with no trace of
# them, where F10 works again. Made small once more, Ctrl-C ends quastro
# with status 130 and the terminal as it was.
#
# Usage: test_small_terminal.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_small_terminal.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

# Seconds the discovery may take to find the receiver.
FIND_LIMIT=40
# Seconds given to dropped keys to show any effect on the line: the F10
# dialogue would ask the receiver for its zone at once.
KEY_EFFECT_SECONDS=2

e2e_copy_quastro "$BUILD"
LOG="$E2E_DIR/sim.log"
# TMUX as tmux sets it for the programs it runs (the test's shell starts
# with a clean environment).
RUN="HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1 QUASTRO_COM1=$E2E_DIR/gps QUASTRO_COM2=$E2E_DIR/none TMUX=$E2E_DIR/tmux-socket,1,0"

e2e_start_sim gps --zone -5,0 --log "$LOG"

# log_has LINE: the simulator took in LINE.
log_has() { e2e_sim_sent "$LOG" | grep -qxF -- "$1"; }

wait_log() {
  local tries=$((FIND_LIMIT * 10))
  while ((tries-- > 0)); do
    log_has "$1" && return 0
    sleep 0.1
  done
  e2e_fail "the simulator's log shows no \"$1\": $(e2e_sim_sent "$LOG" | tr '\n' '|')"
}

e2e_start 80 24
e2e_run "$RUN $Q port1"
e2e_wait_for "Ctrl-C ends quastro."
e2e_wait_for "quastro needs a terminal of at least 80 columns and 25 rows (this one is 80x24)."
e2e_wait_for 'In tmux, "tmux set status off" frees the status row.'
echo "ok: the size message, with the ways out"

# The discovery goes on behind the message (it reads and drops keys of its
# own); its last question, in capitals unlike the first ones, is the model
# and serial numbers for the main screen, which then waits for keys.
wait_log "*IDN?"
sleep 1
e2e_keys F10
sleep 0.5
e2e_keys Enter
sleep "$KEY_EFFECT_SECONDS"
if e2e_sim_sent "$LOG" | grep -qiF ":ptim:tzon"; then
  e2e_fail "F10 and Enter went to the program behind the size message: $(e2e_sim_sent "$LOG" | tr '\n' '|')"
fi
echo "ok: F10, Enter behind the size message sent nothing"

e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 25
e2e_wait_for "Press F10   Set the Computer's Clock to GPS Time"
e2e_wait_gone "Ctrl-C ends quastro."
sleep 0.5
if e2e_screen | grep -qF "Enter the offset between UTC and local time"; then
  e2e_fail "the keys typed while the terminal was too small were kept for later"
fi
e2e_sim_sent "$LOG" | grep -qiF ":ptim:tzon" && e2e_fail "the receiver was asked for its zone after the terminal grew"
echo "ok: grown, the main screen, the dropped keys gone"

e2e_press_until F10 "Enter the offset between UTC and local time"
echo "ok: F10 works at 80x25"

e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 24
e2e_wait_for "Ctrl-C ends quastro."
e2e_keys C-c
status=$(e2e_wait_exit)
[[ $status == 130 ]] || e2e_fail "Ctrl-C behind the size message ended quastro with status $status"
e2e_terminal_restored
e2e_shell_usable
echo "ok: Ctrl-C behind the size message"
echo "PASS"
