#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's first command: scripts/demo.sh, given a build folder as
# `make demo` gives it its own, shows the main screen with the simulated
# receiver's identification on row 8, and Esc ends it with status 0, the
# simulator stopped and the terminal as it was.
#
# Usage: test_demo.sh BUILD_DIRECTORY
set -u
source "$(dirname "$0")/lib.sh"

BUILD=$(cd "${1:?usage: test_demo.sh BUILD_DIRECTORY}" && pwd)
E2E_BUILD=$BUILD
e2e_need_built quastro quastro-sim
DEMO=$(cd "$(dirname "$0")/../../scripts" && pwd)/demo.sh

e2e_start 80 25
# Its own folders under ours, so that its simulator can be told from others.
e2e_run "TMPDIR=$E2E_DIR bash $DEMO $BUILD"
e2e_wait_for "Your GPS Model & Serial numbers are:" 60
row8=$(e2e_row 8)
[[ $row8 == HEWLETT-PACKARD,Z3816A,* ]] || e2e_fail "row 8 does not hold the simulated receiver's identification: $row8"
e2e_expect_row 12 "Comm Port    = 1                                  │   Unattended: autoset"

e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "the demo ended with status $status"
e2e_terminal_restored
pgrep -f "quastro-sim --link $E2E_DIR/" >/dev/null && e2e_fail "the demo left its simulator running"
echo "PASS"
