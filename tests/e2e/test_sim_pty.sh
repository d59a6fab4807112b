#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# quastro-sim on a real pseudo-terminal, talked to through its --link path:
# the identification exchange at the right rate; garbage and a framing error
# at a wrong rate; time codes that name the current second; the device opened
# again after a close; the --log lines; no CPU spent while idle; SIGTERM ends
# it with status 0 and removes the link. Takes about 10 seconds.
set -u
build=${1:?usage: test_sim_pty.sh BUILD_DIR}
sim="$build/quastro-sim"
[ -x "$sim" ] || { echo "FAIL: $sim not built"; exit 1; }

dir=$(mktemp -d)
pid=
cleanup() {
  exec 3<&- 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }

"$sim" --link "$dir/gps" --log "$dir/log" >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 50); do [ -s "$dir/out" ] && break; sleep 0.1; done
dev=$(head -n 1 "$dir/out")
case "$dev" in /dev/pts/*) pass "device $dev" ;; *) fail "first line '$dev'"; exit 1 ;; esac
[ "$(readlink "$dir/gps")" = "$dev" ] && pass "link" || fail "link does not point to $dev"

# Opens the link at a setting; closes what was open before.
port() {
  exec 3<&- 2>/dev/null
  exec 3<>"$dir/gps"
  stty -F "$dir/gps" "$1" raw -echo cs8 -parenb "$2"
}
send() { printf '%s\r\n' "$@" >&3; }
# Everything that arrives within $1 seconds.
collect() { timeout "$1" cat <&3 >"$2"; }

port 9600 -cstopb
send ':ptim:tcod:cont 0' '*cls' '*idn?'
collect 1 "$dir/right"
printf ':ptim:tcod:cont 0\r\nscpi > *cls\r\nscpi > *idn?\r\nHEWLETT-PACKARD,Z3816A,3718A01234,3805-A\r\nscpi > ' \
  >"$dir/expected"
cmp -s "$dir/right" "$dir/expected" && pass "identification at 9600 8N1" ||
  fail "identification: $(od -c "$dir/right" | head -5)"

# 19200 baud: not understood, and the reply (the error prompt) is garbage.
stty -F "$dir/gps" 19200
send '*idn?'
collect 1 "$dir/wrong"
bytes=$(od -An -tu1 -v "$dir/wrong" | tr -s ' \n' '\n' | grep -c .)
low=$(od -An -tu1 -v "$dir/wrong" | tr -s ' \n' '\n' | grep . | awk '$1 < 128' | wc -l)
[ "$bytes" -gt 0 ] && [ "$low" -eq 0 ] && pass "19200 baud: $bytes bytes of garbage" ||
  fail "19200 baud: $bytes bytes, $low below 128"
# Two stop bits at 9600: also a wrong frame.
stty -F "$dir/gps" 9600 cstopb
send '*idn?'
collect 1 "$dir/wrong2"
grep -q HEWLETT "$dir/wrong2" && fail "answered at 9600 8N2" || pass "9600 8N2 not understood"

stty -F "$dir/gps" 9600 -cstopb
send '' '*idn?'
collect 1 "$dir/after"
printf '\r\nE-362> *idn?\r\nHEWLETT-PACKARD,Z3816A,3718A01234,3805-A\r\nE-362> ' >"$dir/expected"
cmp -s "$dir/after" "$dir/expected" && pass "framing error in the prompt" ||
  fail "after the wrong rate: $(od -c "$dir/after" | head -5)"

# Time codes: 17 bytes of digit values, then CR LF, naming GPS time (UTC + 18 s).
send '*cls' ':ptim:tcod:cont 1'
collect 3.3 "$dir/codes"
now=$(date -u +%s)
send ':ptim:tcod:cont 0'
read -r count newest < <(od -An -tu1 -v "$dir/codes" | tr -s ' \n' '\n' | grep . | awk '
  { b[n++] = $1 }
  END {
    c = 0
    for (i = 0; i + 18 < n; i++) {
      ok = (b[i + 17] == 13 && b[i + 18] == 10 && (i == 0 || b[i - 1] == 10 || b[i - 1] == 32))
      for (k = 0; k < 17 && ok; k++) if (b[i + k] > 9) ok = 0
      if (ok) { c++; last = (b[i+5]*10 + b[i+6]) * 3600 + (b[i+7]*10 + b[i+8]) * 60 + b[i+9]*10 + b[i+10] }
    }
    print c, last
  }')
expected=$(( (now + 18) % 86400 ))
drift=$(( (expected - newest + 86400) % 86400 ))
[ "$count" -ge 2 ] && [ "$drift" -le 2 ] && pass "$count time codes, the newest $drift s before now" ||
  fail "time codes: $count, newest $newest, expected about $expected"

# Closed and opened again: works as a fresh port.
collect 0.3 /dev/null
port 9600 -cstopb
send '*idn?'
collect 1 "$dir/again"
grep -q $'^\*idn?\r$' "$dir/again" && grep -q HEWLETT "$dir/again" && pass "opened again" ||
  fail "after reopening: $(od -c "$dir/again" | head -3)"
exec 3<&-

# The log: each line on the wire with the monotonic time of its first byte
# and its direction, '>' from the computer, '<' to it; the lines sent at a
# wrong rate or frame marked; times that never go back.
log_line() { grep -qxF -- "$1" <(cut -d' ' -f2- "$dir/log"); }
grep -qP '^\d+\.\d{6} > :ptim:tcod:cont 0\\r\\n$' "$dir/log" && pass "log timestamps" ||
  fail "log: $(head -3 "$dir/log")"
log_line '< HEWLETT-PACKARD,Z3816A,3718A01234,3805-A\r\n' && log_line '< scpi > *idn?\r\n' &&
  pass "what the receiver sent logged" || fail "no reply in the log"
[ "$(grep -c '^[0-9.]* > <garbled> \*idn?\\r\\n$' "$dir/log")" -eq 2 ] && pass "garbled lines logged" ||
  fail "not two garbled *idn? in the log"
[ "$(grep -c '^[0-9.]* > \*idn?\\r\\n$' "$dir/log")" -eq 3 ] && pass "readable lines logged" ||
  fail "not three readable *idn? in the log"
LC_ALL=C sort -s -n -c -k1,1 "$dir/log" 2>/dev/null && pass "log in time order" || fail "log out of time order"

# Idle, it sleeps: well under a tenth of a second of CPU for the whole run.
read -r -a stat <"/proc/$pid/stat"
ticks=$(( stat[13] + stat[14] ))
[ "$ticks" -lt 10 ] && pass "CPU $ticks ticks" || fail "CPU $ticks ticks: spinning?"

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] && pass "SIGTERM: exit 0" || fail "SIGTERM: exit $rc"
[ ! -e "$dir/gps" ] && [ ! -L "$dir/gps" ] && pass "link removed" || fail "link left behind"

echo "$fails failed"
[ "$fails" -eq 0 ]
