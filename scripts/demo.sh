#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs quastro against the simulated receiver on a pseudo-terminal, with the
# clock setting as a dry run (the computer's clock is never changed).
set -u
build=${1:-build}
[ $# -gt 0 ] && shift  # the rest of the words are quastro's
if [ ! -x "$build/quastro-sim" ]; then
  exec "$build/quastro" '?'
fi
dir=$(mktemp -d)
"$build/quastro-sim" --link "$dir/gps" >"$dir/sim.out" 2>"$dir/sim.err" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do [ -e "$dir/gps" ] && break; sleep 0.1; done
XDG_CONFIG_HOME="$dir" QUASTRO_COM1="$dir/gps" QUASTRO_COM2="$dir/none" QUASTRO_DRY_RUN=1 "$build/quastro" "$@"
