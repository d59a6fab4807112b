#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# autoset held up: the real quastro (a dry run, no terminal) against
# quastro-sim on a pseudo-terminal, stopped with SIGSTOP for a while at a few
# points of its run, as a paused or overloaded machine stops it, then let go
# with SIGCONT. A stall must never give a set far off: each run either sets
# within 2 ms (status 0, the offset line) or gives up (status 1, no offset
# line). A run without a stall comes first and must set within 2 ms.
#
# Every run starts at the same point of the wall clock's second (the
# simulator's time code begins on its whole seconds), so a stall point
# falls on the same moment of the time code from one run to the next.
# Takes about 40 seconds.
#
# Usage: test_stall.sh BUILD_DIRECTORY
set -u
build=${1:?usage: test_stall.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
command -v pgrep >/dev/null || e2e_skip "pgrep is not installed"
[[ -n ${EPOCHREALTIME:-} ]] || e2e_skip "this bash has no EPOCHREALTIME"
# Decimal points, in the shell's clock and in the offsets.
export LC_ALL=C

dir=$E2E_DIR
# The largest |offset| a set may show, in seconds.
LIMIT=0.002
# Where in the wall clock's second every run starts.
PHASE=0.05

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A stopped quastro must not outlive the test.
stopped=""
let_go() { [[ -n $stopped ]] && kill -CONT "$stopped" 2>/dev/null; }
trap 'let_go; e2e_cleanup' EXIT

e2e_start_sim gps --log "$dir/sim.log"
pty=$dir/gps
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"

now() { echo "$EPOCHREALTIME"; }
# Seconds from now until FROM + AFTER (0 when that has passed).
until_() { awk -v f="$1" -v a="$2" -v n="$(now)" 'BEGIN { d = f + a - n; printf "%.6f", (d > 0 ? d : 0) }'; }
# B - A, in seconds with milliseconds.
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Sleeps until the wall clock's second reaches PHASE.
to_phase() {
  sleep "$(awk -v n="$(now)" -v p="$PHASE" 'BEGIN { f = n - int(n); d = p - f; if (d < 0.01) d += 1; printf "%.6f", d }')"
}

# run NAME [AT LENGTH]: one autoset, stopped AT seconds after its start for
# LENGTH seconds. Checks the outcome; its output is in $dir/NAME.
run() {
  local name=$1 at=${2:-} length=${3:-} out=$dir/$1 start tpid qpid="" status offset stall=none
  local before=$failures
  to_phase
  start=$(now)
  QUASTRO_COM1="$pty" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 \
    timeout 30 "$build/quastro" --no-rtc autoset 1 9600 </dev/null >"$out" 2>&1 &
  tpid=$!
  if [[ -n $at ]]; then
    for _ in $(seq 50); do
      qpid=$(pgrep -P "$tpid" -x quastro) && break
      sleep 0.02
    done
    [[ -n $qpid ]] || fail "$name: no quastro process under timeout"
  fi
  if [[ -n $qpid ]]; then
    sleep "$(until_ "$start" "$at")"
    local stop_at
    stop_at=$(now)
    if kill -STOP "$qpid" 2>/dev/null; then
      stopped=$qpid
      sleep "$length"
      kill -CONT "$qpid"
      stopped=""
      stall="$(since "$start" "$stop_at") s for $(since "$stop_at" "$(now)") s"
    else
      stall="none: quastro had ended before $at s"
    fi
  fi
  wait "$tpid"
  status=$?
  offset=$(sed -n "s/^Computer's clock was \([+-][0-9.]*\) s off GPS time$/\1/p" "$out")
  echo "$name: stall $stall; status $status; offset ${offset:-none}; took $(since "$start" "$(now)") s"
  [[ $status -eq 0 ]] || echo "$name: last line: $(grep -v '^[[:space:]]*$' "$out" | tail -n 1)"
  case $status in
    0)
      if [[ -z $offset ]]; then
        fail "$name: status 0 without an offset line"
      elif ! awk -v o="$offset" -v l="$LIMIT" 'BEGIN { exit !(o <= l && o >= -l) }'; then
        fail "$name: set $offset s off GPS time (more than $LIMIT s)"
      fi
      grep -qx "Dry run: computer's clock not changed" "$out" || fail "$name: no dry-run message"
      ;;
    1)
      [[ -z $offset ]] || fail "$name: status 1 with an offset line ($offset s)"
      [[ -n $at ]] || fail "$name: the run without a stall did not set"
      ;;
    *) fail "$name: status $status" ;;
  esac
  if [[ $failures -ne $before ]]; then
    echo "--- $name output"
    cat "$out"
  fi
}

# The control: no stall.
run control
# In the counting of the row, before the code that would be accepted.
run early 3.5 0.3
# Across the start of the code that would be accepted.
run across 4.8 0.5
# In the wait for the next code's first byte, and across it.
run waiting 5.3 2.0

if [ "$failures" -ne 0 ]; then
  echo "--- simulator log"
  tail -n 40 "$dir/sim.log"
  exit 1
fi
echo "PASS: stalls of autoset never set the clock far off"
