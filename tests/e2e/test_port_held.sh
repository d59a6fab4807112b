#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A port that another program holds is never taken, with the real quastro
# against quastro-sim on a pseudo-terminal (a dry run, settings in a
# temporary directory). Each time `quastro -d DEVICE autoset 1 9600` runs
# without a terminal:
#  - another program has the device open with exclusive use (TIOCEXCL; a
#    small python3 holder): quastro ends with status 1, says "in use by
#    another program (pid N)", N the holder's, at once under the headline
#    "GPS Error:  Unable to set computer's clock", and the receiver is sent
#    nothing;
#  - that holder killed with -9: the next run takes the port and measures
#    the clock (quastro-sim ends a closer's exclusive use, as a real port's
#    last close does; a flag that a pseudo-terminal keeps is the pty test's);
#  - a first quastro on its main screen holds the device: the same refusal,
#    with the first one's pid, and the first one goes on and ends with 0 on
#    Esc;
#  - a UUCP lock file names the device (LCK..NAME in /run/lock, NAME the path
#    below /dev of the device its links lead to, "/" as "_": pts_N)
#    and holds the pid of a live process in ASCII: quastro says "in use by
#    another program (pid N)" and sends nothing; with the pid of a process
#    that is gone it goes on, reaches the receiver and measures the clock.
# The lock file is removed on every way out of the test; a lock of that name
# that was there before the test is left alone (the lock is then left out).
#
# Usage: test_port_held.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_port_held.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

# Seconds the discovery may take to find the receiver on COM1.
FIND_LIMIT=40
# Seconds an autoset may take, found or not.
AUTOSET_LIMIT=60
# Seconds a refused autoset may take: it waits for no reply.
REFUSED_LIMIT=3
# Seconds given to the line to show anything a run might have sent.
QUIET=0.5

e2e_copy_quastro "$BUILD"
GPS="$E2E_DIR/gps"
LOG="$E2E_DIR/sim.log"
export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"
ENVIRONMENT="HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1 QUASTRO_COM1=$GPS QUASTRO_COM2=$E2E_DIR/none"

LOCK=""      # the lock file this test made
HOLDERS=()   # the processes this test started to hold the device or a pid
cleanup() {
  local pid
  [[ -n $LOCK ]] && rm -f "$LOCK"
  for pid in "${HOLDERS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${HOLDERS[@]}"; do wait "$pid" 2>/dev/null; done
  e2e_cleanup
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

e2e_start_sim gps --log "$LOG"
DEVICE=$(readlink -f "$GPS")
[[ $DEVICE == /dev/pts/* ]] || e2e_fail "quastro-sim made no pseudo-terminal: $DEVICE"

sent_count() { e2e_sim_sent "$LOG" | wc -l; }

# autoset NAME: the unattended run; its status in $status, its output (both
# streams) in $E2E_DIR/NAME.out.
autoset() {
  env $ENVIRONMENT timeout "$AUTOSET_LIMIT" "$Q" --no-rtc -d "$GPS" autoset 1 9600 \
    </dev/null >"$E2E_DIR/$1.out" 2>&1
  status=$?
}

# refused NAME REASON: the autoset ends with 1 at once, tells REASON for COM1
# under its headline, and sends nothing.
refused() {
  local name=$1 reason=$2 before started took
  before=$(sent_count)
  started=$(date +%s%N)
  autoset "$name"
  took=$(( ($(date +%s%N) - started) / 1000000 ))
  [[ $status == 1 ]] || e2e_fail "$name: status $status, expected 1: $(cat "$E2E_DIR/$name.out")"
  [[ $(head -n 2 "$E2E_DIR/$name.out") == "GPS Error:  Unable to set computer's clock"$'\n'"COM1 ($GPS): $reason" ]] ||
    e2e_fail "$name: the first lines are not the headline and \"COM1 ($GPS): $reason\": $(cat "$E2E_DIR/$name.out")"
  (( took < REFUSED_LIMIT * 1000 )) || e2e_fail "$name: took $took ms, more than $REFUSED_LIMIT s"
  grep -qF "off GPS time" "$E2E_DIR/$name.out" && e2e_fail "$name: the clock was measured"
  sleep "$QUIET"
  [[ $(sent_count) == "$before" ]] ||
    e2e_fail "$name: the receiver was sent: $(e2e_sim_sent "$LOG" | tail -n "+$((before + 1))" | tr '\n' '|')"
}

# ---- (a) another program holds the device exclusively --------------------------------
if command -v python3 >/dev/null; then
  python3 -c '
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True)
time.sleep(120)
' "$DEVICE" >"$E2E_DIR/holder.out" 2>&1 &
  holder=$!
  HOLDERS+=("$holder")
  for _ in $(seq 50); do grep -qx held "$E2E_DIR/holder.out" && break; sleep 0.1; done
  grep -qx held "$E2E_DIR/holder.out" || e2e_fail "the holder did not take the device: $(cat "$E2E_DIR/holder.out")"
  refused held "in use by another program (pid $holder)"
  echo "ok: held exclusively by another program: status 1, \"in use by another program (pid $holder)\", nothing sent"

  kill -9 "$holder"
  wait "$holder" 2>/dev/null
  autoset killed
  [[ $status == 0 ]] || e2e_fail "after the holder's kill -9: status $status: $(cat "$E2E_DIR/killed.out")"
  grep -qF "off GPS time" "$E2E_DIR/killed.out" || e2e_fail "after the holder's kill -9: no measurement"
  echo "ok: the holder killed with -9: the next autoset took the port and ended with 0"
else
  echo "note: python3 is missing: the exclusive holder is left out"
fi

# ---- (a) a first quastro holds it --------------------------------------------------------
e2e_start 80 25
e2e_run "$ENVIRONMENT $Q --no-rtc -d $GPS port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_wait_for "Press Esc   Exit This Program"
sleep "$QUIET"
first_pid=$(pgrep -xf -- "$Q --no-rtc -d $GPS port1" | head -n 1)
[[ -n $first_pid ]] || e2e_fail "the first quastro is not among the processes"
refused second "in use by another program (pid $first_pid)"
e2e_screen | grep -qF "Flow Control = None" || e2e_fail "the first quastro left its main screen"
e2e_keys Escape
first=$(e2e_wait_exit 20)
[[ $first == 0 ]] || e2e_fail "the first quastro ended with status $first"
echo "ok: held by a first quastro (pid $first_pid): the second ends with 1, sends nothing; the first ends with 0"

# ---- (b) a UUCP lock file ---------------------------------------------------------------
name=${DEVICE#/dev/}; name=${name//\//_}
folder=""
for f in /run/lock /var/lock; do
  [[ -d $f && -w $f ]] && { folder=$f; break; }
done
if [[ -z $folder ]]; then
  echo "note: no lock folder this test may write (/run/lock, /var/lock): the lock is left out"
elif [[ -e $folder/LCK..$name ]]; then
  echo "note: $folder/LCK..$name was there before the test: the lock is left out"
else
  LOCK=$folder/LCK..$name
  sleep 120 &
  live=$!
  HOLDERS+=("$live")
  printf '%10d\n' "$live" >"$LOCK"
  refused locked "in use by another program (pid $live)"
  echo "ok: $LOCK with the live pid $live: status 1, \"in use by another program (pid $live)\", nothing sent"

  # A process that is gone: started and waited for.
  sleep 0 &
  dead=$!
  wait "$dead"
  kill -0 "$dead" 2>/dev/null && e2e_fail "pid $dead is still in use"
  printf '%10d\n' "$dead" >"$LOCK"
  before=$(sent_count)
  autoset stale
  [[ $status == 0 ]] || e2e_fail "with a stale lock: status $status: $(cat "$E2E_DIR/stale.out")"
  grep -qF "off GPS time" "$E2E_DIR/stale.out" || e2e_fail "with a stale lock: no measurement"
  e2e_sim_sent "$LOG" | tail -n "+$((before + 1))" | grep -qxF ":ptim:tcod:cont 1" ||
    e2e_fail "with a stale lock the receiver got no :ptim:tcod:cont 1"
  rm -f "$LOCK"
  LOCK=""
  echo "ok: a lock of the gone pid $dead: the autoset went on and ended with 0"
fi

echo "PASS"
