#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# install-packages.sh [--no-recommends] PACKAGE...: installs with apt-get
# those of the Debian packages that are not installed yet (without the
# packages they recommend, with --no-recommends). A package already
# installed is never upgraded for its own sake (--no-upgrade); when a new
# package depends on a newer version of one that is installed (on Debian 12,
# lintian's perl modules need the point release's perl), apt must upgrade
# it, and this script names each such upgrade before it installs anything.
# No service of theirs starts while they are installed, and chrony's is not
# left enabled: the tests run their own chronyd (-x, never steering this
# machine's clock), and installing a time daemon must not change how this
# machine keeps time.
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
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wait_lock[@]}" "${options[@]}" "${missing[@]}"
for p in "${missing[@]}"; do
  if [[ $p == chrony ]] && command -v systemctl >/dev/null; then
    systemctl disable chrony.service >/dev/null 2>&1 || true
  fi
done
