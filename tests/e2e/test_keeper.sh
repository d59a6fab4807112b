#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The keeper as its users meet it, on a pseudo-terminal of quastro-sim (no
# chronyd: the samples go to a socket path nobody listens at, which the
# keeper waits for):
#
#   1. quastro watch prints VERSION, then TIME objects each second and the
#      health; quastro status prints the receiver's state;
#   2. a holdover made in the simulator (its control socket) shows in the
#      stream, the metrics file and the history within 20 s;
#   3. kill -9 while it writes: the history still reads (quastro history
#      draws it), and the next start takes the port and serves again.
set -u
build=${1:?usage: test_keeper.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
command -v python3 >/dev/null || e2e_skip "python3 is needed to speak to the simulator's control socket"

dir=$E2E_DIR
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
sock=$dir/keeper.sock
# Seconds the first watch reads the stream: the first sample about 4 s in,
# the status page read after it (about four seconds without a sample, once),
# and a second for the phase at which the keeper meets the receiver's second.
WATCH_SECONDS=16

start_keeper() {
  QUASTRO_COM1="$dir/gps" QUASTRO_COM2="$dir/none" \
    "$build/quastro" refclock 1 9600 --chrony-sock "$dir/nobody.sock" --serve "$sock" \
    --history-dir "$dir/history" --metrics-dir "$dir/metrics" \
    </dev/null >"$dir/keeper.out" 2>"$dir/keeper.err" &
  keeper_pid=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
  [ -S "$sock" ] || fail "the keeper made no socket: $(cat "$dir/keeper.err")"
}
control() {  # LINE: to the simulator's control socket
  python3 - "$dir/control" "$1" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.sendto((sys.argv[2] + "\n").encode(), sys.argv[1])
EOF
}

e2e_start_sim gps --zone -5,0 --control "$dir/control"
start_keeper

# ---- 1. the stream and the snapshot ----------------------------------------------
timeout "$WATCH_SECONDS" "$build/quastro" watch "$sock" >"$dir/watch.out" 2>"$dir/watch.err"
head -n 1 "$dir/watch.out" | grep -q '^{"class":"VERSION","release":"' ||
  fail "watch did not begin with VERSION: $(head -n 1 "$dir/watch.out")"
times=$(grep -c '"class":"TIME"' "$dir/watch.out")
accepted=$(grep -c '"verdict":"accepted"' "$dir/watch.out")
[ "$times" -ge 10 ] || fail "only $times TIME objects in $WATCH_SECONDS s"
[ "$accepted" -ge 8 ] || fail "only $accepted accepted seconds in $WATCH_SECONDS s"
grep -q '"class":"HEALTH".*"state":"locked"' "$dir/watch.out" || fail "no HEALTH of a locked receiver"
"$build/quastro" status "$sock" >"$dir/status.out" 2>&1 || fail "status ended with $?"
grep -q "^State  *locked" "$dir/status.out" || fail "status: $(cat "$dir/status.out")"

# ---- 2. a holdover, within 20 s ----------------------------------------------------
control "state holdover"
sleep 20
"$build/quastro" status "$sock" --json >"$dir/status.json" 2>&1
grep -q '"state":"holdover"' "$dir/status.json" || fail "no holdover in status --json: $(cat "$dir/status.json")"
grep -q 'quastro_ffom{device="'"$dir"'/gps"} 2' "$dir/metrics/quastro.prom" ||
  fail "no holdover in the metrics file: $(grep ffom "$dir/metrics/quastro.prom")"
grep -q ',holdover,' "$dir"/history/quastro-*.csv || fail "no holdover in the history"

# ---- 3. kill -9, the history, the next start ----------------------------------------
kill -KILL "$keeper_pid"
wait "$keeper_pid" 2>/dev/null
# A line cut short at the end, as a kill during a write leaves it.
printf '2026-12-31T23:59:59Z,lock' >>"$(ls "$dir"/history/quastro-*.csv | tail -n 1)"
COLUMNS=100 LINES=40 "$build/quastro" history "$dir/history" >"$dir/history.out" 2>"$dir/history.err" ||
  fail "history ended with $?: $(cat "$dir/history.err")"
grep -qi "ti" "$dir/history.out" || fail "history drew nothing: $(head -5 "$dir/history.out")"
start_keeper
timeout 8 "$build/quastro" watch "$sock" >"$dir/watch2.out" 2>&1
grep -q '"verdict":"accepted"' "$dir/watch2.out" || fail "the keeper started again feeds no second: $(cat "$dir/keeper.err")"
kill -TERM "$keeper_pid"
wait "$keeper_pid"
status=$?
[ "$status" -eq 143 ] || fail "the keeper ended with $status, not 143"
[ -e "$sock" ] && fail "the socket file stayed after the keeper ended"

e2e_stop_sims
[ "$failures" -eq 0 ] || exit 1
echo "keeper: the stream, the status, a holdover, kill -9 and the next start"
