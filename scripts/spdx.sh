#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The licence line of every source, script, build and unit file and man page:
#
#   scripts/spdx.sh [DIR]            adds the line where it is missing
#   scripts/spdx.sh --check [DIR]    lists the files that lack it; fails if any
#   scripts/spdx.sh --self-test      the script's own cases, in a scratch tree
#
# DIR is the top of the tree (default: the one this script lives in). In a
# git checkout the files are those git knows of (tracked, or new and not
# ignored); elsewhere those that find sees, less the build directories.
# The line goes first, or second after a "#!" line, as the file's comment:
#   // SPDX-License-Identifier: BSD-2-Clause     C++ sources and headers
#   # SPDX-License-Identifier: BSD-2-Clause      shell, CMake, make, units
#   .\" SPDX-License-Identifier: BSD-2-Clause    man pages
# Adding is idempotent: a file that has "SPDX-License-Identifier:" in its
# first three lines is left alone.
set -u

readonly LICENSE_ID=BSD-2-Clause

# The first two bytes of a file (a binary one too).
first_two() { head -c 2 "$1" | tr -d '\0'; }

# The comment that starts the line in FILE, or nothing for a file that needs
# no licence line.
comment_of() {
  local file=$1 name=${1##*/}
  case $name in
    *.cpp | *.cc | *.h | *.hpp) echo "//" ;;
    *.sh | *.bash | CMakeLists.txt | *.cmake | Makefile | *.mk | rules | *.service | *.timer) echo "#" ;;
    *.[1-8]) echo '.\"' ;;
    *)
      # Any other script: a file that starts with "#!".
      if [[ -f $file && $(first_two "$file") == "#!" ]]; then echo "#"; fi
      ;;
  esac
}

has_line() { head -n 3 "$1" | grep -q "SPDX-License-Identifier:"; }

list_files() {
  local top=$1
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
      [[ -f $f ]] && echo "$f"
    done)
  else
    (cd "$top" && find . \( -name .git -o -path './build*' -o -path './fuzz-build*' -o -path './obj-*' \
      -o -path './debian/tmp' -o -path './debian/.debhelper' \) -prune -o -type f -print | sed 's|^\./||')
  fi | LC_ALL=C sort
}

add_line() {
  local file=$1 comment=$2 tmp
  tmp=$(mktemp "$file.spdx.XXXXXX") || return 1
  if [[ $(first_two "$file") == "#!" ]]; then
    { head -n 1 "$file"; echo "$comment SPDX-License-Identifier: $LICENSE_ID"; tail -n +2 "$file"; } >"$tmp"
  else
    { echo "$comment SPDX-License-Identifier: $LICENSE_ID"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp" && mv "$tmp" "$file"
}

run() {
  local mode=$1 top=$2 file comment lacking=0
  while IFS= read -r file; do
    comment=$(comment_of "$top/$file")
    [[ -n $comment ]] || continue
    has_line "$top/$file" && continue
    if [[ $mode == check ]]; then
      echo "$file"
      lacking=$((lacking + 1))
    else
      add_line "$top/$file" "$comment" || return 1
      echo "added: $file"
    fi
  done < <(list_files "$top")
  if ((lacking > 0)); then
    echo "spdx: $lacking file(s) lack \"SPDX-License-Identifier: $LICENSE_ID\" (run scripts/spdx.sh)" >&2
    return 1
  fi
}

self_test() {
  local dir failures=0 before after
  dir=$(mktemp -d "${TMPDIR:-/tmp}/spdx-self-test.XXXXXX")
  trap 'rm -rf "$dir"' RETURN
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  mkdir -p "$dir/src" "$dir/tests" "$dir/doc" "$dir/contrib" "$dir/build/x" "$dir/fixtures"
  printf 'int main() {}\n' >"$dir/src/a.cpp"
  printf '#pragma once\n' >"$dir/src/a.h"
  printf '#!/usr/bin/env bash\necho hi\n' >"$dir/tests/t.sh"
  printf '# sourced, no shebang\nx=1\n' >"$dir/tests/lib.sh"
  printf '#!/bin/sh\nexit 0\n' >"$dir/run"
  printf 'project(x)\n' >"$dir/CMakeLists.txt"
  printf 'all:\n\ttrue\n' >"$dir/Makefile"
  printf '[Unit]\nDescription=x\n' >"$dir/contrib/x@.service"
  printf '.TH X 1\n' >"$dir/doc/x.1"
  printf 'plain text\n' >"$dir/fixtures/page.txt"
  printf '\0\1binary' >"$dir/fixtures/seed"
  printf 'int built;\n' >"$dir/build/x/gen.cpp"
  chmod +x "$dir/tests/t.sh" "$dir/run"

  [[ $(run check "$dir" 2>/dev/null | wc -l) -eq 9 ]] || fail "--check did not list the 9 files"
  run check "$dir" >/dev/null 2>&1 && fail "--check passed on files without the line"
  run add "$dir" >/dev/null || fail "adding failed"
  before=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)
  run add "$dir" >/dev/null || fail "adding again failed"
  after=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)
  [[ $before == "$after" ]] || fail "adding twice changed files"
  run check "$dir" >/dev/null 2>&1 || fail "--check failed after adding"

  [[ $(head -n 1 "$dir/src/a.cpp") == "// SPDX-License-Identifier: $LICENSE_ID" ]] || fail "a.cpp: $(head -n 1 "$dir/src/a.cpp")"
  [[ $(sed -n 2p "$dir/src/a.cpp") == "int main() {}" ]] || fail "a.cpp lost its first line"
  [[ $(head -n 1 "$dir/tests/t.sh") == "#!/usr/bin/env bash" ]] || fail "t.sh: the shebang is not first"
  [[ $(sed -n 2p "$dir/tests/t.sh") == "# SPDX-License-Identifier: $LICENSE_ID" ]] || fail "t.sh: no line after the shebang"
  [[ -x $dir/tests/t.sh ]] || fail "t.sh lost its mode"
  [[ $(head -n 1 "$dir/tests/lib.sh") == "# SPDX-License-Identifier: $LICENSE_ID" ]] || fail "lib.sh"
  [[ $(sed -n 2p "$dir/run") == "# SPDX-License-Identifier: $LICENSE_ID" ]] || fail "run: a script without suffix"
  [[ $(head -n 1 "$dir/doc/x.1") == ".\\\" SPDX-License-Identifier: $LICENSE_ID" ]] || fail "x.1: $(head -n 1 "$dir/doc/x.1")"
  [[ $(head -n 1 "$dir/contrib/x@.service") == "# SPDX-License-Identifier: $LICENSE_ID" ]] || fail "x@.service"
  [[ $(cat "$dir/fixtures/page.txt") == "plain text" ]] || fail "a data file was changed"
  [[ $(cat "$dir/build/x/gen.cpp") == "int built;" ]] || fail "a file of a build directory was changed"

  ((failures == 0)) || return 1
  echo "PASS: spdx.sh lists, adds once, and leaves the rest alone"
}

case ${1:-} in
  --self-test) self_test ;;
  --check) run check "${2:-$(cd "$(dirname "$0")/.." && pwd)}" ;;
  -*) echo "usage: spdx.sh [--check | --self-test] [DIR]" >&2; exit 64 ;;
  *) run add "${1:-$(cd "$(dirname "$0")/.." && pwd)}" ;;
esac
