#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Finding the receiver in a real terminal: quastro-sim at 4800 baud on COM2,
# COM1 naming a device that does not exist. The user sees the attempt lines,
# then the main screen with the receiver's identification and "Baud Rate    =
# 4800"; Esc ends quastro with status 0 and the terminal as it was.
#
# Usage: test_discovery.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_discovery.sh BUILD_DIRECTORY}" && pwd)
[[ -x $BUILD/quastro && -x $BUILD/quastro-sim ]] || e2e_fail "quastro or quastro-sim is not built"

E2E_BUILD=$BUILD
e2e_start_sim gps --baud 4800

e2e_start 80 25
e2e_run "QUASTRO_COM1=$E2E_DIR/missing QUASTRO_COM2=$E2E_DIR/gps $BUILD/quastro"
e2e_wait_for "Attempting to communicate on port 1 at 9600 BPS"
e2e_wait_for "Attempting to communicate on port 2 at 9600 BPS" 60
e2e_wait_for "Baud Rate    = 4800" 60
e2e_expect_row 12 "Comm Port    = 2                                  │   Unattended: autoset"
row8=$(e2e_row 8)
[[ $row8 == HEWLETT-PACKARD* ]] || e2e_fail "row 8 does not hold the identification: $row8"
[[ $(e2e_row 18) == *"┴"* ]] || e2e_fail "the frame's corner is not drawn"

e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "quastro ended with status $status"
e2e_terminal_restored
e2e_shell_usable
echo "PASS"
