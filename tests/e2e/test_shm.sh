#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# refclock --shm 0 feeding a real chronyd's SHM driver, beside its SOCK
# driver. The shared-memory keys are the machine's, so the whole test runs in
# an IPC namespace of its own (unshare --ipc): no segment of the machine's,
# and no time daemon of the machine's, is ever seen or fed. chronyd runs with
# -x, its files in the test's folder, both refclock lines noselect. The
# simulated receiver runs 50 ms behind the system clock.
#
#   1. chronyd first: it makes the segment as root, mode 0600; quastro, as
#      root, writes it: chronyc shows SHM0 with samples, its offset within
#      5 ms of +50 ms, as QUA's through the socket; the segment outlives the
#      keeper's stop;
#   2. as nobody, the segment chronyd made is not written, and said with its
#      fix;
#   3. quastro first, as nobody: it makes the segment (owner nobody, mode
#      0600) and chronyd, started after it, reads it.
set -u
build=${1:?usage: test_shm.sh <builddir>}
build=$(cd "$build" && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# Only in an IPC namespace of its own: the script runs itself again under
# unshare --ipc, and goes on only where the namespace is not the one it was
# started in (its number read before and after).
here=$(readlink /proc/self/ns/ipc 2>/dev/null)
if [ "${QUASTRO_SHM_UNSHARED:-}" != 1 ]; then
  command -v unshare >/dev/null || { echo "SKIP: unshare is not installed"; exit 77; }
  [ -n "$here" ] || { echo "SKIP: this process's IPC namespace cannot be read"; exit 77; }
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: unshare --ipc and chronyd need root here"; exit 77; }
  unshare --ipc true 2>/dev/null || { echo "SKIP: unshare --ipc is not allowed here"; exit 77; }
  QUASTRO_SHM_UNSHARED=1 QUASTRO_SHM_OUTER=$here exec unshare --ipc -- bash "$self" "$build"
fi
if [ -z "$here" ] || [ -z "${QUASTRO_SHM_OUTER:-}" ] || [ "$here" = "$QUASTRO_SHM_OUTER" ]; then
  echo "FAIL: not in an IPC namespace of its own ($here, started in ${QUASTRO_SHM_OUTER:-?})"
  exit 1
fi

source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
command -v chronyd >/dev/null && command -v chronyc >/dev/null ||
  e2e_skip "chronyd or chronyc not installed (apt-get install chrony)"
command -v ipcs >/dev/null && command -v ipcrm >/dev/null || e2e_skip "ipcs or ipcrm not installed"
[ "$(id -u)" -eq 0 ] || e2e_skip "chronyd runs as root in this test"
# A namespace of its own starts with no segment.
[ -z "$(ipcs -m | awk '$1 ~ /^0x/')" ] || e2e_fail "the IPC namespace is not empty: $(ipcs -m)"

dir=$E2E_DIR
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"
KEY=0x4e545030
BOUND=0.005
BEHIND=0.050

# chronyd's command socket in a folder only root may enter, as it wants it.
mkdir -m 0700 "$dir/cmd"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The segment's owner and mode as ipcs shows them ("root 600"), "" for none.
segment() { ipcs -m | awk -v k="$KEY" '$1 == k { print $3, $4 }'; }

write_conf() { e2e_chrony_conf "$dir" "$dir/cmd" "$@"; }  # the refclock lines
chronyd_pid=""
start_chronyd() {
  chronyd -x -d -u root -f "$dir/chrony.conf" >>"$dir/chronyd.out" 2>&1 &
  chronyd_pid=$!
  for _ in $(seq 50); do [ -S "$dir/cmd/chronyd.sock" ] && return 0; sleep 0.1; done
  cat "$dir/chronyd.out"
  e2e_fail "chronyd did not start"
}
stop_chronyd() {
  [ -n "$chronyd_pid" ] || return 0
  kill "$chronyd_pid" 2>/dev/null
  wait "$chronyd_pid" 2>/dev/null
  chronyd_pid=""
  rm -f "$dir/cmd/chronyd.sock" "$dir/q.sock"
}
finish() {
  stop_chronyd
  e2e_cleanup
}
trap finish EXIT

chronyc_() { chronyc -h "$dir/cmd/chronyd.sock" -n -c "$@" 2>/dev/null; }
reach() { chronyc_ sources | awk -F, -v n="$1" '$3 == n { print $6 }'; }
offset() { chronyc_ sourcestats | awk -F, -v n="$1" '$1 == n { print $7 }'; }
samples() {  # REFID: the samples chronyd took from it so far
  [ -f "$dir/refclocks.log" ] || { echo 0; return; }
  awk -v r="$1" '$3 == r && $4 != "-" { n++ } END { print n + 0 }' "$dir/refclocks.log" 2>/dev/null
}
wait_samples() {  # REFID N SECONDS
  for _ in $(seq $(($3 * 10))); do [ "$(samples "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
within() { awk -v v="$1" -v t="$2" -v b="$BOUND" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d <= b) }'; }

# ---- 1. chronyd first, quastro as root: both feeds ---------------------------------
write_conf "refclock SHM 0 refid SHM0 poll 0 filter 1 precision 1e-4 noselect" \
  "refclock SOCK $dir/q.sock refid QUA poll 0 filter 1 precision 1e-4 noselect"
start_chronyd
for _ in $(seq 50); do [ -S "$dir/q.sock" ] && break; sleep 0.1; done
[ "$(segment)" = "root 600" ] || fail "chronyd's segment is '$(segment)', not root's 600"

e2e_start_sim gps --zone -5,0 --behind 50 --log "$dir/gps.log"
QUASTRO_COM1="$dir/gps" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 \
  timeout 120 "$build/quastro" refclock 1 9600 --shm 0 --chrony-sock "$dir/q.sock" \
  </dev/null >"$dir/root.out" 2>"$dir/root.err" &
refclock_pid=$!
wait_samples SHM0 10 60 || fail "chronyd took $(samples SHM0) samples from SHM0, not 10"
wait_samples QUA 10 20 || fail "chronyd took $(samples QUA) samples from QUA, not 10"
shm_offset=$(offset SHM0)
qua_offset=$(offset QUA)
echo "chronyc: SHM0 reach $(reach SHM0), offset ${shm_offset:-?} s; QUA reach $(reach QUA), offset ${qua_offset:-?} s"
[ -n "$(reach SHM0)" ] && [ "$(reach SHM0)" != 0 ] || fail "chronyc sources shows no SHM0 reached"
within "${shm_offset:-9}" "$BEHIND" || fail "SHM0's offset $shm_offset s is not the clock 50 ms ahead"
within "${qua_offset:-9}" "$BEHIND" || fail "QUA's offset $qua_offset s is not the clock 50 ms ahead"
grep -q "samples to $dir/q.sock and SHM unit 0 (key $KEY)" "$dir/root.err" || fail "no start line: $(cat "$dir/root.err")"
kill -TERM "$refclock_pid"
wait "$refclock_pid"
status=$?
[ "$status" -eq 143 ] || fail "refclock ended with status $status, not 143"
[ "$(segment)" = "root 600" ] || fail "the segment did not outlive the keeper: '$(segment)'"

# ---- 2. as nobody: chronyd's segment is root's ---------------------------------------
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
  nobody_refclock() {  # SECONDS: quastro refclock --shm 0 as nobody, in the background
    (cd / && exec env -i PATH=/usr/bin:/bin HOME="$svc" XDG_CONFIG_HOME="$svc/config" QUASTRO_DRY_RUN=1 \
      QUASTRO_COM1="$svc/gps" QUASTRO_COM2="$svc/none" timeout -s TERM "$1" "${as_user[@]}" \
      "$svc/bin/quastro" refclock 1 9600 --shm 0 </dev/null 2>"$svc/err$1") &
    nobody_pid=$!
  }
  before=$(samples SHM0)
  nobody_refclock 10
  wait "$nobody_pid"
  [ "$(samples SHM0)" -le $((before + 1)) ] || fail "nobody wrote root's segment"
  grep -q "SHM unit 0 (key $KEY), owner root:root, mode 0600, may not be written by nobody: the time daemon made it first" "$svc/err10" ||
    fail "no line saying the segment may not be written: $(cat "$svc/err10")"
  grep -q "start quastro before the time daemon: ipcrm -M $KEY" "$svc/err10" || fail "no fix said: $(cat "$svc/err10")"

  # ---- 3. quastro first, as nobody; chronyd after it -------------------------------
  stop_chronyd
  ipcrm -M "$KEY"
  [ -z "$(segment)" ] || fail "the segment is still there: $(segment)"
  nobody_refclock 40
  # The keeper makes it as it starts, before its receiver answers.
  for _ in $(seq 50); do [ -n "$(segment)" ] && break; sleep 0.1; done
  [ "$(segment)" = "nobody 600" ] || fail "quastro made the segment '$(segment)', not nobody's 600"
  write_conf "refclock SHM 0 refid SHM0 poll 0 filter 1 precision 1e-4 noselect"
  before=$(samples SHM0)
  start_chronyd
  wait_samples SHM0 $((before + 8)) 30 ||
    fail "chronyd took $(($(samples SHM0) - before)) samples from nobody's segment, not 8"
  echo "quastro first, as nobody: segment '$(segment)', SHM0 reach $(reach SHM0), offset $(offset SHM0) s"
  within "$(offset SHM0)" "$BEHIND" || fail "SHM0's offset $(offset SHM0) s from nobody's segment is not +50 ms"
  grep -q "SHM unit 0 (key $KEY) made, owner nobody:nogroup, mode 0600" "$svc/err40" ||
    fail "no line saying the segment was made: $(cat "$svc/err40")"
  kill -TERM "$nobody_pid" 2>/dev/null
  wait "$nobody_pid"
else
  echo "setpriv is not installed: the unprivileged keeper is not tested"
fi

if [ "$failures" -ne 0 ]; then
  for f in root.err svc/err10 svc/err40 chronyd.out; do echo "--- $f"; cat "$dir/$f" 2>/dev/null; done
  echo "--- refclocks.log"; tail -n 20 "$dir/refclocks.log"
  exit 1
fi
echo "PASS: refclock --shm feeds chronyd's SHM driver"
