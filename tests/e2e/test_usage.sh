#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The usage pages in a real terminal: "?", "-h" and "--help" show page 1
# exactly with its headings in bright white on black, a key shows page 2, a
# key ends the program with status 0 and the terminal as it was; Ctrl-C ends
# it the same way with status 130. Without a terminal the pages come out as
# plain text at once.
#
# Usage: test_usage.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=${1:?usage: test_usage.sh BUILD_DIRECTORY}
QUASTRO=$(cd "$BUILD" && pwd)/quastro
# No mode here opens a port; both are named all the same, as paths that do
# not exist.
PORTS="QUASTRO_COM1=$E2E_DIR/none1 QUASTRO_COM2=$E2E_DIR/none2"
[[ -x $QUASTRO ]] || e2e_fail "no program at $QUASTRO"

PAGE1=(
  "Command Line Usage (Page 1 of 2):"
  ""
  "  To Force operation on a specified COM port:"
  "      QUASTRO port{n 1|2}"
  ""
  "      Example of forcing to port 2:"
  "      QUASTRO port2"
  ""
  "  To set the clock via the command line and exit:"
  "      QUASTRO autoset {port 1|2} {Baud Rate (Usually = 9600)}"
  ""
  "      Where Baud Rate Can Be:  19200"
  "                                9600"
  "                                4800"
  "                                2400"
  "                                1200"
  ""
  "      Example of operation on port 1 and 9600 baud:"
  "      QUASTRO autoset 1 9600"
  ""
  "  NOTE:"
  "      The GPS must be pre-configured to the specified baud rate."
  "      The default rate is 9600."
  ""
  "Press a Key to Continue"
)
PAGE2_SAMPLE=(
  [1]="Command Line Usage (Page 2 of 2):"
  [3]=" Setting the GPS to the Factory default values:"
  [5]="   This utility allows the GPS to be returned to the"
  [16]="      QUASTRO gps2defaults {port 1|2}"
  [19]="      QUASTRO gps2defaults 1"
  [25]="Press a Key to Continue"
)

e2e_start 80 25

for arg in "'?'" -h --help; do
  e2e_run "$PORTS $QUASTRO $arg"
  e2e_wait_for "Page 1 of 2"
  e2e_wait_for "Press a Key to Continue"
  for i in "${!PAGE1[@]}"; do e2e_expect_row $((i + 1)) "${PAGE1[i]}"; done
  # Headings 15 on 0 (bright white on black), the other rows 7 on 0.
  for cell in "3 3" "9 3"; do
    [[ $(e2e_colour_at $cell) == "97 40" ]] ||
      e2e_fail "quastro $arg: heading at $cell is $(e2e_colour_at $cell), not bright white on black"
  done
  for cell in "1 1" "4 7" "21 3"; do
    [[ $(e2e_colour_at $cell) == "37 40" ]] ||
      e2e_fail "quastro $arg: text at $cell is $(e2e_colour_at $cell), not grey on black"
  done

  e2e_keys Space
  e2e_wait_for "Page 2 of 2"
  e2e_wait_for "Press a Key to Continue"
  for i in "${!PAGE2_SAMPLE[@]}"; do e2e_expect_row "$i" "${PAGE2_SAMPLE[i]}"; done
  [[ $(e2e_colour_at 3 2) == "97 40" ]] || e2e_fail "quastro $arg: page 2 heading colours"

  e2e_keys Enter
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "quastro $arg ended with status $status"
  e2e_terminal_restored
  e2e_shell_usable
  echo "ok: quastro $arg"
done

# Ctrl-C while a page waits for its key: the orderly exit, status 128 + 2,
# the terminal as it was.
e2e_run "$PORTS $QUASTRO '?'"
e2e_wait_for "Press a Key to Continue"
e2e_keys C-c
status=$(e2e_wait_exit)
[[ $status == 130 ]] || e2e_fail "Ctrl-C ended quastro with status $status"
e2e_terminal_restored
e2e_shell_usable
echo "ok: Ctrl-C"

# No terminal: both pages as plain lines, at once, and no key awaited.
out="$E2E_DIR/out.txt"
timeout 5 env LC_ALL="$E2E_LOCALE" $PORTS "$QUASTRO" '?' </dev/null >"$out"
status=$?
[[ $status == 0 ]] || e2e_fail "quastro ? without a terminal ended with status $status"
for line in "${PAGE1[@]}" "${PAGE2_SAMPLE[@]}"; do
  [[ -z $line || $line == "Press a Key to Continue" ]] && continue
  grep -qxF -- "$line" "$out" || e2e_fail "out.txt lacks \"$line\": $(cat "$out")"
done
[[ $(grep -c '^Press a Key to Continue$' "$out") == 0 ]] || e2e_fail "out.txt: a key awaited"
grep -qxF "Command Line Usage (Page 2 of 2):" "$out" || e2e_fail "out.txt: no second page"
[[ $(head -n 1 "$out") == "Command Line Usage (Page 1 of 2):" ]] || e2e_fail "out.txt: page 1 not first"
if grep -q $'\e' "$out"; then e2e_fail "out.txt holds escape sequences"; fi
echo "ok: quastro ? < /dev/null > out.txt"
echo "PASS"
