#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Ctrl-C, SIGTERM and SIGHUP in every mode of the real quastro, in tmux
# against quastro-sim (a dry run, settings in a temporary directory): the
# usage pages, the discovery while it tries missing ports, the main screen,
# F8, F9 with the clock running, F10 while it reads the time codes, autoset
# (no terminal) while it reads them, gps2defaults on its introduction and
# during its attempts. Each ends with status 128 + the signal, the terminal
# modes as they were and the shell usable. Where the receiver's zone was set
# to zero (F9, F10, autoset) the simulator's log shows, after the signal, the
# zone given back ("-5,+0": the simulator runs at -5 hours) and then the time
# code stopped; on the main screen and F8 the time code is stopped too.
# Takes about a minute.
#
# Usage: test_signals.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_signals.sh BUILD_DIRECTORY}" && pwd)
[[ -x $BUILD/quastro && -x $BUILD/quastro-sim ]] || e2e_fail "quastro or quastro-sim is not built"

# Seconds the discovery may take to find the receiver on one port.
FIND_LIMIT=40
# Seconds quastro may take to end after a signal: the zone restore and the
# stop go out at 9600 baud, the close waits for them to leave.
EXIT_LIMIT=10
# Seconds the simulator's log may take to show the last lines sent.
LOG_LIMIT=3
# The receiver's zone, as it answers :PTIM:TZON? and as it must get it back.
ZONE_REPLY="-5,+0"

e2e_copy_quastro "$BUILD"
export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"
LOG="$E2E_DIR/sim.log"
GPS="$E2E_DIR/gps"
E2E_BUILD=$BUILD
RUN="HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1 QUASTRO_COM1=$GPS QUASTRO_COM2=$E2E_DIR/none"

background=""
stop_background() {
  [[ -n $background ]] && kill "$background" 2>/dev/null && wait "$background" 2>/dev/null
}
trap 'stop_background; e2e_cleanup' EXIT

e2e_start_sim gps --zone -5,0 --log "$LOG"

log_lines() { wc -l <"$LOG"; }

# log_shows FROM TEXT...: the log's lines after line FROM hold each TEXT as a
# whole line, in this order (within LOG_LIMIT seconds).
log_shows() {
  local from=$1 tries=$((LOG_LIMIT * 10))
  shift
  while ((tries-- > 0)); do
    tail -n "+$((from + 1))" "$LOG" | e2e_sim_sent | awk -v want="$(printf '%s\n' "$@")" '
      BEGIN { n = split(want, w, "\n"); i = 1 }
      i <= n && $0 == w[i] { i++ }
      END { exit !(i > n) }' && return 0
    sleep 0.1
  done
  return 1
}

signal_number() { case $1 in INT) echo 2 ;; TERM) echo 15 ;; HUP) echo 1 ;; esac; }

# Ctrl-C is typed; the others are sent to the process.
deliver() {
  local signal=$1 pid
  if [[ $signal == INT ]]; then
    e2e_keys C-c
  else
    pid=$(e2e_pid) || e2e_fail "no quastro process under the shell"
    kill "-$signal" "$pid"
  fi
}

# The main screen on COM1, with the receiver's settings shown.
reach_menu() {
  e2e_run "$RUN $Q port1"
  e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
}

# Waits until the log, after line FROM, shows TEXT.
wait_log() {
  log_shows "$1" "$2" || e2e_fail "the simulator's log shows no \"$2\" (mode $mode)"
}

# ---- the modes ----------------------------------------------------------------
# Each reach_* brings quastro to the state; zone_changed says whether the
# receiver's zone is at zero then, port_open whether the line is open at 9600.
mode_usage() {
  zone_changed=0 port_open=0
  e2e_run "$RUN $Q ?"
  e2e_wait_for "Press a Key to Continue"
}
mode_discovery() {
  zone_changed=0 port_open=0
  e2e_run "$RUN QUASTRO_COM1=$E2E_DIR/missing1 QUASTRO_COM2=$E2E_DIR/missing2 $Q"
  e2e_wait_for "Attempting to communicate on port 1 at 9600 BPS"
  e2e_wait_for "Sending :ptim:tcod:cont 0"
}
mode_menu() {
  zone_changed=0 port_open=1
  reach_menu
  e2e_wait_for "Press F8"
}
mode_f8() {
  zone_changed=0 port_open=1
  reach_menu
  e2e_press_until F8 "Total Receiver Operating Hours = 6"
}
mode_f9() {
  zone_changed=1 port_open=1
  reach_menu
  e2e_press_until F9 "Enter the offset between UTC and local time"
  e2e_keys Enter
  wait_log "$case_start" ":ptim:tcod:cont 1"
  e2e_wait_for "U T C   T i m e"
}
mode_f10() {
  zone_changed=1 port_open=1
  reach_menu
  e2e_press_until F10 "Enter the offset between UTC and local time"
  e2e_keys Enter
  e2e_wait_for "Setting Computer to GPS Time"
  # Signalled at once: reading the codes takes a few seconds more.
  wait_log "$case_start" ":ptim:tcod:cont 1"
}
mode_gps2defaults_intro() {
  zone_changed=0 port_open=0
  e2e_run "$RUN $Q gps2defaults 1"
  e2e_wait_for "To Begin Press Enter"
}
mode_gps2defaults_attempts() {
  zone_changed=0 port_open=0
  e2e_run "$RUN $Q gps2defaults 1"
  e2e_wait_for "To Begin Press Enter"
  e2e_keys Enter
  e2e_wait_for "BPS on COM1"
  sleep 0.5
}

# ---- one case in the terminal -------------------------------------------------
results=()
terminal_case() {
  mode=$1 signal=$2
  local status want before
  case_start=$(log_lines)
  "mode_$mode"
  before=$(log_lines)
  deliver "$signal"
  status=$(e2e_wait_exit "$EXIT_LIMIT")
  want=$((128 + $(signal_number "$signal")))
  [[ $status == "$want" ]] || e2e_fail "$mode, SIG$signal: status $status, expected $want"
  e2e_terminal_restored
  e2e_shell_usable
  check_receiver "$before"
  results+=("$mode/$signal")
}

# After the signal: the zone given back, then the time code stopped.
check_receiver() {
  local before=$1
  if ((zone_changed)); then
    log_shows "$case_start" ":ptim:tzon 0, 0" ":ptim:tcod:cont 1" ||
      e2e_fail "$mode, SIG$signal: the zone was not set to zero before the signal"
    log_shows "$before" ":ptim:tzon $ZONE_REPLY" ":ptim:tcod:cont 0" ||
      e2e_fail "$mode, SIG$signal: after the signal the log lacks the zone restore or the stop: $(tail -n "+$((before + 1))" "$LOG" | e2e_sim_sent | tr '\n' '|')"
  elif ((port_open)); then
    log_shows "$before" ":ptim:tcod:cont 0" ||
      e2e_fail "$mode, SIG$signal: no time-code stop after the signal"
    if tail -n "+$((before + 1))" "$LOG" | e2e_sim_sent | grep -q "^:ptim:tzon "; then
      e2e_fail "$mode, SIG$signal: a zone was sent although it was never changed"
    fi
  fi
}

# ---- autoset without a terminal -----------------------------------------------
autoset_case() {
  mode=autoset signal=$1
  zone_changed=1 port_open=1
  local status want before
  case_start=$(log_lines)
  env QUASTRO_COM1="$GPS" QUASTRO_COM2="$E2E_DIR/none" QUASTRO_DRY_RUN=1 \
    "$Q" autoset 1 9600 </dev/null >"$E2E_DIR/autoset.out" 2>&1 &
  background=$!
  wait_log "$case_start" ":ptim:tcod:cont 1"
  before=$(log_lines)
  kill "-$signal" "$background"
  wait "$background"
  status=$?
  background=""
  want=$((128 + $(signal_number "$signal")))
  [[ $status == "$want" ]] ||
    e2e_fail "autoset, SIG$signal: status $status, expected $want: $(cat "$E2E_DIR/autoset.out")"
  grep -q "off GPS time" "$E2E_DIR/autoset.out" &&
    e2e_fail "autoset, SIG$signal: the clock was measured before the signal came"
  check_receiver "$before"
  results+=("autoset/$signal")
}

e2e_start 80 25
for signal in INT TERM HUP; do
  for mode in usage discovery menu f8 f9 f10 gps2defaults_intro gps2defaults_attempts; do
    terminal_case "$mode" "$signal"
  done
  autoset_case "$signal"
done
# A restore that did not take would show in the next case: the zone read
# back there would be "+0,+0".
echo "${#results[@]} cases: ${results[*]}"
echo "PASS"
