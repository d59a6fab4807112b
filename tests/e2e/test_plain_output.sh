#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Plain output, when standard output is not a terminal: no frame rows, no
# trailing blanks, and output that cannot be written (a full disk) ends the
# run with status 74, for the usage pages, for the main screen left at once
# (no keyboard) and for autoset against quastro-sim (a dry run). Takes a few
# seconds.
#
# Usage: test_plain_output.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_plain_output.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim
[[ -w /dev/full ]] || e2e_skip "no /dev/full"

e2e_copy_quastro "$BUILD"
e2e_start_sim gps --log "$E2E_DIR/sim.log"

quastro() {
  env HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config" QUASTRO_DRY_RUN=1 LC_ALL="$E2E_LOCALE" \
    QUASTRO_COM1="$E2E_DIR/gps" QUASTRO_COM2="$E2E_DIR/none" timeout 60 "$Q" "$@" </dev/null
}

# Each run: the arguments, and the status it ends with when its output can
# be written.
RUNS=("?|0" "port1|0" "autoset 1 9600|0")
for run in "${RUNS[@]}"; do
  args=${run%|*} want=${run##*|}
  # shellcheck disable=SC2086 # the arguments are words
  quastro $args >"$E2E_DIR/out" 2>"$E2E_DIR/err"
  status=$?
  [[ $status == "$want" ]] || e2e_fail "quastro $args: status $status: $(cat "$E2E_DIR/err")"
  [[ -s $E2E_DIR/out ]] || e2e_fail "quastro $args wrote nothing"
  if grep -n '[[:space:]]$' "$E2E_DIR/out" "$E2E_DIR/err"; then
    e2e_fail "quastro $args: lines with trailing blanks"
  fi
  if LC_ALL=$E2E_LOCALE grep -nE '^[│┴─ ]*[│┴─][│┴─ ]*$' "$E2E_DIR/out" "$E2E_DIR/err"; then
    e2e_fail "quastro $args: rows of nothing but frame characters"
  fi
  # shellcheck disable=SC2086
  quastro $args >/dev/full 2>"$E2E_DIR/err"
  status=$?
  [[ $status == 74 ]] || e2e_fail "quastro $args >/dev/full: status $status, expected 74"
  echo "ok: quastro $args"
done
echo "PASS"
