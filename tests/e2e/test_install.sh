#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# quastro as `cmake --install` puts it in a usr tree (a temporary prefix),
# in tmux against the installed quastro-sim (a dry run, HOME in the test's
# own directory): a quastro.ini holding "4 " beside the installed program is
# neither read nor written. F9 asks for the UTC offset with [0] as the
# default; 3, Enter, Esc, Esc then leave " 3 " and CR LF in
# $XDG_CONFIG_HOME/quastro.ini (its folder made by quastro, private), the
# file beside the program as it was, and nothing in the usr tree newer than
# the start of the run. As a check of the test itself, a copy of the
# program outside any usr tree does read the file beside it ([4]). The
# installed manual pages, as man shows them, hold every option of each
# program's --help, and quastro(1) a REFERENCE CLOCK section with the
# chrony.conf line for the socket that refclock and its unit use by default.
#
# Usage: test_install.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_install.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim

# Seconds the discovery may take to find the receiver on COM1.
FIND_LIMIT=40
# Seconds the clock display may take to show the clocks.
CLOCK_LIMIT=15
PROMPT="Enter the offset between UTC and local time"

# The system's settings file is read when the user has none: with one, the
# default at the prompt is not the program's own.
[[ -e /etc/quastro.ini ]] && e2e_skip "/etc/quastro.ini exists: the default offset would be its own"

USR="$E2E_DIR/usr"
timeout 120 cmake --install "$BUILD" --prefix "$USR" >"$E2E_DIR/install.log" 2>&1 ||
  { cat "$E2E_DIR/install.log" >&2; e2e_fail "cmake --install failed"; }
[[ -x $USR/bin/quastro && -x $USR/bin/quastro-sim ]] ||
  e2e_fail "the install put no quastro or quastro-sim in $USR/bin: $(find "$USR" -type f)"
echo "ok: cmake --install to $USR: $(find "$USR" -type f | wc -l) files"

# ---- the installed manual pages -----------------------------------------------------
# Each page as man shows it (plain ASCII, lines unbroken); its section NAME.
page() { LC_ALL=C MANWIDTH=200 man -l "$USR/share/man/man1/$1.1" 2>&1 | col -bx; }
section() { awk -v s="$1" '/^[A-Z]/ { on = ($0 == s) } on'; }
# The options of a program's --help.
options() { "$USR/bin/$1" --help | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+'; }
if command -v man >/dev/null && command -v col >/dev/null; then
  for program in quastro quastro-sim; do
    documented=$(page "$program" | section OPTIONS)
    for option in $(options "$program"); do
      grep -qE -- "(^|[^a-z-])$option([^a-z0-9-]|$)" <<<"$documented" ||
        e2e_fail "$program(1) has no $option of $program --help in its OPTIONS"
    done
  done
  reference=$(page quastro | section "REFERENCE CLOCK")
  [[ -n $reference ]] || e2e_fail "quastro(1) shows no REFERENCE CLOCK section"
  # The chrony.conf line names the socket that refclock sends to by default.
  socket=$("$USR/bin/quastro" --help | grep -oE 'default /run/[^)]*' | head -n 1 | cut -d' ' -f2)
  grep -qE "^ +refclock SOCK $socket refid QUA .*precision" <<<"$reference" ||
    e2e_fail "quastro(1)'s REFERENCE CLOCK has no chrony.conf line for $socket with its precision"
  grep -q "QUASTRO_CHRONY_SOCK=$socket" "$USR/lib/systemd/system/quastro-refclock@.service" ||
    e2e_fail "the refclock unit's default socket is not $socket"
  echo "ok: the manual pages hold every option of --help; REFERENCE CLOCK with the line for $socket"
else
  echo "man or col is not installed: the manual pages are not checked"
fi

# The receiver is the installed simulator.
E2E_BUILD=$USR/bin
GPS="$E2E_DIR/gps"
e2e_start_sim gps --log "$E2E_DIR/sim.log"

printf '4 ' >"$USR/bin/quastro.ini"
cp "$USR/bin/quastro.ini" "$E2E_DIR/beside.orig"
mkdir -p "$E2E_DIR/home"
CONFIG="$E2E_DIR/home/.config"
# Every file and folder of the tree is older than the stamp.
sleep 0.05
touch "$E2E_DIR/stamp"
sleep 0.05

environment() {
  echo "HOME=$E2E_DIR/home XDG_CONFIG_HOME=$CONFIG QUASTRO_DRY_RUN=1 QUASTRO_COM1=$GPS QUASTRO_COM2=$E2E_DIR/none"
}

# to_prompt PROGRAM: PROGRAM in tmux up to the prompt of F9; prints the
# default it offers ("[0]").
to_prompt() {
  e2e_run "$(environment) $1 --no-rtc -d $GPS"
  e2e_wait_for "Flow Control = None" "$FIND_LIMIT"
  e2e_press_until F9 "$PROMPT"
  e2e_screen | grep -F "$PROMPT" | sed -n 's/.*local time \(\[[^]]*\]\).*/\1/p'
}

# Types the offset (or nothing), Enter; the clock display; Esc, Esc.
answer_and_leave() {
  [[ -n $1 ]] && e2e_keys -l "$1"
  e2e_keys Enter
  e2e_wait_for "U T C   T i m e" "$CLOCK_LIMIT"
  e2e_keys Escape
  e2e_wait_for "Press F8" 10
  e2e_keys Escape
  status=$(e2e_wait_exit 20)
  [[ $status == 0 ]] || e2e_fail "quastro ended with status $status after Esc, Esc"
  e2e_terminal_restored
}

# ---- the installed program ----------------------------------------------------------
e2e_start 80 25
default=$(to_prompt "$USR/bin/quastro")
[[ $default == "[0]" ]] ||
  e2e_fail "the installed quastro offers $default, not [0]: it read the file beside it"
answer_and_leave 3
printf ' 3 \r\n' >"$E2E_DIR/expected.ini"
[[ -f $CONFIG/quastro.ini ]] || e2e_fail "no $CONFIG/quastro.ini: $(ls -la "$E2E_DIR/home" "$CONFIG" 2>&1)"
cmp -s "$CONFIG/quastro.ini" "$E2E_DIR/expected.ini" ||
  e2e_fail "$CONFIG/quastro.ini holds $(od -An -c "$CONFIG/quastro.ini"), not \" 3 \\r\\n\""
mode=$(stat -c %a "$CONFIG")
[[ $mode == 700 ]] || e2e_fail "quastro made $CONFIG with mode $mode, not 700"
cmp -s "$USR/bin/quastro.ini" "$E2E_DIR/beside.orig" ||
  e2e_fail "the file beside the installed program changed: $(od -An -c "$USR/bin/quastro.ini")"
newer=$(find "$USR" -newer "$E2E_DIR/stamp")
[[ -z $newer ]] || e2e_fail "the run changed the usr tree: $newer"
echo "ok: installed: default [0]; 3 went to \$XDG_CONFIG_HOME/quastro.ini; the usr tree untouched"

# ---- a copy outside any usr tree ------------------------------------------------------
mkdir -p "$E2E_DIR/portable"
cp "$USR/bin/quastro" "$E2E_DIR/portable/quastro"
printf '4 ' >"$E2E_DIR/portable/quastro.ini"
cp "$CONFIG/quastro.ini" "$E2E_DIR/config.before"
default=$(to_prompt "$E2E_DIR/portable/quastro")
[[ $default == "[4]" ]] || e2e_fail "a copy outside a usr tree offers $default, not [4] from the file beside it"
answer_and_leave ""
cmp -s "$CONFIG/quastro.ini" "$E2E_DIR/config.before" ||
  e2e_fail "the portable copy wrote the user's file: $(od -An -c "$CONFIG/quastro.ini")"
echo "ok: a copy outside a usr tree reads the file beside it: default [4]"

echo "PASS"
