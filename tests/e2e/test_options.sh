#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The command line of the real quastro against quastro-sim on a
# pseudo-terminal that would answer (a dry run, settings in a temporary
# directory):
#  - An unknown option (--port /dev/ttyUSB0) and an option without its value
#    (-d) end with status 64 and one line on standard error that names the
#    option and points to --help; nothing is opened and the receiver is sent
#    nothing at all.
#  - Words that name no mode (autost 1 9600, a typing error) are refused the
#    same way: status 64, one line naming the word and the forms, nothing
#    opened or sent.
#  - --log naming a FIFO that nobody reads is refused at once: status 73,
#    one line naming the log and why, the receiver sent nothing.
#  - --list prints its lines and ends with 0, opening no device.
#  - --log FILE -d DEVICE autoset 1 9600 sets the clock unattended (no
#    terminal, no key) and ends with 0; the wire log holds lines of the form
#    "<seconds> > ..." and "<seconds> < ...".
#  - --log /dev/full: the autoset goes on and measures the clock, one line
#    on standard error names the log and why it failed, and the run ends
#    with 74 in place of 0.
#  - The same options with port1 instead of autoset, in a terminal, show the
#    main screen and no autoset: the run above was unattended only because
#    of the word autoset.
# Where strace works, the refused runs and --list are traced as well: no
# serial device, pseudo-terminal or the receiver's link is ever opened.
#
# Usage: test_options.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_options.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

# Seconds the discovery may take to find the receiver on COM1.
FIND_LIMIT=40
# Seconds an autoset may take against a receiver that answers.
AUTOSET_LIMIT=60
# Seconds given to the line to show anything a run might have sent.
QUIET=0.5

e2e_copy_quastro "$BUILD"
GPS="$E2E_DIR/gps"
LOG="$E2E_DIR/sim.log"
export HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config"
ENVIRONMENT=(HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/config" QUASTRO_DRY_RUN=1
  QUASTRO_COM1="$GPS" QUASTRO_COM2="$E2E_DIR/none")

e2e_start_sim gps --log "$LOG"
DEVICE=$(head -n 1 "$E2E_DIR/gps.out")
[[ $DEVICE == /dev/pts/* ]] || e2e_fail "quastro-sim printed no device: $DEVICE"

# A tracer that works here (it may be missing, or ptrace refused).
TRACE=()
if command -v strace >/dev/null && timeout 10 strace -f -qq -o /dev/null true 2>/dev/null; then
  TRACE=(strace -f -qq -e trace=open,openat,openat2,creat -o "$E2E_DIR/trace")
else
  echo "note: strace does not work here; the runs are judged by the receiver's log alone"
fi

# run NAME ARGUMENT...: quastro with the test's environment, no terminal and
# no keyboard; its status, standard output and error in $E2E_DIR/NAME.*.
run() {
  local name=$1
  shift
  env "${ENVIRONMENT[@]}" timeout "$AUTOSET_LIMIT" "${TRACE[@]}" "$Q" "$@" \
    </dev/null >"$E2E_DIR/$name.stdout" 2>"$E2E_DIR/$name.stderr"
  echo "$?" >"$E2E_DIR/$name.status"
  [[ ${#TRACE[@]} -gt 0 ]] && mv "$E2E_DIR/trace" "$E2E_DIR/$name.trace"
}

# The devices a traced run opened: serial ports, terminals, the link.
devices_opened() {
  [[ -f $E2E_DIR/$1.trace ]] || return 0
  grep -E "open[a-z0-9]*\(.*\"(/dev/(tty|pts|serial|ptmx)[^\"]*|$GPS|$DEVICE)\"" "$E2E_DIR/$1.trace" |
    grep -v O_DIRECTORY
}

sent_lines() { e2e_sim_sent "$LOG"; }

# The receiver got nothing at all: not a byte in its log.
line_untouched() {
  sleep "$QUIET"
  [[ ! -s $LOG ]] || e2e_fail "$1: the receiver's log is not empty: $(head -c 300 "$LOG")"
  [[ -z $(sent_lines) ]] || e2e_fail "$1: lines were sent: $(sent_lines | tr '\n' '|')"
}

# refused NAME OPTION WORD...: status 64, one line on standard error naming
# OPTION and --help, nothing on standard output, nothing opened or sent.
refused() {
  local name=$1 option=$2 status err
  shift 2
  run "$name" "$@"
  status=$(cat "$E2E_DIR/$name.status")
  err=$(cat "$E2E_DIR/$name.stderr")
  [[ $status == 64 ]] || e2e_fail "quastro $*: status $status, expected 64 (stderr: $err)"
  [[ $(wc -l <"$E2E_DIR/$name.stderr") == 1 ]] ||
    e2e_fail "quastro $*: standard error is not one line: $err"
  [[ $err == *"$option"* ]] || e2e_fail "quastro $*: the message does not name $option: $err"
  [[ $err == *"--help"* ]] || e2e_fail "quastro $*: the message does not point to --help: $err"
  [[ ! -s $E2E_DIR/$name.stdout ]] ||
    e2e_fail "quastro $*: standard output is not empty: $(head -c 300 "$E2E_DIR/$name.stdout")"
  [[ -z $(devices_opened "$name") ]] ||
    e2e_fail "quastro $*: opened $(devices_opened "$name" | head -n 3)"
  line_untouched "quastro $*"
  echo "ok: quastro $*: status 64, \"$err\", nothing opened or sent"
}

# ---- refused command lines ------------------------------------------------------
refused port --port --no-rtc --port /dev/ttyUSB0
refused device -d --no-rtc -d
refused unknown "unknown command 'autost'; the forms are: " autost 1 9600

# ---- a log nobody reads --------------------------------------------------------------
mkfifo "$E2E_DIR/unread.fifo"
started=$(date +%s%N)
run fifo --no-rtc --log "$E2E_DIR/unread.fifo" -d "$GPS" autoset 1 9600
took=$(( ($(date +%s%N) - started) / 1000000 ))
status=$(cat "$E2E_DIR/fifo.status")
err=$(cat "$E2E_DIR/fifo.stderr")
[[ $status == 73 ]] || e2e_fail "--log FIFO: status $status, expected 73 (stderr: $err)"
[[ $err == "quastro: cannot write the log $E2E_DIR/unread.fifo: No such device or address" ]] ||
  e2e_fail "--log FIFO: standard error is not the one line expected: $err"
((took < 3000)) || e2e_fail "--log FIFO: refused only after $took ms"
line_untouched "quastro --log FIFO"
echo "ok: --log naming a FIFO nobody reads: status 73 after $took ms, \"$err\", nothing sent"

# ---- --list -----------------------------------------------------------------------
run list --list
status=$(cat "$E2E_DIR/list.status")
[[ $status == 0 ]] || e2e_fail "quastro --list: status $status ($(cat "$E2E_DIR/list.stderr"))"
[[ -s $E2E_DIR/list.stdout ]] || e2e_fail "quastro --list printed nothing"
grep -qvE '^(/dev/[^ ]+( -> /[^ ]+)?  \((you may open it|you may not open it: .*|the system console: quastro never opens it)\)|no serial devices found)$' \
  "$E2E_DIR/list.stdout" && e2e_fail "quastro --list printed an odd line: $(cat "$E2E_DIR/list.stdout")"
[[ -z $(devices_opened list) ]] || e2e_fail "quastro --list opened $(devices_opened list | head -n 3)"
line_untouched "quastro --list"
echo "ok: quastro --list: status 0, $(wc -l <"$E2E_DIR/list.stdout") lines, nothing opened or sent"

# ---- autoset with a wire log --------------------------------------------------------
TRACE=()
run autoset --no-rtc --log "$E2E_DIR/wire.log" -d "$GPS" autoset 1 9600
status=$(cat "$E2E_DIR/autoset.status")
[[ $status == 0 ]] ||
  e2e_fail "autoset: status $status: $(cat "$E2E_DIR/autoset.stdout" "$E2E_DIR/autoset.stderr")"
grep -qF "Dry run: computer's clock not changed" "$E2E_DIR/autoset.stdout" ||
  e2e_fail "autoset did not tell of a dry run: $(cat "$E2E_DIR/autoset.stdout")"
offset=$(sed -n "s/^Computer's clock was \([+-][0-9]*\.[0-9]\{6\}\) s off GPS time$/\1/p" \
  "$E2E_DIR/autoset.stdout")
[[ -n $offset ]] || e2e_fail "autoset measured no offset: $(cat "$E2E_DIR/autoset.stdout")"
[[ -s $E2E_DIR/wire.log ]] || e2e_fail "the wire log was not written"
odd=$(grep -cvE '^[0-9]+\.[0-9]{6} [<>] ' "$E2E_DIR/wire.log")
((odd == 0)) || e2e_fail "$odd lines of the wire log are not \"<seconds> > ...\" or \"<seconds> < ...\": $(
  grep -vE '^[0-9]+\.[0-9]{6} [<>] ' "$E2E_DIR/wire.log" | head -n 3)"
out=$(grep -cE '^[0-9]+\.[0-9]{6} > ' "$E2E_DIR/wire.log")
in=$(grep -cE '^[0-9]+\.[0-9]{6} < ' "$E2E_DIR/wire.log")
((out > 0 && in > 0)) || e2e_fail "the wire log has $out lines sent and $in received"
# The receiver's own log saw the same commands.
grep -qF '> :ptim:tcod:cont 1\r\n' "$E2E_DIR/wire.log" ||
  e2e_fail "the wire log shows no :ptim:tcod:cont 1 sent"
sent_lines | grep -qxF ":ptim:tcod:cont 1" || e2e_fail "the receiver got no :ptim:tcod:cont 1"
echo "ok: autoset 1 9600 unattended: status 0, offset $offset s; wire log: $out lines sent, $in received"

# ---- a log that fails while the mode goes on ------------------------------------------
run full --no-rtc --log /dev/full -d "$GPS" autoset 1 9600
status=$(cat "$E2E_DIR/full.status")
[[ $status == 74 ]] ||
  e2e_fail "--log /dev/full: status $status, expected 74: $(cat "$E2E_DIR/full.stdout" "$E2E_DIR/full.stderr")"
grep -qE "^Computer's clock was [+-][0-9]+\.[0-9]{6} s off GPS time$" "$E2E_DIR/full.stdout" ||
  e2e_fail "--log /dev/full: the autoset did not go on: $(cat "$E2E_DIR/full.stdout")"
want="quastro: cannot write the log /dev/full: No space left on device; the run goes on without it"
[[ $(cat "$E2E_DIR/full.stderr") == "$want" ]] ||
  e2e_fail "--log /dev/full: standard error is not the one line \"$want\": $(cat "$E2E_DIR/full.stderr")"
echo "ok: --log /dev/full: the autoset measured the clock, one line said why, status 74"

# ---- the same options without the word autoset --------------------------------------
before=$(sent_lines | wc -l)
e2e_start 80 25
e2e_run "HOME=$E2E_DIR XDG_CONFIG_HOME=$E2E_DIR/config QUASTRO_DRY_RUN=1 QUASTRO_COM1=$GPS QUASTRO_COM2=$E2E_DIR/none $Q --no-rtc --log $E2E_DIR/attended.log -d $GPS port1"
e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
e2e_wait_for "Press F10   Set the Computer's Clock to GPS Time"
sleep 2
e2e_screen | grep -qF "Setting Computer to GPS Time" && e2e_fail "port1 started an autoset"
[[ -e $E2E_DIR/exit ]] && e2e_fail "port1 ended by itself: $(cat "$E2E_DIR/exit")"
tail -n "+$((before + 1))" <(sent_lines) | grep -qxF ":ptim:tcod:cont 1" &&
  e2e_fail "port1 turned the time code on, as an autoset does"
e2e_keys Escape
status=$(e2e_wait_exit 20)
[[ $status == 0 ]] || e2e_fail "port1 ended with status $status after Esc"
e2e_terminal_restored
[[ -s $E2E_DIR/attended.log ]] || e2e_fail "port1 wrote no wire log"
echo "ok: the same options with port1 show the main screen, no autoset; Esc ends with 0"

echo "PASS"
