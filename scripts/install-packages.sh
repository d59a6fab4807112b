#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# install-packages.sh [--no-recommends] PACKAGE...: installs with apt-get
# those of the Debian packages that are not installed yet (without the
# packages they recommend, with --no-recommends). A package already
# installed is never upgraded for its own sake (--no-upgrade); when a new
# package depends on a newer version of one that is installed (on Debian 12,
# lintian's perl modules need the point release's perl), apt must upgrade
# it, and this script names each such upgrade before it installs anything.
# No service of theirs starts while they are installed, and none is left
# enabled: the tests run their own chronyd (-x, never steering this
# machine's clock) and their own metrics exporter, and installing a package
# must not change what this machine runs.
set -euo pipefail
options=(--no-upgrade)
if [[ ${1:-} == --no-recommends ]]; then
  options+=(--no-install-recommends)
  shift
fi
missing=()
for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
((${#missing[@]} == 0)) && exit 0
echo "Installing: ${missing[*]}"
guard=""
if [[ ! -e /usr/sbin/policy-rc.d ]]; then
  guard=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\n# Installed for the moment of an installation: no service starts.\nexit 101\n' >"$guard"
  chmod 755 "$guard"
fi
trap '[[ -n $guard ]] && rm -f "$guard"' EXIT
# The packages installed now, one a line, sorted.
installed() { dpkg-query -W -f '${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | LC_ALL=C sort -u; }
# Another installation on this machine is waited for, not failed on.
wait_lock=(-o DPkg::Lock::Timeout=600)
apt-get update -qq "${wait_lock[@]}"
# apt's dry run marks an upgrade "Inst NAME [INSTALLED] (NEW ...)".
upgrades=$(apt-get install -s "${options[@]}" "${missing[@]}" |
  sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/  \1 \2 -> \3/p')
if [[ -n $upgrades ]]; then
  echo "Upgrading, as the dependencies of ${missing[*]} need newer versions:"
  echo "$upgrades"
fi
mapfile -t before < <(installed)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wait_lock[@]}" "${options[@]}" "${missing[@]}"
# What the packages' own scripts enabled is disabled again: their services,
# timers and sockets (chrony's time daemon, the metrics exporter that the
# textfile test starts by itself on a port of its own), and those of the
# packages that came with them.
if command -v systemctl >/dev/null; then
  for p in $(installed | comm -13 <(printf '%s\n' "${before[@]}") -); do
    while IFS= read -r unit; do
      systemctl disable "$(basename "$unit")" >/dev/null 2>&1 || true
    done < <(dpkg -L "$p" 2>/dev/null | grep -E '/systemd/system/[^/]+\.(service|timer|socket)$' || true)
  done
fi
