#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The keeper outlives chronyd, as quastro-refclock@.service runs it beside
# chrony.service: a real chronyd, started as the unit starts it (forking:
# its first process ends once the socket is made) and each start followed
# by the package's helper as the drop-in runs it (ExecStartPost=), which
# gives the new socket the keeper's group. chronyd runs in this test's
# directory and never touches the clock: -x, the refclock line noselect, its
# command socket, pid file, drift file and logs all here. The keeper runs as
# an unprivileged user (nobody), a dry run, on quastro-sim's pseudo-terminal.
#
#   1. the keeper starts before chronyd: it says once that chrony does not
#      listen, serves and records; chronyd started, the first sample reaches
#      it within 2 s of the helper's end, and the keeper says so once;
#   2. chronyd stopped: said once; the keeper goes on serving (quastro watch
#      reads its TIME objects) and recording (the history grows); chronyd
#      started again, the samples reach it within 2 s, said once;
#   3. chronyd restarted at once (stop, start), as `systemctl restart chrony`
#      does: the samples reach the new chronyd within 2 s;
# then SIGTERM ends the keeper with 143: it never stopped meanwhile.
set -u
build=${1:?usage: test_chrony_restart.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
command -v chronyd >/dev/null || e2e_skip "chronyd not installed (apt-get install chrony)"
# Without root chronyd cannot keep its files here (-u root).
[ "$(id -u)" -eq 0 ] || e2e_skip "chronyd runs as root in this test"
command -v setpriv >/dev/null || e2e_skip "setpriv is not installed"
helper=$(cd "$(dirname "$0")/../.." && pwd)/contrib/quastro-chrony-socket
[ -x "$helper" ] || e2e_fail "no $helper"

dir=$E2E_DIR
# How long after the socket's return (the helper's end) a sample must reach
# chronyd, in seconds.
BACK_WITHIN=2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

e2e_chrony_conf "$dir" "$dir" "refclock SOCK $dir/q.sock refid QUA poll 0 filter 1 precision 1e-4 noselect"
# The settings file of the helper, as /etc/default/quastro would name the
# socket, and the group it gives the socket: nobody's.
echo "QUASTRO_CHRONY_SOCK=$dir/q.sock" >"$dir/defaults"
group=$(id -gn 65534 2>/dev/null || echo 65534)

chronyd_pid=""
# Starts chronyd as chrony.service does (Type=forking), then the helper as
# the drop-in does; $given is then when the socket was given its group.
start_chronyd() {
  timeout 20 chronyd -x -u root -f "$dir/chrony.conf" -l "$dir/chronyd.log" ||
    { cat "$dir/chronyd.log"; e2e_fail "chronyd did not start"; }
  chronyd_pid=$(cat "$dir/chronyd.pid")
  [ -S "$dir/q.sock" ] || fail "chronyd's first process ended before the socket was made"
  [ "$(stat -c %A "$dir/q.sock")" = srwxr-xr-x ] || fail "chronyd made its socket $(stat -c %A "$dir/q.sock")"
  timeout 10 "$helper" --defaults "$dir/defaults" --group "$group" || fail "the helper ended with $?"
  given=$(date +%s.%N)
  [ "$(stat -c '%G %A' "$dir/q.sock")" = "$group srwxrwxr-x" ] ||
    fail "the helper left the socket $(stat -c '%G %A' "$dir/q.sock")"
}
stop_chronyd() {
  [ -n "$chronyd_pid" ] || return 0
  kill "$chronyd_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$chronyd_pid" 2>/dev/null || break; sleep 0.1; done
  chronyd_pid=""
}
keeper_pid=""
finish() {
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null
  stop_chronyd
  e2e_cleanup
}
trap finish EXIT

# Samples chronyd took so far (the lines of its refclocks log with a raw offset).
samples() {
  local n
  n=$(awk '$3 == "QUA" && $4 != "-" { n++ } END { print n + 0 }' "$dir/refclocks.log" 2>/dev/null)
  echo "${n:-0}"
}
# back NAME BEFORE: a sample beyond BEFORE reaches chronyd within
# BACK_WITHIN s of $given; says how long it took.
back() {
  local took
  for _ in $(seq 100); do [ "$(samples)" -gt "$2" ] && break; sleep 0.05; done
  took=$(awk -v a="$given" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  if [ "$(samples)" -gt "$2" ] && awk -v t="$took" -v w="$BACK_WITHIN" 'BEGIN { exit !(t <= w) }'; then
    echo "$1: the first sample reached chronyd $took s after its socket was given its group"
  else
    fail "$1: no sample reached chronyd within $BACK_WITHIN s of the socket's return ($took s, $(samples) samples)"
  fi
}
said() {  # TEXT: the keeper's lines with TEXT so far
  local n
  n=$(grep -c "quastro refclock: $1" "$svc/keeper.err" 2>/dev/null)
  echo "${n:-0}"
}
history_lines() { cat "$svc"/history/*.csv 2>/dev/null | wc -l; }

# The keeper and the simulator as nobody, in a directory of theirs; this
# test's directory open to them, for the chrony socket in it.
svc=$dir/svc
mkdir -p "$svc/bin"
cp "$build/quastro" "$build/quastro-sim" "$svc/bin/"
chmod 755 "$dir" "$svc" "$svc/bin"
chown 65534:65534 "$svc"
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
"${as_user[@]}" "$svc/bin/quastro-sim" --link "$svc/gps" --zone -5,0 >"$svc/sim.out" 2>"$svc/sim.err" &
E2E_SIMS+=("$!")
for _ in $(seq 50); do [[ -L $svc/gps ]] && break; sleep 0.1; done
[[ -L $svc/gps ]] || { cat "$svc/sim.err" >&2; e2e_fail "quastro-sim made no device"; }

# ---- 1. the keeper starts without chronyd ----------------------------------------
(cd / && exec env -i PATH=/usr/bin:/bin HOME="$svc" XDG_CONFIG_HOME="$svc/config" QUASTRO_DRY_RUN=1 \
  QUASTRO_COM1="$svc/gps" QUASTRO_COM2="$svc/none" timeout -s TERM 150 "${as_user[@]}" \
  "$svc/bin/quastro" refclock 1 9600 --chrony-sock "$dir/q.sock" --serve "$svc/keeper.sock" \
  --history-dir "$svc/history" --health-every 2s </dev/null >"$svc/keeper.out" 2>"$svc/keeper.err") &
keeper_pid=$!
for _ in $(seq 200); do [ "$(said "chrony does not listen at $dir/q.sock")" -ge 1 ] && break; sleep 0.1; done
[ "$(said "chrony does not listen at $dir/q.sock")" -eq 1 ] ||
  fail "the keeper without chronyd did not say once that chrony does not listen: $(cat "$svc/keeper.err")"
[ -S "$svc/keeper.sock" ] || fail "the keeper without chronyd does not serve"
sleep 3
[ "$(history_lines)" -ge 2 ] || fail "the keeper without chronyd writes no history ($(history_lines) lines)"
start_chronyd
back "chronyd started after the keeper" 0
for _ in $(seq 20); do [ "$(said "chrony listens at $dir/q.sock")" -ge 1 ] && break; sleep 0.1; done
[ "$(said "chrony listens at $dir/q.sock: samples go on")" -eq 1 ] || fail "the keeper did not say once that chrony listens"

# ---- 2. chronyd stopped, then started again -------------------------------------
sleep 2
stop_chronyd
[ -e "$dir/q.sock" ] && fail "chronyd stopped left its socket"
history=$(history_lines)
timeout 6 "$build/quastro" watch "$svc/keeper.sock" >"$svc/watch.out" 2>"$svc/watch.err"
times=$(grep -c '"class":"TIME"' "$svc/watch.out")
[ "$times" -ge 4 ] || fail "the keeper served $times TIME objects in 6 s without chronyd"
[ "$(history_lines)" -gt "$history" ] || fail "the history stopped with chronyd ($history lines)"
[ "$(said "chrony does not listen at $dir/q.sock")" -eq 2 ] ||
  fail "chronyd's stop was not said once: $(said "chrony does not listen") lines in all"
kill -0 "$keeper_pid" 2>/dev/null || fail "the keeper ended with chronyd"
before=$(samples)
start_chronyd
back "chronyd started again" "$before"
for _ in $(seq 20); do [ "$(said "chrony listens at $dir/q.sock")" -ge 2 ] && break; sleep 0.1; done
[ "$(said "chrony listens at $dir/q.sock")" -eq 2 ] || fail "chronyd's return was not said once"

# ---- 3. chronyd restarted at once -------------------------------------------------
sleep 2
stop_chronyd
before=$(samples)
start_chronyd
back "chronyd restarted" "$before"
sleep 2
[ "$(said "may not send")" -eq 0 ] || fail "the keeper said the socket refused it: $(cat "$svc/keeper.err")"

kill -TERM "$keeper_pid"
wait "$keeper_pid"
status=$?
keeper_pid=""
[ "$status" -eq 143 ] || fail "the keeper ended with status $status, not 143"

if [ "$failures" -ne 0 ]; then
  for f in "$svc/keeper.err" "$dir/chronyd.log"; do echo "--- $f"; cat "$f" 2>/dev/null; done
  echo "--- refclocks.log"; tail -n 20 "$dir/refclocks.log"
  exit 1
fi
echo "PASS: the keeper outlives chronyd: $(samples) samples taken by three chronyds, $(history_lines) history lines"
