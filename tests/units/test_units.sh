#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The systemd units as the package installs them: `cmake --install` into a
# temporary tree, the units' paths pointed into that tree, then
# `systemd-analyze verify` must have nothing to say of the services and the
# timer (for the instance ttyUSB0), and `systemd-analyze security` must rate
# each service's exposure at most 2.0; the sysusers.d file must make the
# refclock unit's user and groups. The refclock unit outlives chrony (After=
# only), and the package's drop-in for chrony.service gives chrony's socket
# its group again at each start of chrony: systemd-analyze verify must find
# chrony.service (a stub, and this machine's own when it has one, each in a
# unit folder of the test's) clean with it, and its helper must do nothing,
# successfully, where chrony has no socket of quastro (fed by SHM only, or
# by nothing), and give the socket its group where it has one. Needs no
# running systemd.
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
web=$(find "$tree" -name 'quastro-web@.service' -path '*/systemd/system/*')
dropin=$(find "$tree" -path '*/systemd/system/chrony.service.d/quastro.conf')
helper=$tree/usr/libexec/quastro/chrony-socket
[ -n "$service" ] && [ -n "$timer" ] && [ -n "$refclock" ] && [ -n "$web" ] && [ -n "$dropin" ] ||
  { echo "FAIL: the units are not installed"; exit 1; }
[ -x "$helper" ] || { echo "FAIL: no /usr/libexec/quastro/chrony-socket"; exit 1; }
[ "$(dirname "$service")" = "$tree/usr/lib/systemd/system" ] ||
  fail "the units went to ${service#"$tree"}, not /usr/lib/systemd/system"

# The programs and the manual pages of the tree, not of the machine.
sed -i "s|/usr/bin/|$tree/usr/bin/|g; s|/usr/libexec/|$tree/usr/libexec/|g" "$service" "$refclock" "$web" "$dropin"
# The web unit: quastro web of the instance's device, its address from the
# settings file; the group quastro and no other; the network families and
# the loopback only.
grep -q "^ExecStart=$tree/usr/bin/quastro -d /dev/%I web --listen \${QUASTRO_WEB_LISTEN} " "$web" ||
  fail "the web unit does not run quastro web"
grep -q "^EnvironmentFile=-/etc/default/quastro$" "$web" || fail "the web unit does not read /etc/default/quastro"
grep -q "^SupplementaryGroups=quastro$" "$web" || fail "the web unit is not in the group quastro alone"
grep -q "^RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6$" "$web" || fail "the web unit's address families"
grep -q "^IPAddressAllow=localhost$" "$web" && grep -q "^IPAddressDeny=any$" "$web" ||
  fail "the web unit lets more than the loopback through"
grep -q "^ExecStart=.*quastro .*web" "$refclock" && fail "the keeper's unit serves the web page"
grep -q "^RestrictAddressFamilies=AF_UNIX$" "$refclock" || fail "the keeper's unit may open network sockets"
grep -q "^ExecStart=$tree/usr/bin/quastro .*refclock 1 " "$refclock" || fail "the refclock unit does not run quastro refclock"
grep -q "CAP_SYS_TIME" "$refclock" && fail "the refclock unit may set the clock"
grep -q "^Conflicts=quastro-autoset@%i.service quastro-autoset@%i.timer$" "$refclock" ||
  fail "the refclock unit does not conflict with the autoset units of its device"
# The keeper outlives chrony: it starts after chrony when both start, and
# nothing ties it to chrony besides (neither pulled in nor stopped with it).
grep -q "^After=chrony.service$" "$refclock" || fail "the refclock unit has no After=chrony.service"
for dependency in BindsTo PartOf Requires Requisite Wants Upholds; do
  grep -q "^$dependency=.*chrony" "$refclock" && fail "the refclock unit has $dependency= of chrony"
done
# The SHM unit's segment is the machine's and outlives a stop: a private
# IPC namespace would hide it from the time daemon, and its removal at each
# stop would leave the daemon on a deleted segment.
grep -q '^ExecStart=.* \$QUASTRO_SHM refclock ' "$refclock" || fail "the refclock unit does not take QUASTRO_SHM"
for ipc in PrivateIPC RemoveIPC; do
  [ "$(sed -n "s/^$ipc=//p" "$refclock" | tail -n 1)" = no ] || fail "the refclock unit has no $ipc=no"
done
# Its ExecStartPre= gives chrony's socket its group: the helper, as root
# ("+"), its failure ignored ("-"), so that the keeper starts without chrony.
pre=$(grep "^ExecStartPre=" "$refclock")
[ "$pre" = "ExecStartPre=-+$helper "'${QUASTRO_CHRONY_SOCK}' ] ||
  fail "the refclock unit's ExecStartPre= may fail it, or is not the helper on \${QUASTRO_CHRONY_SOCK}: $pre"
# The drop-in: the helper after every start of chrony, which it can never fail.
post=$(grep -v -e '^#' -e '^$' "$dropin")
[ "$post" = "[Service]"$'\n'"ExecStartPost=-+$helper" ] ||
  fail "the drop-in for chrony.service is not [Service] ExecStartPost=-+ the helper: $post"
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
  "$dir/quastro-refclock@ttyUSB0.service" "$dir/quastro-web@ttyUSB0.service" 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $status): $out"

# chrony.service with the drop-in, as systemd-analyze verify reads it from
# a unit folder of the test's (the machine's folders after it, for the
# targets chrony names): a stub in the form of Debian's (Type=forking:
# chronyd's first process ends once the socket is made), and a copy of this
# machine's own chrony.service when it has one. "-" keeps verify from
# looking at the helper: that it is there is checked above.
verify_chrony() {  # NAME FILE: verify FILE as chrony.service with the drop-in
  local units=$tree/verify-$1 out status
  mkdir -p "$units/chrony.service.d"
  cp "$2" "$units/chrony.service"
  cp "$dropin" "$units/chrony.service.d/quastro.conf"
  out=$(SYSTEMD_UNIT_PATH=$units: timeout 60 systemd-analyze verify --man=no "$units/chrony.service" 2>&1)
  status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] ||
    fail "systemd-analyze verify of the $1 chrony.service with the drop-in (status $status): $out"
  # The drop-in is read: a key it does not know is named.
  echo "Unknown=1" >>"$units/chrony.service.d/quastro.conf"
  out=$(SYSTEMD_UNIT_PATH=$units: timeout 60 systemd-analyze verify --man=no "$units/chrony.service" 2>&1)
  grep -q "chrony.service.d/quastro.conf:.*Unknown" <<<"$out" ||
    fail "systemd-analyze verify did not read the drop-in with the $1 chrony.service: $out"
}
printf '%s\n' "[Unit]" "Description=chrony, a stub" "After=network.target" "[Service]" "Type=forking" \
  "PIDFile=/run/chrony/chronyd.pid" "ExecStart=$(command -v sleep) 1" >"$tree/chrony.stub"
verify_chrony stub "$tree/chrony.stub"
machine=""
for file in /usr/lib/systemd/system/chrony.service /lib/systemd/system/chrony.service; do
  [ -f "$file" ] && { machine=$file; break; }
done
if [ -n "$machine" ]; then
  verify_chrony machine "$machine"
else
  echo "this machine has no chrony.service: only the stub is verified"
fi

# The helper, as the drop-in runs it after chrony's start, with the test's
# settings file and group: nothing but status 0 where chrony has no socket
# of quastro, whatever the settings; the socket given its group and g+w
# where it has one, at the path the settings name.
group=$(id -gn)
if [ "$(id -u)" -eq 0 ] && getent group nogroup >/dev/null; then group=nogroup; fi
run=$tree/run
mkdir -p "$run"
run_helper() {  # LINE...: the settings file; prints the status and the output
  local out
  printf '%s\n' "$@" >"$tree/defaults"
  out=$(timeout 10 "$helper" --defaults "$tree/defaults" --group "$group" 2>&1)
  echo "$? $out"
}
touch "$run/file"
ln -s "$run/file" "$run/link"
for settings in "" "QUASTRO_CHRONY_SOCK=$run/none" "QUASTRO_CHRONY_SOCK=" \
  "QUASTRO_CHRONY_SOCK=$run/file" "QUASTRO_CHRONY_SOCK=$run/link" "QUASTRO_CHRONY_SOCK=$run"; do
  before=$(ls -l "$run")
  result=$(run_helper "$settings")
  [ "$result" = "0 " ] || fail "the helper with '$settings', no socket: status and output '$result'"
  [ "$(ls -l "$run")" = "$before" ] || fail "the helper with '$settings', no socket, changed $run"
done
if command -v python3 >/dev/null; then
  socket() {  # PATH: a datagram socket there, 0755 as chronyd makes it
    rm -f "$1"
    python3 -c 'import os, socket, sys
os.umask(0o022)
socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(sys.argv[1])' "$1"
  }
  # A link to a socket is no socket of chrony's.
  socket "$run/q.sock"
  ln -s "$run/q.sock" "$run/q.link"
  result=$(run_helper "QUASTRO_CHRONY_SOCK=$run/q.link")
  [ "$result" = "0 " ] && [ "$(stat -c '%G %A' "$run/q.sock")" = "$(id -gn) srwxr-xr-x" ] ||
    fail "the helper on a link to a socket: '$result', $(stat -c '%G %A' "$run/q.sock")"
  for settings in "QUASTRO_CHRONY_SOCK=$run/q.sock" "  QUASTRO_CHRONY_SOCK = \"$run/q.sock\"  " \
    "QUASTRO_CHRONY_SOCK='$run/q.sock'" "QUASTRO_CHRONY_SOCK=$run/other.sock|QUASTRO_CHRONY_SOCK=$run/q.sock" \
    "QUASTRO_CHRONY_SOCK=$run/q.sock|#QUASTRO_CHRONY_SOCK=$run/other.sock|QUASTRO_RATE=19200"; do
    socket "$run/q.sock"
    socket "$run/other.sock"
    IFS='|' read -r -a lines <<<"$settings"
    result=$(run_helper "${lines[@]}")
    [ "$result" = "0 " ] || fail "the helper with '$settings': status and output '$result'"
    made=$(stat -c '%G %A' "$run/q.sock")
    [ "$made" = "$group srwxrwxr-x" ] || fail "the helper with '$settings' left the socket $made"
    [ "$(stat -c '%A' "$run/other.sock")" = srwxr-xr-x ] || fail "the helper with '$settings' changed another socket"
  done
  # The keeper's unit names the socket itself.
  socket "$run/other.sock"
  out=$(timeout 10 "$helper" --defaults "$tree/none" --group "$group" "$run/other.sock" 2>&1) ||
    fail "the helper on the path given: $out"
  [ "$(stat -c '%G %A' "$run/other.sock")" = "$group srwxrwxr-x" ] ||
    fail "the helper on the path given left it $(stat -c '%G %A' "$run/other.sock")"
else
  echo "python3 is not installed: the helper is not tried on a socket"
fi

exposures=""
for unit in quastro-autoset@ttyUSB0.service quastro-refclock@ttyUSB0.service quastro-web@ttyUSB0.service; do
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
