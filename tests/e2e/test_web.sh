#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# quastro web beside a keeper on quastro-sim, on a free port of the loopback:
#
#   1. the HTTP rules, with plain requests (curl): GET and HEAD only (405
#      with Allow), the Host header (421 for a foreign name, a wrong port, or
#      none; --allow-host adds a name), nothing outside its own paths (404),
#      at most 16 event streams (the 17th: 503), a page request passed on at
#      most once a minute, the history's spans; a listen address off the
#      loopback said at start;
#   2. the page in Debian's chromium, driven by playwright-core
#      (tests/browser/web_page.mjs; `npm ci` there first when node_modules
#      is missing): values second by second, the charts carrying data, the
#      status page masked, a holdover made in the simulator (SIGUSR1 with
#      --usr1 state) shown without a reload, the banner once the keeper is
#      gone; its figures printed, its screenshot kept as
#      BUILD/web-screenshot.png;
#   3. the keeper started again: reached again within the 2 s of a retry.
set -u
build=${1:?usage: test_web.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
browser_dir=$(cd "$(dirname "$0")/../browser" && pwd)
dir=$E2E_DIR
# Every run names its ports: paths that do not exist (the keeper's COM1 is
# the simulator's pseudo-terminal, below). web opens none of them.
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" QUASTRO_DRY_RUN=1 \
  QUASTRO_COM1="$dir/no-com1" QUASTRO_COM2="$dir/no-com2"
Q=$build/quastro
e2e_soft_failures
command -v curl >/dev/null || e2e_fail "curl is not installed (make test-deps installs it)"

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  e2e_fail "no free port"
}

sock=$dir/keeper.sock
start_keeper() {
  QUASTRO_COM1="$dir/gps" QUASTRO_COM2="$dir/none" \
    "$Q" refclock 1 9600 --chrony-sock "$dir/nobody.sock" --serve "$sock" \
    --history-dir "$dir/history" --health-every 1s </dev/null >>"$dir/keeper.out" 2>>"$dir/keeper.err" &
  keeper_pid=$!
  pids+=("$keeper_pid")
  for _ in $(seq 100); do [[ -S $sock ]] && break; sleep 0.1; done
  [[ -S $sock ]] || e2e_fail "the keeper made no socket: $(cat "$dir/keeper.err")"
}
# start_web PORT [OPTION...]: quastro web of the keeper on PORT, its output
# in web-PORT.out and .err.
start_web() {
  local port=$1
  shift
  "$Q" web "$sock" --listen "127.0.0.1:$port" --history-dir "$dir/history" "$@" \
    >"$dir/web-$port.out" 2>"$dir/web-$port.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q serving "$dir/web-$port.out" 2>/dev/null && return; sleep 0.1; done
  e2e_fail "quastro web did not start: $(cat "$dir/web-$port.err")"
}
# code [CURL OPTION...] PATH: the status of one request to the web server.
code() {
  local path=${*: -1}
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 "${@:1:$#-1}" "http://127.0.0.1:$port$path"
}

e2e_start_sim gps --usr1 state
sim_pid=$E2E_SIM_PID
start_keeper
port=$(free_port)
start_web "$port"
grep -q "serving http://127.0.0.1:$port/" "$dir/web-$port.out" || fail "web's first line: $(cat "$dir/web-$port.out")"
for _ in $(seq 50); do grep -q "keeper reached" "$dir/web-$port.out" && break; sleep 0.1; done
grep -q "keeper reached at $sock" "$dir/web-$port.out" || fail "web did not reach the keeper: $(cat "$dir/web-$port.err")"

# The keeper's first health (it has read a status page, and written the
# history's first sample).
for _ in $(seq 100); do
  curl -sN --max-time 1 "http://127.0.0.1:$port/events" | grep -q '^event: health' && break
  sleep 0.1
done
sleep 1

# ---- 1. the HTTP rules ------------------------------------------------------------
curl -s -D "$dir/head" -o "$dir/page.html" --max-time 5 "http://127.0.0.1:$port/"
grep -qi '^content-type: text/html' "$dir/head" || fail "/ is no HTML: $(cat "$dir/head")"
for id in state tfom ffom satellites utc offset charts; do
  grep -q "id=\"$id\"" "$dir/page.html" || fail "the page has no element $id"
done
# Nothing fetched from anywhere else.
grep -Eq '(src|href)="(https?:)?//' "$dir/page.html" && fail "the page refers to another site"
grep -Eq 'https?://' "$dir/page.html" && fail "the page names an address: $(grep -Eo 'https?://[^" ]*' "$dir/page.html" | head -3)"
[[ $(code -I /) == 200 ]] || fail "HEAD /"
[[ -z $(curl -s -I --max-time 5 "http://127.0.0.1:$port/" | sed -n '/^\r$/,$p' | tail -n +2) ]] || fail "HEAD sent a body"
for method in POST PUT DELETE OPTIONS PATCH TRACE; do
  [[ $(code -X "$method" /) == 405 ]] || fail "$method / is not 405"
done
curl -s -D - -o /dev/null -X POST --max-time 5 "http://127.0.0.1:$port/" | grep -qi '^allow: GET, HEAD' ||
  fail "405 without Allow"
[[ $(code -H "Host: evil.example:$port" /) == 421 ]] || fail "a foreign Host is not 421"
[[ $(code -H "Host: evil.example:$port" /events) == 421 ]] || fail "a foreign Host reads the events"
[[ $(code -H "Host: localhost:1" /) == 421 ]] || fail "a wrong port in Host is not 421"
[[ $(code -H "Host:" /) == 421 ]] || fail "no Host is not 421"
for host in "localhost:$port" "127.0.0.1:$port" "[::1]:$port" "LOCALHOST:$port"; do
  [[ $(code -H "Host: $host" /) == 200 ]] || fail "Host $host is refused"
done
for path in /index.html /etc/passwd /../../etc/passwd /%2e%2e/etc/passwd /events/x /favicon.ico "/history?span=1y"; do
  [[ $(code --path-as-is "$path") == 404 ]] || fail "$path is not 404"
done
json=$(curl -s --max-time 5 "http://127.0.0.1:$port/live")
[[ $json == '{"span_s":3600,'* ]] || fail "/live: ${json:0:200}"
# A page request reaches the keeper once; the next minute's are answered
# from what web holds.
first=$(curl -s --max-time 5 "http://127.0.0.1:$port/page")
second=$(curl -s --max-time 5 "http://127.0.0.1:$port/page")
[[ $first == *'"asked":true'* ]] || fail "the first page request was not passed on: ${first:0:200}"
[[ $second == *'"asked":false'* && $second =~ \"next_ask_s\":(5[0-9]|60) ]] ||
  fail "a second page request within the minute was passed on: ${second:0:200}"
sleep 1
page=$(curl -s --max-time 5 "http://127.0.0.1:$port/page")
[[ $page == *'Receiver Status'* ]] || fail "/page has no status page: ${page:0:300}"
[[ $page == *'(hidden)'* && $page != *'37:22:30'* ]] || fail "/page shows the position"
history=$(curl -s --max-time 5 "http://127.0.0.1:$port/history?span=24h")
[[ $history == '{"span":"24h",'* && $history != *'"samples":0,'* ]] || fail "/history: ${history:0:300}"

# At most 16 event streams; the 17th is refused, the others stay.
streams=()
for i in $(seq 16); do
  curl -sN --max-time 30 "http://127.0.0.1:$port/events" >"$dir/events-$i" 2>/dev/null &
  streams+=($!)
done
for _ in $(seq 50); do
  n=0
  for i in $(seq 16); do grep -q '^event: link' "$dir/events-$i" && n=$((n + 1)); done
  ((n == 16)) && break
  sleep 0.1
done
((n == 16)) || fail "only $n of 16 event streams were greeted"
[[ $(code /events) == 503 ]] || fail "a 17th event stream was not refused"
[[ $(code /) == 200 ]] || fail "a page was refused beside 16 event streams"
sleep 2
for i in $(seq 16); do
  grep -q '^event: time' "$dir/events-$i" || fail "event stream $i got no time"
done
kill "${streams[@]}" 2>/dev/null
wait "${streams[@]}" 2>/dev/null
for _ in $(seq 30); do [[ $(code -m 1 /events) == 200 ]] && break; sleep 0.1; done

# --allow-host, and an address off the loopback said at start.
port2=$(free_port)
start_web "$port2" --allow-host quastro.example
saved=$port
port=$port2
[[ $(code -H "Host: quastro.example:$port2" /) == 200 ]] || fail "--allow-host's name is refused"
[[ $(code -H "Host: other.example:$port2" /) == 421 ]] || fail "another name is taken with --allow-host"
port=$saved
port3=$(free_port)
"$Q" web "$sock" --listen "0.0.0.0:$port3" >"$dir/any.out" 2>"$dir/any.err" &
any=$!
for _ in $(seq 50); do grep -q serving "$dir/any.out" && break; sleep 0.1; done
kill "$any"
wait "$any" 2>/dev/null
grep -q "listening at 0.0.0.0, not the loopback" "$dir/any.err" || fail "off the loopback, web said: $(cat "$dir/any.err")"
"$Q" status --listen 127.0.0.1:1 >/dev/null 2>"$dir/err"
[[ $? -eq 64 ]] || fail "--listen taken by status"

# ---- 2. the page in chromium --------------------------------------------------------
chromium=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $chromium ]]; then
  fail "chromium is not installed (make test-deps installs Debian's)"
elif ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  fail "node and npm are not installed (the machine's own are used, never apt's npm)"
else
  if [[ ! -d $browser_dir/node_modules/playwright-core ]]; then
    (cd "$browser_dir" && timeout 120 npm ci --no-audit --no-fund) || fail "npm ci in $browser_dir"
  fi
  CHROMIUM=$chromium timeout 120 node "$browser_dir/web_page.mjs" "http://127.0.0.1:$port/" \
    "$sim_pid" "$keeper_pid" "$build/web-screenshot.png" | tee "$dir/browser.out"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the page in chromium"
fi

# ---- 3. the keeper again --------------------------------------------------------
# (The browser's test ended it; one that failed first may not have.)
kill "$keeper_pid" 2>/dev/null
wait "$keeper_pid" 2>/dev/null
for _ in $(seq 50); do [[ -S $sock ]] || break; sleep 0.1; done
curl -sN --max-time 2 "http://127.0.0.1:$port/events" | grep -q '"up":false' || fail "no link down after the keeper ended"
start_keeper
up=""
for _ in $(seq 40); do
  up=$(curl -sN --max-time 1 "http://127.0.0.1:$port/events" | grep -m 1 '"class":"LINK"')
  [[ $up == *'"up":true'* ]] && break
  sleep 0.1
done
[[ $up == *'"up":true'* ]] || fail "the keeper started again was not reached within 4 s: $up"
stop_mine

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "web: all as expected"
