#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The systemd units as the package installs them: `cmake --install` into a
# temporary tree, the units' paths pointed into that tree, then
# `systemd-analyze verify` must have nothing to say of the services and the
# timer (for the instance ttyUSB0), and `systemd-analyze security` must rate
# each service's exposure at most 2.0; the sysusers.d file must make the
# refclock unit's user and groups. Needs no running systemd.
set -u
build=${1:?usage: test_units.sh <builddir>}
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/quastro-units.XXXXXX")
trap 'rm -rf "$tree"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

DESTDIR=$tree timeout 60 cmake --install "$build" --prefix /usr >"$tree.log" 2>&1 ||
  { cat "$tree.log"; rm -f "$tree.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$tree.log"
service=$(find "$tree" -name 'quastro-autoset@.service' -path '*/systemd/system/*')
timer=$(find "$tree" -name 'quastro-autoset@.timer' -path '*/systemd/system/*')
refclock=$(find "$tree" -name 'quastro-refclock@.service' -path '*/systemd/system/*')
[ -n "$service" ] && [ -n "$timer" ] && [ -n "$refclock" ] || { echo "FAIL: the units are not installed"; exit 1; }
[ "$(dirname "$service")" = "$tree/usr/lib/systemd/system" ] ||
  fail "the units went to ${service#"$tree"}, not /usr/lib/systemd/system"

# The programs and the manual pages of the tree, not of the machine.
sed -i "s|/usr/bin/|$tree/usr/bin/|g" "$service" "$refclock"
grep -q "^ExecStart=$tree/usr/bin/quastro .*refclock 1 " "$refclock" || fail "the refclock unit does not run quastro refclock"
grep -q "CAP_SYS_TIME" "$refclock" && fail "the refclock unit may set the clock"
grep -q "^Conflicts=quastro-autoset@%i.service quastro-autoset@%i.timer$" "$refclock" ||
  fail "the refclock unit does not conflict with the autoset units of its device"
# chronyd makes its socket anew at each start: the feeder starts after it and
# is stopped and restarted with it.
for dependency in After BindsTo PartOf; do
  grep -q "^$dependency=chrony.service$" "$refclock" || fail "the refclock unit has no $dependency=chrony.service"
done
# The SHM unit's segment is the machine's and outlives a stop: a private
# IPC namespace would hide it from the time daemon, and its removal at each
# stop would leave the daemon on a deleted segment.
grep -q '^ExecStart=.* \$QUASTRO_SHM refclock ' "$refclock" || fail "the refclock unit does not take QUASTRO_SHM"
for ipc in PrivateIPC RemoveIPC; do
  [ "$(sed -n "s/^$ipc=//p" "$refclock" | tail -n 1)" = no ] || fail "the refclock unit has no $ipc=no"
done
grep -q "^ExecStart=$tree/usr/bin/quastro " "$service" || fail "ExecStart does not run /usr/bin/quastro"

# The keeper's user and groups come from the package's sysusers.d file, and
# its directories are the group quastro's: a dynamic user's state directory
# (below /var/lib/private) would be out of the group's reach.
sysusers=$tree/usr/lib/sysusers.d/quastro.conf
if [ ! -f "$sysusers" ]; then
  fail "no /usr/lib/sysusers.d/quastro.conf"
else
  setting() { sed -n "s/^$1=//p" "$refclock" | tail -n 1; }
  grep -q "^DynamicUser=yes" "$refclock" && fail "the refclock unit runs as a dynamic user"
  [ "$(setting Group)" = quastro ] || fail "the refclock unit's group is '$(setting Group)', not quastro"
  for directory in RuntimeDirectory StateDirectory; do
    [ "$(setting $directory)" = quastro ] || fail "the refclock unit has no $directory=quastro"
    [ "$(setting ${directory}Mode)" = 0750 ] || fail "the refclock unit's $directory is not 0750"
  done
  # What systemd-sysusers makes of the file in an empty tree: the unit's
  # user, its group and the groups it is given.
  if command -v systemd-sysusers >/dev/null; then
    mkdir -p "$tree/etc"
    made=$(timeout 60 systemd-sysusers --root="$tree" "$sysusers" 2>&1) || fail "systemd-sysusers: $made"
    user=$(setting User)
    grep -q "^$user:" "$tree/etc/passwd" 2>/dev/null || fail "systemd-sysusers makes no user $user"
    for group in quastro $(setting SupplementaryGroups); do
      [ "$group" = dialout ] && continue
      grep -q "^$group:" "$tree/etc/group" 2>/dev/null || fail "systemd-sysusers makes no group $group"
    done
  fi
fi
dir=$(dirname "$service")
man=yes
command -v man >/dev/null || man=no

out=$(MANPATH=$tree/usr/share/man timeout 60 systemd-analyze verify --man=$man \
  "$dir/quastro-autoset@ttyUSB0.service" "$dir/quastro-autoset@ttyUSB0.timer" \
  "$dir/quastro-refclock@ttyUSB0.service" 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $status): $out"

exposures=""
for unit in quastro-autoset@ttyUSB0.service quastro-refclock@ttyUSB0.service; do
  report=$(timeout 60 systemd-analyze security --offline=true "$dir/$unit" 2>&1)
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security gave no exposure for $unit: $report"
  elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    grep '✗' <<<"$report"
    fail "$unit: exposure $exposure, more than 2.0"
  fi
  exposures="$exposures $unit $exposure"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: systemd-analyze verify is clean, exposure:$exposures"
