#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# refclock feeding a real chronyd. chronyd runs in this test's directory and
# never touches the clock: -x, the refclock line noselect, its command socket,
# pid file, drift file and logs all here. The simulated receiver runs 50 ms
# behind the system clock, so chronyc must show the system clock 50 ms ahead
# of QUA (its sign: a positive offset is a local clock ahead). The refclock
# line is the one of the documentation, precision 1e-4 and all.
#
#   1. QUA reachable (reach 377), its offset within 5 ms of +50 ms, its error
#      bound at least the precision of the line;
#   2. the device pulled out and plugged in again: the samples stop and
#      come back;
#   3. line noise: every sample chronyd took (its refclocks log) stands
#      within 5 ms of the truth;
# and after each SIGTERM the receiver has its zone back, time code off.
set -u
build=${1:?usage: test_refclock.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
command -v chronyd >/dev/null && command -v chronyc >/dev/null ||
  e2e_skip "chronyd or chronyc not installed (apt-get install chrony)"
# Without root chronyd cannot keep its files here (-u root).
[ "$(id -u)" -eq 0 ] || e2e_skip "chronyd runs as root in this test"

dir=$E2E_DIR
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"
# How far each offset may stand from the truth, in seconds.
BOUND=0.005
BEHIND=0.050
# How far one sample may stand off, as the documentation's refclock line says.
PRECISION=1e-4

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

e2e_chrony_conf "$dir" "$dir" "refclock SOCK $dir/q.sock refid QUA poll 0 filter 1 precision $PRECISION noselect"
chronyd -x -d -u root -f "$dir/chrony.conf" >"$dir/chronyd.out" 2>&1 &
chronyd_pid=$!
stop_chronyd() {
  kill "$chronyd_pid" 2>/dev/null
  wait "$chronyd_pid" 2>/dev/null
  e2e_cleanup
}
trap stop_chronyd EXIT
for _ in $(seq 50); do [ -S "$dir/q.sock" ] && break; sleep 0.1; done
[ -S "$dir/q.sock" ] || { cat "$dir/chronyd.out"; e2e_fail "chronyd made no socket"; }

chronyc_() { chronyc -h "$dir/chronyd.sock" -n -c "$@" 2>/dev/null; }
# The fields of QUA in chronyc's sources and sourcestats (CSV).
qua_reach() { chronyc_ sources | awk -F, '$3 == "QUA" { print $6 }'; }
qua_error() { chronyc_ sources | awk -F, '$3 == "QUA" { print $10 }'; }
qua_offset() { chronyc_ sourcestats | awk -F, '$1 == "QUA" { print $7 }'; }
qua_sd() { chronyc_ sourcestats | awk -F, '$1 == "QUA" { print $8 }'; }
# Samples chronyd took so far (the lines of its refclocks log with a raw offset).
# (Each sample has two lines there: the one taken, its fields DP, L, P and the
# raw offset, and the one filtered, with "-" for those.)
samples() { awk '$3 == "QUA" && $4 != "-" { n++ } END { print n + 0 }' "$dir/refclocks.log" 2>/dev/null; }
within() { awk -v v="$1" -v t="$2" -v b="$BOUND" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d <= b) }'; }

# Starts quastro refclock on the simulator's device NAME.
start_refclock() {
  QUASTRO_COM1="$dir/$1" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 \
    timeout 120 "$build/quastro" refclock 1 9600 --chrony-sock "$dir/q.sock" \
    </dev/null >"$dir/$1.q.out" 2>"$dir/$1.q.err" &
  refclock_pid=$!
}
# SIGTERM to quastro; its status must be 143, and the simulator's log must
# show the zone given back after it went to zero, the time code stopped last.
stop_refclock() {
  local name=$1 status zero restore stop
  kill -TERM "$refclock_pid"
  wait "$refclock_pid"
  status=$?
  [ "$status" -eq 143 ] || fail "$name: refclock ended with status $status, not 143"
  sleep 0.5
  e2e_sim_sent "$dir/$name.log" >"$dir/$name.sent"
  zero=$(grep -n -F ":ptim:tzon 0, 0" "$dir/$name.sent" | head -n 1 | cut -d: -f1)
  restore=$(grep -n -F ":ptim:tzon -5,+0" "$dir/$name.sent" | tail -n 1 | cut -d: -f1)
  stop=$(grep -n -F ":ptim:tcod:cont 0" "$dir/$name.sent" | tail -n 1 | cut -d: -f1)
  if [ -z "$zero" ] || [ -z "$restore" ] || [ -z "$stop" ] ||
    [ "$restore" -le "$zero" ] || [ "$stop" -le "$restore" ]; then
    fail "$name: the zone was not given back with the time code stopped (lines $zero $restore $stop)"
  fi
}
wait_samples() {  # N SECONDS: until chronyd took N samples
  for _ in $(seq $(($2 * 10))); do [ "$(samples)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}

# ---- 1. reachable, the offset and its sign --------------------------------------
e2e_start_sim gps --zone -5,0 --behind 50 --log "$dir/gps.log"
gps=$E2E_SIM_PID
start_refclock gps
reached=""
for _ in $(seq 300); do
  [ "$(qua_reach)" = 377 ] && reached=yes && break
  sleep 0.1
done
[ -n "$reached" ] || fail "QUA not reachable (reach $(qua_reach))"
offset=$(qua_offset)
sd=$(qua_sd)
error=$(qua_error)
echo "chronyc: QUA reach $(qua_reach), offset ${offset:-?} s, standard deviation ${sd:-?} s, error bound ${error:-?} s"
within "${offset:-9}" "$BEHIND" || fail "QUA's offset $offset s is not the clock 50 ms ahead"
awk -v e="${error:-0}" -v p="$PRECISION" 'BEGIN { exit !(e >= p) }' ||
  fail "QUA's error bound ${error:-?} s is below the line's precision $PRECISION s"
grep -q "quastro refclock: receiver at $dir/gps, 9600 BPS; samples to $dir/q.sock" "$dir/gps.q.err" ||
  fail "no start line"

# ---- 2. unplugged and plugged in again ------------------------------------------
kill -USR1 "$gps"
sleep 3
before=$(samples)
sleep 4
[ "$(samples)" -eq "$before" ] || fail "samples went on with the device pulled out"
grep -q "is silent" "$dir/gps.q.err" || fail "no line for the lost receiver"
kill -USR2 "$gps"
wait_samples $((before + 3)) 45 || fail "the samples did not come back after the device did"
grep -q "answers again" "$dir/gps.q.err" || fail "no line for the receiver found again"
stop_refclock gps
e2e_stop_sims

# ---- 3. line noise: every sample taken is true -----------------------------------
mark=$(wc -l <"$dir/refclocks.log")
first=$(samples)
e2e_start_sim noisy --zone -5,0 --behind 50 --fault noise --noise-rate 0.01 --log "$dir/noisy.log"
start_refclock noisy
wait_samples $((first + 20)) 90 || fail "too few samples through the noise ($(($(samples) - first)))"
stop_refclock noisy
bad=$(awk -v m="$mark" -v t="-$BEHIND" -v b="$BOUND" 'NR > m && $3 == "QUA" && $4 != "-" {
        d = $7 - t; if (d < 0) d = -d; if (d > b) print }' "$dir/refclocks.log")
[ -z "$bad" ] || fail "samples off the truth through the noise: $bad"
echo "line noise: $(($(samples) - first)) samples, all within $BOUND s of the truth"

# ---- 4. an unprivileged user, as the service runs ----------------------------------
# chronyd made the socket as root, mode 0755: nobody may not send to it until
# the socket's group is the user's and may write, as the package's helper
# makes it (the unit's ExecStartPre=, the drop-in's ExecStartPost=); the
# refusal is said once it has lasted three samples.
if command -v setpriv >/dev/null; then
  svc=$dir/svc
  mkdir -p "$svc/bin"
  cp "$build/quastro" "$build/quastro-sim" "$svc/bin/"
  chmod 755 "$dir" "$svc" "$svc/bin"
  chown 65534:65534 "$svc"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  "${as_user[@]}" "$svc/bin/quastro-sim" --link "$svc/gps" --zone -5,0 --behind 50 \
    >"$svc/sim.out" 2>"$svc/sim.err" &
  E2E_SIMS+=("$!")
  for _ in $(seq 50); do [[ -L $svc/gps ]] && break; sleep 0.1; done
  run_as_user() {  # SECONDS
    (cd / && env -i PATH=/usr/bin:/bin HOME="$svc" XDG_CONFIG_HOME="$svc/config" QUASTRO_DRY_RUN=1 \
      QUASTRO_COM1="$svc/gps" QUASTRO_COM2="$svc/none" timeout -s TERM "$1" "${as_user[@]}" \
      "$svc/bin/quastro" refclock 1 9600 --chrony-sock "$dir/q.sock" </dev/null 2>"$svc/err$1")
  }
  # Long enough for three refused samples: the first comes about 4 s after
  # the start, and the status page read between codes after it takes the
  # place of a few.
  before=$(samples)
  run_as_user 16
  [ "$(samples)" -eq "$before" ] || fail "nobody sent samples to a socket only root may write to"
  grep -q "may not send to $dir/q.sock (Permission denied)" "$svc/err16" ||
    fail "no line saying the socket may not be written: $(cat "$svc/err16")"
  chgrp 65534 "$dir/q.sock" && chmod g+w "$dir/q.sock"
  before=$(samples)
  run_as_user 11
  after=$(samples)
  [ "$after" -ge $((before + 3)) ] ||
    fail "nobody sent $((after - before)) samples through the socket of its group: $(cat "$svc/err11")"
  echo "as nobody: $((after - before)) samples through the socket of its group"
else
  echo "setpriv is not installed: the unprivileged sender is not tested"
fi

if [ "$failures" -ne 0 ]; then
  for f in gps.q.err noisy.q.err chronyd.out; do echo "--- $f"; cat "$dir/$f" 2>/dev/null; done
  echo "--- refclocks.log"; tail -n 20 "$dir/refclocks.log"
  exit 1
fi
echo "PASS: refclock feeds chronyd"
