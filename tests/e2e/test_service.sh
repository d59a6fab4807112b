#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The service's command line as systemd forms it for the instance
# quastro-autoset@<the test's device>: ExecStart= of
# contrib/quastro-autoset@.service with /dev/%I the test's own
# pseudo-terminal (a quastro-sim --link in the test's directory, nothing under
# /dev), ${QUASTRO_RATE} the unit's own default, /usr/bin/quastro the built
# program; run as the service runs it: an unprivileged user (nobody, when the
# test runs as root), no terminal, a dry run. It must end with status 0 and
# report the dry run and the offset.
set -u
build=${1:?usage: test_service.sh <builddir>}
build=$(cd "$build" && pwd)
source "$(dirname "$0")/lib.sh"
E2E_BUILD=$build
e2e_need_built quastro quastro-sim
unit=$(cd "$(dirname "$0")/../.." && pwd)/contrib/quastro-autoset@.service
[[ -f $unit ]] || e2e_fail "no $unit"

# A directory the unprivileged user may use, with copies of the programs (the
# build directory may lie where that user cannot reach).
svc=$E2E_DIR/svc
mkdir -p "$svc/bin"
cp "$build/quastro" "$build/quastro-sim" "$svc/bin/"
if [[ $(id -u) -eq 0 ]]; then
  command -v setpriv >/dev/null || e2e_skip "setpriv is not installed"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 755 "$E2E_DIR" "$svc" "$svc/bin"
  chown 65534:65534 "$svc"
else
  as_user=()
fi

# The simulated receiver, as the same user, so that its pseudo-terminal is
# that user's to open, as the dialout group makes a real port.
"${as_user[@]}" "$svc/bin/quastro-sim" --link "$svc/gps" >"$svc/sim.out" 2>"$svc/sim.err" &
E2E_SIMS+=("$!")
for _ in $(seq 50); do [[ -L $svc/gps ]] && break; sleep 0.1; done
[[ -L $svc/gps ]] || { cat "$svc/sim.err" >&2; e2e_fail "quastro-sim made no device"; }

# ExecStart= and the rate's default, as the unit states them.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
rate=$(sed -n 's/^Environment=QUASTRO_RATE=//p' "$unit")
[[ $(grep -c '^ExecStart=' "$unit") -eq 1 && -n $rate ]] || e2e_fail "the unit has no single ExecStart= or no QUASTRO_RATE default"
[[ $exec_start == "/usr/bin/quastro "*"/dev/%I"*'${QUASTRO_RATE}'* ]] ||
  e2e_fail "ExecStart= does not run /usr/bin/quastro on /dev/%I at \${QUASTRO_RATE}: $exec_start"
line=${exec_start//\/dev\/%I/$svc/gps}
line=${line//'${QUASTRO_RATE}'/$rate}
line=${line/#\/usr\/bin\/quastro/$svc/bin/quastro}
[[ $line != *[%\$\"\'\\]* ]] || e2e_fail "ExecStart= holds what this test does not expand: $line"
read -r -a command <<<"$line"

# The service's environment: no terminal, no home of its own; the dry run and
# both ports named, neither of them the one the command line gives.
(cd / && timeout 60 env -i PATH=/usr/bin:/bin HOME="$svc/home" XDG_CONFIG_HOME="$svc/config" \
  QUASTRO_DRY_RUN=1 QUASTRO_COM1="$svc/none1" QUASTRO_COM2="$svc/none2" \
  "${as_user[@]}" "${command[@]}" </dev/null >"$svc/out" 2>"$svc/err")
status=$?

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[[ $status -eq 0 ]] || fail "${command[*]} ended with status $status"
grep -q "^Dry run" "$svc/out" || fail "no dry-run message"
grep -qE "^Computer's clock was [+-][0-9]+\.[0-9]{6} s off GPS time$" "$svc/out" || fail "no offset line"
if [[ $failures -ne 0 ]]; then
  echo "--- ${command[*]}"
  cat "$svc/out" "$svc/err"
  exit 1
fi
echo "PASS: the service's command line, as nobody, against quastro-sim: ${command[*]}"
