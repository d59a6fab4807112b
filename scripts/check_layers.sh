#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The include rule of the sources: a folder includes only itself and the
# folders below it. The folders of src/, bottom to top:
#
#   platform                   src/platform/ and its realisations
#                              src/platform/<name>/: src/platform/ itself
#                              includes no realisation, and no realisation
#                              includes another
#   base
#   link
#   time  maintenance  help  serve  history
#                              one level: none includes another of the four
#   web                        quastro web: the HTTP server and its page
#   app
#
# sim/ (the receiver model and quastro-sim) includes only sim/ and platform/,
# the realisations included.
#
# The system's own headers (POSIX and Win32: sys/*, unistd.h, fcntl.h,
# termios.h, poll.h, signal.h, pwd.h, grp.h, dirent.h, windows.h,
# winsock2.h, io.h) are included only under src/platform/: everything above
# it reaches the system through the Platform interface. (sim/app/, a Linux
# pseudo-terminal server, may include them.)
#
#   scripts/check_layers.sh [ROOT]     check ROOT/src and ROOT/sim (default:
#                                      the checkout this script is in)
#   scripts/check_layers.sh --self-test
#
# Each include that breaks the rule is listed as FILE:LINE with the rule it
# breaks, and the status is 1; 0 when every include keeps the rule.
set -u

# The level of each folder of src/, from the bottom.
declare -A LEVEL=([platform]=0 [base]=1 [link]=2 [time]=3 [maintenance]=3 [help]=3 [serve]=3 [history]=3 [web]=4 [app]=5)
ORDER="platform < base < link < time | maintenance | help | serve | history < web < app; sim/ on platform/ only"

# The folder a path (relative to the root) belongs to: sim, a folder of src/
# (platform/<name> for a realisation), or nothing for a file directly in src/
# or outside src/ and sim/.
folder_of() {
  local path=$1 rest top
  case $path in
    sim/*) echo sim ;;
    src/*/*)
      rest=${path#src/}
      top=${rest%%/*}
      rest=${rest#*/}
      if [[ $top == platform && $rest == */* ]]; then
        echo "platform/${rest%%/*}"
      else
        echo "$top"
      fi
      ;;
    *) echo "" ;;
  esac
}

# What the include "$2" in the file "$1" names, relative to the root: the
# file beside the including one when there is one, as the compiler looks
# first; otherwise a path under src/ or (for sim/...) under the root, as the
# build's include directories give.
resolve() {
  local file=$1 name=$2 dir
  dir=$(dirname "$file")
  if [[ $name != /* && -f $ROOT/$dir/$name ]]; then
    realpath -m --relative-to="$ROOT" "$ROOT/$dir/$name"
  elif [[ $name == sim/* ]]; then
    echo "$name"
  else
    echo "src/$name"
  fi
}

# Why folder "$1" may not include folder "$2"; nothing when it may.
broken_rule() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return
  if [[ $from == sim ]]; then
    [[ $to == platform || $to == platform/* ]] || echo "sim/ may include only sim/ and platform/"
    return
  fi
  if [[ $to == sim ]]; then
    echo "src/ may not include sim/"
    return
  fi
  if [[ -z ${LEVEL[${to%%/*}]+x} ]]; then
    echo "${to:-the top of src}/ is not one of the layers (listed in scripts/check_layers.sh)"
    return
  fi
  if [[ $from == platform/* || $to == platform/* ]]; then
    if [[ $from == platform && $to == platform/* ]]; then
      echo "platform/ may not include its realisation $to/"
    elif [[ $from == platform/* && $to == platform/* ]]; then
      echo "the realisation $from/ may not include another one, $to/"
    elif [[ $from == platform/* && $to != platform ]]; then
      echo "$from/ may not include $to/, a layer above it"
    fi
    return
  fi
  local a=${LEVEL[$from]} b=${LEVEL[$to]}
  if ((b > a)); then
    echo "$from/ may not include $to/, a layer above it"
  elif ((b == a)); then
    echo "time/, maintenance/, help/, serve/ and history/ may not include one another"
  fi
}

# The headers of the system that only src/platform/ includes, as an extended
# regular expression on the name between < and > (matched without regard to
# case: windows.h is Windows.h to its compiler).
SYSTEM_HEADERS='^(sys/.*|unistd\.h|fcntl\.h|termios\.h|poll\.h|signal\.h|pwd\.h|grp\.h|dirent\.h|windows\.h|winsock2\.h|io\.h)$'

check() {
  local file from line name to why broken=0 includes=0 files=0
  while IFS= read -r file; do
    files=$((files + 1))
    from=$(folder_of "$file")
    if [[ $from != sim && -z ${LEVEL[${from%%/*}]+x} ]]; then
      echo "$file: ${from:-the top of src}/ is not one of the layers (listed in scripts/check_layers.sh)"
      broken=$((broken + 1))
      continue
    fi
    while IFS= read -r line; do
      includes=$((includes + 1))
      name=${line#*\"}
      name=${name%%\"*}
      to=$(folder_of "$(resolve "$file" "$name")")
      why=$(broken_rule "$from" "$to")
      if [[ -n $why ]]; then
        echo "$file:${line%%:*}: #include \"$name\": $why"
        broken=$((broken + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$ROOT/$file")
    [[ $file == src/* && $from != platform && $from != platform/* ]] || continue
    while IFS= read -r line; do
      includes=$((includes + 1))
      name=${line#*<}
      name=${name%%>*}
      if grep -qiE "$SYSTEM_HEADERS" <<<"$name"; then
        echo "$file:${line%%:*}: #include <$name>: the system's headers belong under src/platform/"
        broken=$((broken + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$ROOT/$file")
  done < <(cd "$ROOT" && find src sim -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) 2>/dev/null |
    LC_ALL=C sort)
  if ((broken > 0)); then
    echo "check_layers: $broken includes break the layer rule ($ORDER)"
    return 1
  fi
  echo "check_layers: the $includes includes of $files files keep the layer rule"
}

# A tree of one file per case, each with its include on line 2; the check
# must list exactly the bad ones, and pass the tree of the good ones.
self_test() {
  local cases=(
    # expected  file                          include
    "ok   src/base/text.cpp             platform/platform.h"
    "ok   src/app/main.cpp              platform/real/real_platform.h"
    "ok   src/platform/real/clocks.cpp  platform/screen.h"
    "ok   src/time/clock_setting.cpp    link/channel.h"
    "ok   src/help/usage.h              base/program.h"
    "ok   src/history/plot.cpp          base/duration.h"
    "ok   src/link/port_open.cpp        channel.h"
    "ok   sim/receiver_model.cpp        platform/real/clocks.h"
    "ok   sim/app/quastro_sim.cpp       sim/receiver_model.h"
    "bad  src/link/channel.h            app/program.h"
    "bad  src/base/program.h            link/channel.h"
    "bad  src/platform/screen.cpp       platform/real/terminal.h"
    "bad  src/platform/real/files.cpp   platform/other/files.h"
    "bad  src/platform/serial_options.h base/text.h"
    "bad  src/maintenance/reset.cpp     help/usage.h"
    "bad  src/history/history_files.cpp time/refclock.h"
    "bad  sim/scpi_parser.cpp           base/text.h"
    "bad  src/time/time_code.cpp        sim/receiver_time.h"
    "bad  src/util/strings.cpp          base/text.h"
    "ok   src/platform/sock_sample.cpp  <sys/time.h>"
    "ok   src/platform/real/serial.cpp  <termios.h>"
    "ok   src/platform/windows/com.cpp  <windows.h>"
    "ok   sim/app/pty_server.cpp        <termios.h>"
    "ok   src/time/refclock.cpp         <chrono>"
    "ok   src/base/sysinfo.h            <system_error>"
    "bad  src/time/refclock_wire.cpp    <sys/time.h>"
    "bad  src/base/files.cpp            <unistd.h>"
    "bad  src/app/main_win.cpp          <Windows.h>"
    "bad  src/link/sockets.h            <winsock2.h>"
  )
  local tmp want got entry expected file name status failed=0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX") || return 1
  # shellcheck disable=SC2064  # $tmp is local: expanded now, on purpose
  trap "rm -rf '$tmp'" EXIT
  mkdir -p "$tmp/all/src/link" "$tmp/good/src/link"
  touch "$tmp/all/src/link/channel.h" "$tmp/good/src/link/channel.h"
  want=""
  for entry in "${cases[@]}"; do
    read -r expected file name <<<"$entry"
    for tree in all good; do
      [[ $tree == good && $expected == bad ]] && continue
      mkdir -p "$(dirname "$tmp/$tree/$file")"
      if [[ $name == \<* ]]; then
        printf '// case\n#include %s\n' "$name" >"$tmp/$tree/$file"
      else
        printf '// case\n#include "%s"\n' "$name" >"$tmp/$tree/$file"
      fi
    done
    if [[ $expected == bad ]]; then
      [[ $file == src/util/* ]] && want+="$file"$'\n' || want+="$file:2"$'\n'
    fi
  done
  got=$(ROOT=$tmp/all check)
  status=$?
  if ((status != 1)) || [[ $(grep -v '^check_layers: ' <<<"$got" | sed 's/: .*//' | LC_ALL=C sort) != "$(LC_ALL=C sort <<<"${want%$'\n'}")" ]]; then
    echo "self-test: the tree of good and bad includes gave status $status and"
    echo "$got"
    echo "self-test: expected status 1 and exactly these:"
    echo "${want%$'\n'}"
    failed=1
  fi
  got=$(ROOT=$tmp/good check)
  status=$?
  if ((status != 0)); then
    echo "self-test: the tree of good includes gave status $status and"
    echo "$got"
    failed=1
  fi
  ((failed == 0)) && echo "check_layers self-test: ${#cases[@]} cases as expected"
  return "$failed"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
  exit
fi
ROOT=$(cd "${1:-$(dirname "$0")/..}" && pwd) || exit 2
check
