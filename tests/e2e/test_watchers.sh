#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The keeper's watchers over a real local socket, and its metrics file read
# by Debian's prometheus-node-exporter. quastro-watchers-tool stands in for
# the keeper (a fixed health snapshot, a TIME object every 100 ms).
#
#   1. the metrics file: an exporter of this test's own (on a free port of
#      the loopback, reading only this test's directory, every default
#      collector off) serves each series with the device as its label;
#   2. quastro status prints the snapshot, --json the objects, and a socket
#      nobody serves gives status 69;
#   3. quastro watch prints VERSION, the kept HEALTH and TIME objects until
#      SIGTERM (status 143);
#   4. a second keeper at the same socket is refused while the first lives,
#      and replaces its socket file once it was killed (a stale socket);
#      a watch of it ends with it (status 0), and its socket file goes;
#   5. quastro on its main screen in tmux, beside a keeper of COM1's device
#      (a device path that does not exist: it is never opened): it says that
#      the receiver is kept, F8 shows the keeper's page with its age, F7 the
#      health, F10 how to stop the keeper; Esc ends it with 0.
set -u
build=${1:?usage: test_watchers.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-watchers-tool
Q=$build/quastro
TOOL=$build/quastro-watchers-tool
dir=$E2E_DIR
# Seconds the exporter may take to answer its first scrape.
EXPORTER_WAIT=10

e2e_soft_failures

# ---- 1. the metrics file through the node exporter ---------------------------
exporter=$(command -v prometheus-node-exporter || true)
if [[ -z $exporter ]] || ! command -v curl >/dev/null; then
  fail "prometheus-node-exporter or curl not installed (make test-deps installs them)"
else
  mkdir -p "$dir/textfile"
  "$TOOL" metrics "$dir/textfile" /dev/ttyUSB0 || fail "the tool wrote no metrics file"
  [[ -z $(find "$dir/textfile" -name '.*') ]] || fail "a temporary file was left behind"
  scraped=""
  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # taken
    "$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
      --collector.textfile --collector.textfile.directory="$dir/textfile" \
      >"$dir/exporter.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for ((i = 0; i < EXPORTER_WAIT * 10; i++)); do
      scraped=$(curl -sf --max-time 2 "http://127.0.0.1:$port/metrics") && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n $scraped ]] && break
    stop_mine
  done
  kill "$pid" 2>/dev/null
  if [[ -z $scraped ]]; then
    fail "no scrape from the exporter"
    cat "$dir/exporter.log"
  else
    for series in 'quastro_ffom{device="/dev/ttyUSB0"} 0' 'quastro_tfom{device="/dev/ttyUSB0"} 3' \
      'quastro_pps_ti_seconds{device="/dev/ttyUSB0"} 5e-09' \
      'quastro_efc_ratio{device="/dev/ttyUSB0"} 0.2601' \
      'quastro_state_info{device="/dev/ttyUSB0",state="locked"} 1' \
      'quastro_outputs_valid{device="/dev/ttyUSB0"} 1' '# TYPE quastro_satellites gauge' \
      'node_textfile_scrape_error 0'; do
      grep -qxF "$series" <<<"$scraped" || fail "the scrape lacks: $series"
    done
  fi
  stop_mine
fi

# ---- 2. status ------------------------------------------------------------------
sock=$dir/run/quastro/dev-ttyUSB0.sock
"$TOOL" serve "$sock" 30 >"$dir/serve.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do [[ -S $sock ]] && break; sleep 0.1; done
[[ -S $sock ]] || fail "the tool made no socket"

out=$(timeout 20 "$Q" status "$sock")
status=$?
[[ $status -eq 0 ]] || fail "status: status $status"
for line in "State               locked" "TFOM / FFOM         3 / 0" "1PPS TI             5 ns" \
  "EFC                 26.01 %" "Predicted           1.5 us" "Satellites tracked  7" \
  "Status page age     12 s"; do
  grep -qxF "$line" <<<"$out" || fail "status lacks '$line': $out"
done
json=$(timeout 20 "$Q" status --json "$sock")
[[ $(head -1 <<<"$json") == '{"class":"HEALTH","time":"2026-12-31T16:35:44Z","state":"locked",'* ]] ||
  fail "status --json: $json"
[[ $(sed -n 2p <<<"$json") == '{"class":"PAGE",'* ]] || fail "status --json gave no PAGE: $json"
# The default socket: the keeper of COM1's device, in the unit's directory.
RUNTIME_DIRECTORY=$dir/run/quastro timeout 20 "$Q" --com1 /dev/ttyUSB0 status >/dev/null ||
  fail "status found no keeper at the default socket"
timeout 20 "$Q" status "$dir/none.sock" 2>"$dir/err"
status=$?
[[ $status -eq 69 ]] || fail "status on a socket nobody serves: status $status"
grep -q "no keeper answers at $dir/none.sock" "$dir/err" || fail "status's complaint: $(cat "$dir/err")"

# ---- 3. watch -----------------------------------------------------------------
timeout 20 "$Q" watch "$sock" >"$dir/watch.out" &
watcher=$!
sleep 1
kill -TERM "$watcher"
wait "$watcher"
status=$?
[[ $status -eq 143 ]] || fail "watch after SIGTERM: status $status"
[[ $(head -1 "$dir/watch.out") == '{"class":"VERSION","release":"'*'","proto_major":1,"proto_minor":0}' ]] ||
  fail "watch's first line: $(head -1 "$dir/watch.out")"
[[ $(sed -n 2p "$dir/watch.out") == '{"class":"HEALTH",'* ]] || fail "watch's second line"
times=$(grep -c '^{"class":"TIME","time":"2026-12-31T16:3' "$dir/watch.out")
((times >= 5)) || fail "watch printed $times TIME lines in a second"

# ---- 4. a live socket refused, a stale one replaced ---------------------------
"$TOOL" serve "$sock" 1 >/dev/null 2>&1
status=$?
[[ $status -eq 3 ]] || fail "a second keeper at a live socket: status $status"
kill -KILL "${pids[0]}"
wait "${pids[0]}" 2>/dev/null
pids=()
[[ -S $sock ]] || fail "the killed keeper's socket file is gone"
"$TOOL" serve "$sock" 2 >"$dir/serve2.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do grep -q serving "$dir/serve2.out" && break; sleep 0.1; done
# The watch ends when the keeper does.
timeout 10 "$Q" watch "$sock" >"$dir/watch2.out"
status=$?
[[ $status -eq 0 ]] || fail "watch when its keeper ended: status $status"
grep -q '"class":"VERSION"' "$dir/watch2.out" || fail "the watcher did not reach the new keeper"
wait "${pids[0]}"
status=$?
pids=()
[[ $status -eq 0 ]] || fail "the keeper over a stale socket: status $status"
[[ -S $sock ]] && fail "the socket file stayed after its keeper ended"

# ---- 5. quastro's main screen beside the keeper -------------------------------
sock=$dir/xdg/quastro/dev-ttyKEEPER0.sock
"$TOOL" serve "$sock" 60 >"$dir/serve3.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do grep -q serving "$dir/serve3.out" && break; sleep 0.1; done
e2e_start 80 25
e2e_run "XDG_RUNTIME_DIR=$dir/xdg XDG_CONFIG_HOME=$dir/config QUASTRO_COM2=$dir/none $Q -d /dev/ttyKEEPER0"
e2e_wait_for "The receiver on COM1 (/dev/ttyKEEPER0) is kept by" 5
e2e_wait_for "Press F7    Receiver Health"
e2e_screen | grep -q "Attempting" && fail "quastro searched a kept receiver's port"
e2e_keys F8
e2e_wait_for "Status page read 1"
e2e_row 1 | grep -qx "SYNCHRONIZATION *" || fail "the keeper's page: $(e2e_row 1)"
e2e_keys Escape
e2e_wait_for "is kept by"
e2e_keys F7
e2e_wait_for "Latest sample of quastro refclock, read at 2026-12-31T16:35:44Z"
e2e_keys Escape
e2e_wait_for "is kept by"
e2e_keys F10
e2e_wait_for "The keeper holds the receiver: stop it with systemctl stop"
e2e_wait_for "quastro-refclock@ttyKEEPER0, or end the quastro refclock process"
e2e_keys Space
e2e_wait_for "is kept by"
e2e_keys Escape
status=$(e2e_wait_exit 10)
[[ $status == 0 ]] || fail "quastro beside the keeper ended with $status"
stop_mine

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "watchers and metrics: all as expected"
