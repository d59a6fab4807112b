#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# quastro.exe under wine, in tmux, against quastro-sim on a pseudo-terminal
# that the prefix's COM1 leads to (tests/wine/run.sh): the COM ports the
# registry names; the main screen with the receiver's identification and
# its colours; F8, the status page; F10 as a dry run; the adapter pulled out
# during F8 and plugged in again; Esc, which ends with 0,
# stops the time code and leaves the last screen in the console; Ctrl-C in
# the clock display, which gives the receiver its zone back; autoset for
# real, which is refused (wine sets no clock, and the harness takes away
# the right to).
#
#   test_quastro_exe.sh WINDOWS_BUILD LINUX_BUILD
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_BUILD=${2:?usage: test_quastro_exe.sh WINDOWS_BUILD LINUX_BUILD}
WINDOWS_BUILD=$(realpath "$1")
E2E_TIMEOUT=60  # each run makes its own wine prefix first (about 13 s)
source "$here/../e2e/lib.sh"
source "$here/lib.sh"

[[ -x $WINDOWS_BUILD/quastro.exe ]] || e2e_skip "no quastro.exe in $WINDOWS_BUILD"
missing=$(wine_tools_missing)
[[ -z $missing ]] || e2e_skip "missing: $missing"
e2e_need_built quastro-sim

# quastro.exe with COM1 leading to quastro-sim and COM2 nowhere; each run's
# folder (and the receiver's wire log, peer.log) in $E2E_DIR/run-N.
runs=0
next_run() {
  runs=$((runs + 1))
  mkdir "$E2E_DIR/run-$runs"
}
quastro_exe() {
  echo "QUASTRO_WINE_DIR=$E2E_DIR/run-$runs QUASTRO_LINUX_BUILD=$E2E_BUILD QUASTRO_COM1=COM1 QUASTRO_COM2=COM2 $* bash $here/run.sh $WINDOWS_BUILD/quastro.exe"
}
# Asks the harness of the last run to pull the receiver's adapter out or
# plug it in again (tests/wine/run.sh), and waits for it to be done.
peer_request() {
  local control=$E2E_DIR/run-$runs/control _
  rm -f "$control/reply"
  echo "$1" >"$control/request.new" && mv "$control/request.new" "$control/request"
  for _ in $(seq 100); do
    if [[ -s $control/reply ]]; then
      [[ $(cat "$control/reply") == ok ]] || e2e_fail "$1: $(cat "$control/reply")"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "the harness did not answer '$1'"
}
# The lines the receiver took from quastro.exe in the last run, one a line.
sent() { e2e_sim_sent "$E2E_DIR/run-$runs/peer.log"; }

e2e_start

# --list: the ports the registry names, none opened.
next_run
e2e_run "$(quastro_exe) --list 2>$E2E_DIR/list.err"
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "--list ended with $status, not 0: $(cat "$E2E_DIR/list.err")"
e2e_wait_for "COM1  (you may open it)"
e2e_wait_for "COM2  (you may open it)"

next_run
e2e_run "$(quastro_exe QUASTRO_DRY_RUN=1) 2>$E2E_DIR/run.err"
e2e_wait_for "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A"
e2e_expect_row 1 "Version 2.0 DOS           Z3816A Initialization   │   quastro"
e2e_expect_row 12 "Comm Port    = 1                                  │   Unattended: autoset"
e2e_expect_row 25 "Press Esc   Exit This Program                                          Help = F1"
# The console's attributes as the terminal shows them: bright white for the
# receiver's name. (Not the blue ground: wine's console, on a terminal,
# resets the ground whenever the foreground turns grey, and does not set it
# again.)
[[ $(e2e_colour_at 1 27) == 97\ * ]] || e2e_fail "the title is not bright white: $(e2e_colour_at 1 27)"

e2e_keys F8
e2e_wait_for "Receiver Status"
e2e_wait_for "Total Receiver Operating Hours = "
e2e_keys Escape
e2e_wait_for "Press F8    Display the GPS Status"

e2e_keys F10
e2e_wait_for "Enter the offset between UTC and local time"
e2e_keys Enter
e2e_wait_for "Dry run: computer's clock not changed"
offset=$(e2e_screen | sed -n "s/^Computer's clock was \([-+][0-9.]*\) s off GPS time.*/\1/p")
[[ -n $offset ]] || e2e_fail "no offset shown"
awk -v o="$offset" 'BEGIN { exit !(o < 0.005 && o > -0.005) }' ||
  e2e_fail "the dry run measured $offset s, more than 5 ms off"
e2e_wait_for "Press a Key to Continue"
e2e_keys Space
e2e_wait_for "Press F8    Display the GPS Status"

# The adapter pulled out during F8: the lost screen; plugged in again: the
# status page again, through the same COM1.
e2e_keys F8
e2e_wait_for "Total Receiver Operating Hours = "
peer_request pull
e2e_wait_for "Lost Communications With The GPS"
e2e_screen | grep -qF "Total Receiver Operating Hours" && e2e_fail "the status page is still shown"
peer_request plug
e2e_wait_for "Total Receiver Operating Hours = " 20
e2e_wait_gone "Lost Communications With The GPS"
e2e_keys Escape
e2e_wait_for "Press F8    Display the GPS Status"

e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "quastro.exe ended with $status, not 0"
# The last screen stays; its row 25 (the key hint) went to the prompt.
e2e_screen | grep -q "Press F8    Display the GPS Status" || e2e_fail "the last screen is gone"
e2e_screen | grep -q "Exit This Program" && e2e_fail "row 25 was not given to the prompt"
grep -q "bytes reached the guard" "$E2E_DIR/run.err" && e2e_fail "bytes reached the guard"
[[ $(sent | tail -n 1) == ":ptim:tcod:cont 0" ]] || e2e_fail "the time code was not stopped at the end"

# Ctrl-C in the clock display: the receiver's zone given back and its time
# code stopped, then the status of SIGINT.
next_run
e2e_run "$(quastro_exe QUASTRO_DRY_RUN=1) 2>$E2E_DIR/ctrl-c.err"
e2e_wait_for "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A"
e2e_keys F9
e2e_wait_for "Enter the offset between UTC and local time"
e2e_keys Enter
e2e_wait_for "L o c a l   T i m e"
e2e_keys C-c
status=$(e2e_wait_exit)
[[ $status == 130 ]] || e2e_fail "Ctrl-C ended quastro.exe with $status, not 130"
mapfile -t last < <(sent | tail -n 2)
[[ ${last[0]:-} == ":ptim:tzon "* && ${last[0]} != ":ptim:tzon 0, 0" && ${last[1]:-} == ":ptim:tcod:cont 0" ]] ||
  e2e_fail "after Ctrl-C the receiver took: $(sent | tail -n 4 | tr '\n' '|')"

# A step that Windows refuses says what to do. (Wine refuses every step of
# a second or more, and takes a smaller one without setting anything; the
# harness has taken away the right to set this machine's clock besides.)
# The wire log (--log) as on Linux: every line both ways.
next_run
log=$E2E_DIR/run-$runs/quastro.log
e2e_run "$(quastro_exe QUASTRO_WINE_PEER_OPTIONS=\"--behind 3000\") --log '$(wine_windows_path "$log")' autoset 1 9600 2>$E2E_DIR/autoset.err"
status=$(e2e_wait_exit)
[[ $status == 1 ]] || e2e_fail "autoset without the right ended with $status, not 1"
e2e_wait_for "permission denied: run as administrator"
grep -qE '^[0-9]+\.[0-9]{6} > :ptim:tzon 0, 0\\r\\n$' "$log" || e2e_fail "the wire log lacks the zone sent: $(head -c 600 "$log")"
grep -qE '^[0-9]+\.[0-9]{6} < HEWLETT-PACKARD,Z3816A' "$log" || e2e_fail "the wire log lacks the identification received"
grep -qE '^[0-9]+\.[0-9]{6} > :ptim:tcod:cont 0\\r\\n$' "$log" || e2e_fail "the wire log lacks the time-code stop"

echo "quastro.exe under wine: --list, main screen, F8, F10 (dry run; refused), adapter pulled and back, Esc, Ctrl-C, --log: ok"
