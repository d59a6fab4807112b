#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# check-deb.sh DIRECTORY: what a Debian user finds in the package quastro
# built in DIRECTORY (make deb), without the source tree: README.Debian in
# its documentation, quastro(1) rendering its REFERENCE CLOCK section, and
# one chrony.conf line for the refclock in quastro(1), README.Debian, the
# README and the refclock unit; the sysusers.d file of the unit's user and
# group, and the postinst that runs systemd-sysusers on it; the drop-in for
# chrony.service and the helper that it and the refclock unit run, which
# README.Debian names.
set -u
dir=${1:?usage: check-deb.sh DIRECTORY}
deb=$(ls "$dir"/quastro_*.deb 2>/dev/null | head -n 1)
[[ -n $deb ]] || { echo "FAIL: no quastro_*.deb in $dir"; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/quastro-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
doc=$root/usr/share/doc/quastro
man=$(ls "$root"/usr/share/man/man1/quastro.1* 2>/dev/null | head -n 1)
unit=$root/usr/lib/systemd/system/quastro-refclock@.service
[[ -f $doc/README.Debian || -f $doc/README.Debian.gz ]] || fail "no /usr/share/doc/quastro/README.Debian"
[[ -n $man ]] || fail "no quastro(1)"
[[ -f $unit ]] || fail "no quastro-refclock@.service"
((failures == 0)) || exit 1

page=$(MANWIDTH=200 man -l "$man" 2>&1 | col -b)
grep -q '^REFERENCE CLOCK$' <<<"$page" || fail "quastro(1) shows no REFERENCE CLOCK section"

# refclock_line TEXT: its chrony.conf line for quastro's socket (the first).
refclock_line() { grep -o 'refclock SOCK /run/chrony.quastro.sock [^`]*' | head -n 1 | sed 's/ *$//'; }
line=$(refclock_line <<<"$page")
[[ -n $line ]] || fail "quastro(1) shows no chrony.conf line"
for file in "$doc"/README.Debian* "$doc"/README.md* "$unit"; do
  other=$(zcat -f "$file" | refclock_line)
  [[ $other == "$line" ]] || fail "${file#"$root"} says '$other', quastro(1) '$line'"
done

# The refclock unit's user and group come with the package: its sysusers.d
# file, which the package's postinst hands to systemd-sysusers.
sysusers=$root/usr/lib/sysusers.d/quastro.conf
if [[ ! -f $sysusers ]]; then
  fail "no /usr/lib/sysusers.d/quastro.conf"
else
  for name in $(sed -n 's/^\(User\|Group\)=//p' "$unit"); do
    grep -qE "^[ug] $name " "$sysusers" || fail "the sysusers.d file makes no $name, which the refclock unit names"
  done
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst 2>/dev/null | grep -q "systemd-sysusers.* quastro.conf" ||
    fail "the postinst does not run systemd-sysusers for quastro.conf"
fi

# chrony's socket given the keeper's group again at each start of chrony:
# the drop-in and the unit run the package's helper, neither of them able
# to fail for it.
dropin=$root/usr/lib/systemd/system/chrony.service.d/quastro.conf
helper=/usr/libexec/quastro/chrony-socket
if [[ ! -f $dropin ]]; then
  fail "no /usr/lib/systemd/system/chrony.service.d/quastro.conf"
else
  grep -qx "ExecStartPost=-+$helper" "$dropin" || fail "the drop-in for chrony.service does not run $helper"
fi
[[ -x $root$helper ]] || fail "no executable $helper"
grep -q "^ExecStartPre=-+$helper " "$unit" || fail "the refclock unit does not run $helper before it starts"
zcat -f "$doc"/README.Debian* | grep -q "chrony.service.d/quastro.conf" || fail "README.Debian does not name the drop-in"

((failures == 0)) || exit 1
echo "PASS: the package documents the reference clock: $line; it makes the refclock unit's user and group;" \
  "its drop-in gives chrony's socket the keeper's group"
