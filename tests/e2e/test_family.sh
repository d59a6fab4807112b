#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The receivers of the family, each as quastro-sim models it on a
# pseudo-terminal: the Z3816A (17-position code, 9600 8N1, echo), the 58503A
# (continuous T2 code, 9600 8N1, echo) and the Z3801A (T1 code on request,
# 19200 7O1, no echo). quastro is given the Z3801A's own frame, 7O1, which a
# pseudo-terminal cannot carry (it keeps 8 data bits and no parity): quastro
# asks it for the frame it carries, and the simulator does not look at the
# frame there. Every autoset opens the port afresh, as a timer's would.
#
#   1. a dry-run autoset of each sets within 2 ms of the receiver's time,
#      each receiver a different way off this machine's clock;
#   2. a date 1024 weeks behind is corrected and set from, one 2048 weeks
#      behind is refused (status 1);
#   3. a receiver still starting (power-up) is refused with the flags of its
#      time code (the 17-position code has none, so the Z3816A is left out);
#   4. refclock feeds a chronyd (-x, its files here) from the 58503A and
#      the Z3801A at once, and every sample stands near the truth.
# Dry runs only; every port is one of this test's pseudo-terminals or a path
# that does not exist. Takes about 75 seconds.
set -u
build=${1:?usage: test_family.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim

dir=$E2E_DIR
export HOME="$dir" XDG_CONFIG_HOME="$dir/config"
# How far an autoset's offset may stand from the truth, in seconds.
SET_BOUND=0.002
# How far one refclock sample may stand from the truth, in seconds.
SAMPLE_BOUND=0.005

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The rate and frame word quastro is given for each model.
declare -A LINE=([z3816a]="9600" [58503a]="9600" [z3801a]="19200 7O1")

# autoset NAME MODEL SIM-OPTION...: a dry-run autoset of a fresh simulator;
# its output (both streams) in $dir/NAME.out, its status in $status.
autoset() {
  local name=$1 model=$2
  shift 2
  e2e_start_sim "$name" --model "$model" "$@" --log "$dir/$name.log"
  # shellcheck disable=SC2086  # the rate and the frame are two words
  QUASTRO_COM1="$dir/$name" QUASTRO_COM2="$dir/none" \
    timeout 60 "$build/quastro" --dry-run autoset 1 ${LINE[$model]} </dev/null \
    >"$dir/$name.out" 2>&1
  status=$?
  e2e_stop_sims
}
# The offset autoset measured, in seconds ("" without the line).
offset_of() { sed -n "s/^Computer's clock was \([+-][0-9.]*\) s off GPS time$/\1/p" "$1"; }
# near VALUE TRUTH BOUND: VALUE stands less than BOUND from TRUTH.
near() {
  awk -v v="$1" -v t="$2" -v b="$3" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d < b) }'
}
show() { echo "--- $1"; cat "$dir/$1.out"; }

# ---- 1. each model, each its own way off the clock -------------------------------
# --behind MS: the receiver's time runs MS ms behind this machine's clock, so
# the clock is MS ms ahead of it.
declare -A BEHIND=([z3816a]=0 [58503a]=50 [z3801a]=-30)
for model in z3816a 58503a z3801a; do
  autoset "$model" "$model" --behind "${BEHIND[$model]}"
  truth=$(awk -v ms="${BEHIND[$model]}" 'BEGIN { printf "%.6f", ms / 1000 }')
  offset=$(offset_of "$dir/$model.out")
  if [ "$status" -ne 0 ]; then
    fail "$model: autoset ended with status $status"; show "$model"
  elif [ -z "$offset" ]; then
    fail "$model: no offset line"; show "$model"
  elif ! near "$offset" "$truth" "$SET_BOUND"; then
    fail "$model: offset $offset s, the truth $truth s"; show "$model"
  else
    echo "$model: autoset measured $offset s, the truth $truth s"
  fi
  grep -qx "Dry run: computer's clock not changed" "$dir/$model.out" ||
    fail "$model: no dry-run line"
done

# ---- 2. week rollovers -----------------------------------------------------------
for model in z3816a 58503a z3801a; do
  autoset "$model-r1" "$model" --rollover 1
  offset=$(offset_of "$dir/$model-r1.out")
  if [ "$status" -ne 0 ] || [ -z "$offset" ] || ! near "$offset" 0 "$SET_BOUND" ||
    ! grep -q "the receiver's date is 1024 weeks behind" "$dir/$model-r1.out"; then
    fail "$model: a date 1024 weeks behind (status $status, offset ${offset:-none})"
    show "$model-r1"
  fi
  autoset "$model-r2" "$model" --rollover 2
  if [ "$status" -ne 1 ] || grep -q "Computer's clock was" "$dir/$model-r2.out" ||
    ! grep -q "is over 1024 weeks from this build's date: a fault" "$dir/$model-r2.out"; then
    fail "$model: a date 2048 weeks behind was not refused with status 1 (status $status)"
    show "$model-r2"
  fi
done

# ---- 3. a receiver still starting ---------------------------------------------
for model in 58503a z3801a; do
  autoset "$model-p" "$model" --state power-up
  if [ "$status" -ne 1 ] || grep -q "Computer's clock was" "$dir/$model-p.out" ||
    ! grep -qF "the receiver's time is not valid (TFOM 9, FFOM 3): it is still starting" \
      "$dir/$model-p.out"; then
    fail "$model: a receiver in power-up was not refused with status 1 (status $status)"
    show "$model-p"
  fi
done

# ---- 4. refclock into chronyd ----------------------------------------------------
if ! command -v chronyd >/dev/null || ! command -v chronyc >/dev/null; then
  echo "chronyd or chronyc not installed: refclock not tested"
elif [ "$(id -u)" -ne 0 ]; then
  echo "not root (chronyd keeps its files here as root): refclock not tested"
else
  REFCLOCK_MODELS=(58503a z3801a)
  refclocks=()
  for model in "${REFCLOCK_MODELS[@]}"; do
    refclocks+=("refclock SOCK $dir/$model.sock refid ${model:0:4} poll 0 filter 1 precision 1e-4 noselect")
  done
  e2e_chrony_conf "$dir" "$dir" "${refclocks[@]}"
  chronyd -x -d -u root -f "$dir/chrony.conf" >"$dir/chronyd.out" 2>&1 &
  chronyd_pid=$!
  stop_all() {
    kill "${refclock_pids[@]}" 2>/dev/null
    kill "$chronyd_pid" 2>/dev/null
    wait "$chronyd_pid" 2>/dev/null
    e2e_cleanup
  }
  refclock_pids=()
  trap stop_all EXIT
  for model in "${REFCLOCK_MODELS[@]}"; do
    for _ in $(seq 50); do [ -S "$dir/$model.sock" ] && break; sleep 0.1; done
    [ -S "$dir/$model.sock" ] || { cat "$dir/chronyd.out"; e2e_fail "chronyd made no socket"; }
  done
  # Each receiver 50 ms behind: each sample says the clock is 50 ms ahead.
  for model in "${REFCLOCK_MODELS[@]}"; do
    e2e_start_sim "feed-$model" --model "$model" --behind 50 --log "$dir/feed-$model.log"
    # shellcheck disable=SC2086
    QUASTRO_COM1="$dir/feed-$model" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 \
      timeout 120 "$build/quastro" refclock 1 ${LINE[$model]} --chrony-sock "$dir/$model.sock" \
      </dev/null >"$dir/feed-$model.out" 2>&1 &
    refclock_pids+=("$!")
  done
  # The samples chronyd took from refid REF (its refclocks log: the line of
  # a sample taken has the raw offset in field 7, the filtered line "-" in 4).
  samples() {
    [ -f "$dir/refclocks.log" ] || { echo 0; return; }
    awk -v r="$1" '$3 == r && $4 != "-" { n++ } END { print n + 0 }' "$dir/refclocks.log"
  }
  WANT=15
  for _ in $(seq 400); do
    done_=yes
    for model in "${REFCLOCK_MODELS[@]}"; do
      [ "$(samples "${model:0:4}")" -ge "$WANT" ] || done_=""
    done
    [ -n "$done_" ] && break
    sleep 0.1
  done
  for pid in "${refclock_pids[@]}"; do
    kill -TERM "$pid"
    wait "$pid"
    s=$?
    [ "$s" -eq 143 ] || fail "refclock ended with status $s, not 143"
  done
  refclock_pids=()
  for model in "${REFCLOCK_MODELS[@]}"; do
    ref=${model:0:4}
    n=$(samples "$ref")
    bad=$(awk -v r="$ref" -v b="$SAMPLE_BOUND" '$3 == r && $4 != "-" {
            d = $7 + 0.050; if (d < 0) d = -d; if (d > b) print }' "$dir/refclocks.log")
    if [ "$n" -lt "$WANT" ]; then
      fail "$model: chronyd took $n samples, not $WANT"; show "feed-$model"
    elif [ -n "$bad" ]; then
      fail "$model: samples off the truth: $bad"
    else
      echo "$model: chronyd took $n samples, all within $SAMPLE_BOUND s of the truth"
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  [ -f "$dir/chronyd.out" ] && { echo "--- chronyd.out"; cat "$dir/chronyd.out"; }
  [ -f "$dir/refclocks.log" ] && { echo "--- refclocks.log"; tail -n 20 "$dir/refclocks.log"; }
  exit 1
fi
echo "PASS: the family's receivers set from and fed from"
