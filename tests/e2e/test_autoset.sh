#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# autoset as cron or a systemd timer runs it: no terminal, a dry run, against
# quastro-sim on a pseudo-terminal. Checks the messages, the exit status, and
# from the simulator's log that the receiver got its zone back and its time
# code stopped. Then a bad port, which must fail with status 1.
set -u
build=${1:?usage: test_autoset.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim

dir=$E2E_DIR

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

e2e_start_sim gps --log "$dir/sim.log"
pty=$dir/gps

# The settings file lives beside the program or in the configuration
# directory: keep both out of the way of the user's own.
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"

QUASTRO_COM1="$pty" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 \
  timeout 60 "$build/quastro" autoset 1 9600 </dev/null >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 0 ] || fail "autoset 1 9600 ended with status $status"
grep -qx "Setting Computer to GPS Time (This takes a few seconds)" "$dir/out" ||
  fail "no progress message"
grep -qx "Dry run: computer's clock not changed" "$dir/out" || fail "no dry-run message"
grep -qE "^Computer's clock was [+-][0-9]+\.[0-9]{6} s off GPS time$" "$dir/out" ||
  fail "no offset line"
grep -q "Computer's clock set to GPS time" "$dir/out" && fail "a dry run reported a set clock"
grep -q "Press a Key" "$dir/out" && fail "autoset waited for a key"

# The log shows every line the computer sent as the simulator reads it: give
# the last ones a moment. The zone restore must come after the zone was set
# to zero, and the time code must be stopped after it.
for _ in $(seq 20); do
  [ "$(e2e_sim_sent "$dir/sim.log" | grep -c -F ":ptim:tcod:cont 0")" -ge 4 ] && break
  sleep 0.1
done
e2e_sim_sent "$dir/sim.log" >"$dir/sent"
zero=$(grep -n -F ":ptim:tzon 0, 0" "$dir/sent" | head -n 1 | cut -d: -f1)
restore=$(grep -n -F ":ptim:tzon +0,+0" "$dir/sent" | tail -n 1 | cut -d: -f1)
stop=$(grep -n -F ":ptim:tcod:cont 0" "$dir/sent" | tail -n 1 | cut -d: -f1)
if [ -z "$zero" ] || [ -z "$restore" ] || [ -z "$stop" ]; then
  fail "the simulator's log lacks the zone change, its restore or the stop"
elif [ "$restore" -le "$zero" ] || [ "$stop" -le "$restore" ]; then
  fail "zone restore or time-code stop out of order (lines $zero, $restore, $stop)"
fi

QUASTRO_COM1="$pty" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 timeout 30 "$build/quastro" autoset 3 9600 \
  </dev/null >"$dir/out3" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "autoset 3 9600 ended with status $status"
grep -qx "Comm Port out of range of {1,2}" "$dir/out3" || fail "no port message"

if [ "$failures" -ne 0 ]; then
  echo "--- quastro output"; cat "$dir/out" "$dir/err"
  sleep 1; echo "--- simulator log"; tail -n 40 "$dir/sim.log"
  exit 1
fi
echo "PASS: autoset dry run against quastro-sim"
