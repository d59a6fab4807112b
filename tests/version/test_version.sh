#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One version: project(quastro VERSION ...) in CMakeLists.txt is what
# `quastro --version` prints (through QUASTRO_VERSION), what debian/changelog
# names (its upstream part) and what the man pages carry in their title line.
set -u
quastro=${1:?usage: test_version.sh <quastro> <version> <source dir>}
version=${2:?}
source=${3:?}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$(QUASTRO_COM1=/nonexistent/quastro-com1 QUASTRO_COM2=/nonexistent/quastro-com2 \
  timeout 10 "$quastro" --version </dev/null)
status=$?
[ "$status" -eq 0 ] || fail "--version ended with status $status"
[ "$(sed -n 1p <<<"$out")" = "quastro $version" ] || fail "--version's first line: $(sed -n 1p <<<"$out")"
grep -qx "Copyright (C) [0-9]* quastro developers" <<<"$out" || fail "--version names no copyright"
grep -q "^License BSD-2-Clause" <<<"$out" || fail "--version names no licence"

# The first line: "quastro (VERSION) DISTRIBUTION; urgency=...", VERSION
# perhaps with an epoch and a Debian revision.
changelog=$(sed -n '1s/^quastro (\([^)]*\)).*/\1/p' "$source/debian/changelog")
upstream=${changelog#*:}
upstream=${upstream%-*}
[ "$upstream" = "$version" ] || fail "debian/changelog names $changelog, CMakeLists.txt $version"

for page in "$source"/doc/*.1; do
  grep -q "^\.TH .* \"quastro $version\"" "$page" || fail "$page: the title line lacks \"quastro $version\""
done

if [ "$failures" -ne 0 ]; then
  echo "--- quastro --version"
  echo "$out"
  exit 1
fi
echo "PASS: version $version in --version, debian/changelog and the man pages"
