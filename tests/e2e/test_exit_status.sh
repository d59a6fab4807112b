#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The exit statuses of the modes that print for another program, as the
# README's table gives them, from the real quastro (no receiver: both ports
# are paths that do not exist; quastro-watchers-tool stands in for the
# keeper, with the keeper's own watcher service):
#
#   1. each output mode (--version, --list, --help, ?, watch, status,
#      history) ends with 0 when its standard output takes what it prints,
#      and with 74 when that output is /dev/full;
#   2. watch ends with 0 when the keeper ends the stream (it stopped), 69
#      when no keeper answers or the keeper refuses the watcher (8 of this
#      user's already: it greets it, sends an ERROR and closes; status is
#      answered there all the same), and 128 + N on signal N.
#
# Usage: test_exit_status.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_exit_status.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-watchers-tool
Q=$BUILD/quastro
TOOL=$BUILD/quastro-watchers-tool
dir=$E2E_DIR
# Seconds any one run may take.
RUN_LIMIT=20
# Seconds the keeper that ends by itself serves.
SHORT_KEEPER=2
# The watchers a keeper takes at once of one user (kMostPerUser).
MOST_WATCHERS=8

e2e_soft_failures

ENVIRONMENT=(HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/xdg" QUASTRO_DRY_RUN=1
  QUASTRO_COM1="$dir/none1" QUASTRO_COM2="$dir/none2" COLUMNS=80)

# run NAME OUTPUT ARGUMENT...: quastro with no terminal and no keyboard, its
# standard output to OUTPUT; its status in $dir/NAME.status, its standard
# error in $dir/NAME.stderr.
run() {
  local name=$1 output=$2
  shift 2
  env "${ENVIRONMENT[@]}" timeout "$RUN_LIMIT" "$Q" "$@" </dev/null >"$output" 2>"$dir/$name.stderr"
  echo "$?" >"$dir/$name.status"
}

# serve SOCKET SECONDS: a keeper's watcher service at SOCKET, ready.
serve() {
  "$TOOL" serve "$1" "$2" >"$dir/serve.$(basename "$1").out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q serving "$dir/serve.$(basename "$1").out" && return 0; sleep 0.1; done
  fail "the tool serves no $1: $(cat "$dir/serve.$(basename "$1").out")"
}

# A history of two samples.
mkdir -p "$dir/history"
{
  echo "time,state,tfom,ffom,ti_ns,efc_percent,holdover_s,predict_us,satellites,chrony_offset_us"
  echo "2026-12-31T16:35:40Z,locked,3,0,1.4,26.337,0,1.6,6,-123"
  echo "2026-12-31T16:35:50Z,locked,3,0,1.5,26.338,0,1.6,6,-120"
} >"$dir/history/quastro-2026-12-31.csv"

# ---- 1. every output mode to /dev/full -----------------------------------------
sock=$dir/keeper.sock
serve "$sock" 120

# name | words | status with the output taken | status to /dev/full
TABLE=(
  "version|--version|0|74"
  "list|--list|0|74"
  "help|--help|0|74"
  "usage|?|0|74"
  "status|status $sock|0|74"
  "history|history $dir/history|0|74"
)
for row in "${TABLE[@]}"; do
  IFS='|' read -r name words taken full <<<"$row"
  read -ra argv <<<"$words"
  run "$name" "$dir/$name.stdout" "${argv[@]}"
  status=$(cat "$dir/$name.status")
  [[ $status == "$taken" ]] ||
    fail "quastro $words: status $status, expected $taken ($(head -c 300 "$dir/$name.stderr"))"
  [[ -s $dir/$name.stdout ]] || fail "quastro $words printed nothing"
  run "$name.full" /dev/full "${argv[@]}"
  status=$(cat "$dir/$name.full.status")
  [[ $status == "$full" ]] ||
    fail "quastro $words > /dev/full: status $status, expected $full ($(head -c 300 "$dir/$name.full.stderr"))"
  echo "ok: quastro $words: $taken, to /dev/full $full"
done

# watch prints until the keeper ends: to /dev/full it ends at its first line.
run watch.full /dev/full watch "$sock"
status=$(cat "$dir/watch.full.status")
[[ $status == 74 ]] || fail "quastro watch > /dev/full: status $status, expected 74"
echo "ok: quastro watch > /dev/full: 74"

# ---- 2. the ways watch ends ----------------------------------------------------------
# The keeper stops: the stream ends, and so does the watch, with 0.
short=$dir/short.sock
serve "$short" "$SHORT_KEEPER"
run watch.ended "$dir/watch.ended.stdout" watch "$short"
status=$(cat "$dir/watch.ended.status")
[[ $status == 0 ]] || fail "watch of a keeper that stopped: status $status, expected 0"
grep -q '^{"class":"VERSION"' "$dir/watch.ended.stdout" || fail "watch printed no VERSION"
echo "ok: quastro watch of a keeper that stopped: 0"

# No keeper answers.
run watch.none "$dir/watch.none.stdout" watch "$dir/none.sock"
status=$(cat "$dir/watch.none.status")
[[ $status == 69 ]] || fail "watch of a socket nobody serves: status $status, expected 69"
grep -q "no keeper answers at $dir/none.sock" "$dir/watch.none.stderr" ||
  fail "watch's complaint: $(cat "$dir/watch.none.stderr")"
echo "ok: quastro watch of a socket nobody serves: 69"

# A keeper with all the watchers one user may have refuses that user's next.
watchers=()
for i in $(seq "$MOST_WATCHERS"); do
  env "${ENVIRONMENT[@]}" timeout 60 "$Q" watch "$sock" >"$dir/watcher$i.out" 2>&1 &
  watchers+=($!)
done
for _ in $(seq 100); do
  ready=$(grep -l '^{"class":"VERSION"' "$dir"/watcher*.out 2>/dev/null | wc -l)
  ((ready == MOST_WATCHERS)) && break
  sleep 0.1
done
((ready == MOST_WATCHERS)) || fail "only $ready of $MOST_WATCHERS watchers were taken"
# watch beyond the limits: greeted, then refused: 69, the ERROR said on
# standard error, nothing printed. status there is answered all the same
# (the short stay), so idle watchers never lock it out.
run watch.refused "$dir/watch.refused.stdout" watch "$sock"
status=$(cat "$dir/watch.refused.status")
[[ $status == 69 ]] || fail "watch refused by a full keeper: status $status, expected 69"
grep -qx "quastro: the keeper says: too many watchers of this user ($MOST_WATCHERS)" "$dir/watch.refused.stderr" ||
  fail "watch refused: its complaint: $(cat "$dir/watch.refused.stderr")"
[[ -s $dir/watch.refused.stdout ]] && fail "watch refused printed: $(head -c 300 "$dir/watch.refused.stdout")"
echo "ok: quastro watch refused by a full keeper: 69, \"$(cat "$dir/watch.refused.stderr")\""
run status.full "$dir/status.full.stdout" status "$sock"
status=$(cat "$dir/status.full.status")
[[ $status == 0 ]] || fail "status beside a full keeper: status $status, expected 0: $(cat "$dir/status.full.stderr")"
grep -q '^State  *locked' "$dir/status.full.stdout" || fail "status beside a full keeper printed: $(cat "$dir/status.full.stdout")"
echo "ok: quastro status beside a full keeper: answered, 0"
for pid in "${watchers[@]}"; do kill "$pid" 2>/dev/null; done
for pid in "${watchers[@]}"; do wait "$pid" 2>/dev/null; done

# A signal ends it with 128 + N.
for signal in TERM:143 INT:130; do
  env "${ENVIRONMENT[@]}" timeout "$RUN_LIMIT" "$Q" watch "$sock" >"$dir/watch.$signal.stdout" 2>&1 &
  watcher=$!
  for _ in $(seq 50); do grep -q '^{"class":"VERSION"' "$dir/watch.$signal.stdout" && break; sleep 0.1; done
  kill -"${signal%:*}" "$watcher"
  wait "$watcher"
  status=$?
  [[ $status == "${signal#*:}" ]] || fail "watch after SIG${signal%:*}: status $status, expected ${signal#*:}"
  echo "ok: quastro watch after SIG${signal%:*}: ${signal#*:}"
done

stop_mine
if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "PASS"
