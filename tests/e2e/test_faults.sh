#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Faults on the line, with the real programs: quastro in tmux against
# quastro-sim on pseudo-terminals (always a dry run, settings in a temporary
# directory).
#  - The serial adapter pulled out during F8: the red lost screen, almost no
#    CPU while the device is gone; plugged in again, the status page comes
#    back by itself; Esc, Esc ends with status 0 and the terminal as it was.
#  - A 10 MB burst without a line end on COM1 during the discovery, a good
#    receiver on COM2: COM2 is found and the peak memory stays under 16 MB.
#  - Line noise inside the time codes during autoset: each of ten runs either
#    fails with status 1 or measures the clock within 2 ms of GPS time, never
#    a wrong time.
# Prints the figures (CPU share, peak memory, offsets). Takes about a minute.
#
# Usage: test_faults.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_faults.sh BUILD_DIRECTORY}" && pwd)
[[ -x $BUILD/quastro && -x $BUILD/quastro-sim ]] || e2e_fail "quastro or quastro-sim is not built"

# Seconds the discovery may take to find a receiver.
FIND_LIMIT=60
# Seconds until the lost screen shows: a reply's time limit and a retry.
LOST_LIMIT=15
# Seconds the page may take to come back: a re-opening a second, recovery,
# then a full refresh at 9600 baud.
BACK_LIMIT=20
# Seconds over which the CPU is measured while the device is gone.
CPU_SECONDS=5
# Highest share of one CPU, in per cent, allowed while the device is gone.
CPU_LIMIT=5
# Bytes of the burst, and the peak memory (kB) allowed while it comes in.
BURST_BYTES=$((10 * 1024 * 1024))
MEMORY_LIMIT_KB=$((16 * 1024))
# The seeds of the autoset runs against the noisy receiver, the share of
# spoiled bytes, and the largest measured offset (microseconds) a set may
# report. The noise falls on the same bytes at every run of a seed. With the
# exchange as it stands, 54, 231 and 272 spoil the time code that the set
# would be made from or the byte after it (a year digit, a leap-seconds digit,
# the line feed that ends it), and 83 drops the first byte of the next code:
# each of them must end without a set.
NOISE_SEEDS=(1 2 3 4 10 12 54 83 231 272)
NOISE_RATE=0.02
OFFSET_LIMIT_US=2000

# quastro runs from a copy in the temporary directory: its settings file
# (beside the program) lands there, not in the build directory.
e2e_copy_quastro "$BUILD"
export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"
ENVIRONMENT="HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1"

E2E_BUILD=$BUILD

quastro_pid() { e2e_pid || e2e_fail "no quastro process under the shell"; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# ---- the adapter pulled out during F8 ----------------------------------------
e2e_start 80 25
e2e_start_sim f8 --log "$E2E_DIR/f8.log"
f8=$E2E_SIM_PID
e2e_run "$ENVIRONMENT QUASTRO_COM1=$E2E_DIR/f8 QUASTRO_COM2=$E2E_DIR/none $Q port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_press_until F8 "Total Receiver Operating Hours = 6"
pid=$(quastro_pid)

kill -USR1 "$f8"
e2e_wait_for "Lost Communications With The GPS" "$LOST_LIMIT"
[[ $(e2e_colour_at 7 24) == "97 41" ]] ||
  e2e_fail "the lost screen is $(e2e_colour_at 7 24), not bright white on red"
e2e_screen | grep -qF "Total Receiver Operating Hours" && e2e_fail "the status page is still shown"

ticks_before=$(cpu_ticks "$pid")
sim_before=$(cpu_ticks "$f8")
started=$(date +%s.%N)
sleep "$CPU_SECONDS"
ticks_after=$(cpu_ticks "$pid")
sim_after=$(cpu_ticks "$f8")
ended=$(date +%s.%N)
share() {
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v a="$started" -v b="$ended" \
    'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }'
}
cpu=$(share $((ticks_after - ticks_before)))
sim_cpu=$(share $((sim_after - sim_before)))
echo "unplugged: quastro used $cpu % of a CPU over $CPU_SECONDS s ($((ticks_after - ticks_before)) ticks);" \
  "quastro-sim $sim_cpu %"
awk -v c="$cpu" -v l="$CPU_LIMIT" 'BEGIN { exit !(c < l) }' ||
  e2e_fail "quastro used $cpu % of a CPU while the device was gone"
awk -v c="$sim_cpu" -v l="$CPU_LIMIT" 'BEGIN { exit !(c < l) }' ||
  e2e_fail "quastro-sim used $sim_cpu % of a CPU while its device was gone"
e2e_screen | grep -qF "Lost Communications With The GPS" ||
  e2e_fail "the lost screen went away while the device was gone"

kill -USR2 "$f8"
e2e_wait_for "Total Receiver Operating Hours = 6" "$BACK_LIMIT"
e2e_wait_gone "Lost Communications With The GPS"
[[ $(sed -n 2p "$E2E_DIR/f8.out") == /dev/pts/* ]] || e2e_fail "quastro-sim printed no new device"
e2e_row 1 | grep -qF "Receiver Status" || e2e_fail "row 1 does not carry the status heading"

e2e_keys Escape
e2e_wait_for "Press F8"
e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "quastro ended with status $status after the unplug"
e2e_terminal_restored
e2e_shell_usable
echo "ok: unplug during F8: lost screen, CPU $cpu %, the page came back, Esc Esc ended with 0"
e2e_stop_sims

# ---- a 10 MB burst on COM1 during the discovery -------------------------------
e2e_start_sim burst --fault garbage --burst "$BURST_BYTES"
e2e_start_sim good
e2e_run "$ENVIRONMENT QUASTRO_COM1=$E2E_DIR/burst QUASTRO_COM2=$E2E_DIR/good $Q"
pid=$(quastro_pid)
e2e_wait_for "Attempting to communicate on port 1 at 9600 BPS"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_expect_row 12 "Comm Port    = 2                                  │   Unattended: autoset"
grep -qF "burst: $BURST_BYTES of $BURST_BYTES bytes sent" "$E2E_DIR/burst.err" ||
  e2e_fail "the burst did not all go out: $(cat "$E2E_DIR/burst.err")"
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
echo "burst: quastro's peak memory (VmHWM) after $BURST_BYTES bytes: $peak kB"
[[ -n $peak ]] && ((peak < MEMORY_LIMIT_KB)) ||
  e2e_fail "peak memory $peak kB, limit $MEMORY_LIMIT_KB kB"
e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "quastro ended with status $status after the burst"
e2e_terminal_restored
echo "ok: 10 MB burst on COM1: COM2 found, peak memory $peak kB"
e2e_stop_sims

# ---- line noise in the time codes during autoset -----------------------------
# Each run has a receiver of its own: the runs go side by side.
runs=()
for seed in "${NOISE_SEEDS[@]}"; do
  e2e_start_sim "noise$seed" --fault noise --noise-rate "$NOISE_RATE" --seed "$seed"
  (
    env QUASTRO_COM1="$E2E_DIR/noise$seed" QUASTRO_COM2="$E2E_DIR/none" QUASTRO_DRY_RUN=1 \
      timeout 60 "$Q" autoset 1 9600 </dev/null >"$E2E_DIR/noise$seed.run" 2>&1
    echo "$?" >"$E2E_DIR/noise$seed.status"
  ) &
  runs+=($!)
done
for job in "${runs[@]}"; do wait "$job"; done
set_count=0
offsets=""
wrong=""
for seed in "${NOISE_SEEDS[@]}"; do
  status=$(cat "$E2E_DIR/noise$seed.status")
  line=$(grep -a "off GPS time" "$E2E_DIR/noise$seed.run")
  case $status in
    0)
      offset=$(sed -n "s/^Computer's clock was \([+-][0-9]*\.[0-9]\{6\}\) s off GPS time$/\1/p" \
        <<<"$line")
      if [[ -z $offset ]]; then
        wrong="$wrong; seed $seed set the clock without an offset line"
        continue
      fi
      micros=$(awk -v o="$offset" 'BEGIN { v = o * 1e6; if (v < 0) v = -v; printf "%.0f", v }')
      set_count=$((set_count + 1))
      offsets="$offsets $offset"
      ((${#micros} < 10 && micros < OFFSET_LIMIT_US)) || wrong="$wrong; seed $seed: $offset s"
      ;;
    1)
      [[ -z $line ]] || wrong="$wrong; seed $seed failed but measured: $line"
      ;;
    *)
      wrong="$wrong; seed $seed ended with status $status"
      ;;
  esac
done
echo "noise ($NOISE_RATE of the bytes spoiled): $set_count of ${#NOISE_SEEDS[@]} runs set the clock;" \
  "offsets (s):${offsets:- none}"
if [[ -n $wrong ]]; then
  echo "FAIL: noise in the time codes gave a wrong time${wrong}" >&2
  exit 1
fi
echo "ok: noise in the time codes: every run failed or measured within $OFFSET_LIMIT_US us"
e2e_stop_sims

echo "PASS"
