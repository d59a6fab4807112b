#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs a Windows test program under wine against quastro-sim:
#
#   tests/wine/run.sh PROGRAM [ARGS...]
#
# with QUASTRO_LINUX_BUILD naming the Linux build, whose quastro-sim serves
# two pseudo-terminals: the peer, to which the prefix's COM1 leads, and the
# guard, bound over every serial device node of the private mount namespace
# the run happens in (lib.sh). COM2 leads to a path that does not exist.
# The program's status is passed through; 77 (skipped) when wine or the
# Linux build is missing.
#
# QUASTRO_WINE_PEER_OPTIONS gives the peer quastro-sim options of its own;
# QUASTRO_WINE_DIR names the run's folder (kept: the peer's wire log is
# peer.log in it), QUASTRO_WINE_KEEP=1 keeps the temporary one.
# The program finds in its environment:
#   QUASTRO_TEST_COM1         COM1, the peer
#   QUASTRO_TEST_COM2         COM2, which leads nowhere
#   QUASTRO_TEST_PEER_LOG     the peer's wire log (quastro-sim --log), as Z:\...
#   QUASTRO_TEST_PEER_CONTROL a folder (Z:\...) in which a file "request"
#       (written whole, e.g. by a rename) asks for one of
#         pull                 the peer's adapter pulled out (SIGUSR1)
#         plug                 plugged in again (SIGUSR2)
#         restart OPTION...    the peer started again with these options
#                              (--baud N, --frame DPS, --ident TEXT, --fault KIND)
#       The harness takes the request away and answers in "reply": "ok" once
#       it is done, else "failed: why".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

if [[ ${1:-} == --inside ]]; then
  # In the namespace: the prefix, then the program.
  dir=$2
  shift 2
  trap wine_stop EXIT
  started=$(date +%s.%N)
  wine_prefix "$dir/wine" "$dir/peer" "$dir/no-such-port" || exit 1
  echo "run.sh: wine prefix made in $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s" >&2
  export QUASTRO_TEST_COM1=COM1 QUASTRO_TEST_COM2=COM2
  QUASTRO_TEST_PEER_LOG=$(wine_windows_path "$dir/peer.log")
  QUASTRO_TEST_PEER_CONTROL=$(wine_windows_path "$dir/control")
  export QUASTRO_TEST_PEER_LOG QUASTRO_TEST_PEER_CONTROL
  wine_exec "$@"
  exit $?
fi

if [[ $# -lt 1 ]]; then
  echo "usage: run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi
sim=${QUASTRO_LINUX_BUILD:-}/quastro-sim
if [[ -z ${QUASTRO_LINUX_BUILD:-} || ! -x $sim ]]; then
  echo "run.sh: skipped: no quastro-sim in QUASTRO_LINUX_BUILD (${QUASTRO_LINUX_BUILD:-unset})"
  exit 77
fi
if missing=$(wine_tools_missing) && [[ -n $missing ]]; then
  echo "run.sh: skipped: missing" $missing
  exit 77
fi
program=$(realpath "$1")
shift

# QUASTRO_WINE_DIR: the run's folder, made by the caller and kept (an
# end-to-end test reads the peer's log in it); else a temporary one.
if [[ -n ${QUASTRO_WINE_DIR:-} ]]; then
  dir=$QUASTRO_WINE_DIR
  QUASTRO_WINE_KEEP=1
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quastro-wine.XXXXXX")
fi
mkdir "$dir/control"
guard_pid=
watcher_pid=

cleanup() {
  [[ -n $watcher_pid ]] && kill "$watcher_pid" 2>/dev/null && wait "$watcher_pid" 2>/dev/null
  [[ -f $dir/peer.pid ]] && stop_process "$(cat "$dir/peer.pid")"
  [[ -n $guard_pid ]] && stop_process "$guard_pid"
  if [[ -n ${QUASTRO_WINE_DIR:-} ]]; then
    :
  elif [[ -n ${QUASTRO_WINE_KEEP:-} ]]; then
    echo "run.sh: kept $dir" >&2
  else
    rm -rf "$dir"
  fi
}
trap cleanup EXIT
# A signal ends the run through the EXIT trap: nothing of it is left behind.
trap "exit 143" TERM
trap "exit 130" INT
trap "exit 129" HUP

# Stops a quastro-sim of this run and waits (a while) for it to be gone.
stop_process() {
  local _
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.02; done
  kill -KILL "$1" 2>/dev/null
}

# Waits until LINK leads to a device.
wait_for_device() {
  local _
  for _ in $(seq 100); do [[ -c $1 ]] && return 0; sleep 0.05; done
  return 1
}

start_peer() {
  setsid "$sim" --link "$dir/peer" --log "$dir/peer.log" "$@" >>"$dir/peer.out" 2>>"$dir/peer.err" &
  echo $! >"$dir/peer.pid"
  wait_for_device "$dir/peer"
}

# The options a restart may give: a few, with plain values.
restart_options_ok() {
  while [[ $# -gt 0 ]]; do
    [[ $1 =~ ^--(baud|frame|ident|fault)$ && ${2:-} =~ ^[A-Za-z0-9,.-]+$ ]] || return 1
    shift 2
  done
}

# Serves the program's requests (see above), until killed or the run is gone.
watch_requests() {
  local request reply peer parent=$$
  # Ends with the run, even one that was killed before its clean-up.
  while kill -0 "$parent" 2>/dev/null; do
    if [[ -f $dir/control/request ]]; then
      request=$(tr -d '\r' <"$dir/control/request")
      rm -f "$dir/control/request"
      read -r -a words <<<"$request"
      reply=ok
      peer=$(cat "$dir/peer.pid")
      case ${words[0]:-} in
        pull) kill -USR1 "$peer" ;;
        plug) kill -USR2 "$peer"; wait_for_device "$dir/peer" || reply="failed: no device" ;;
        restart)
          if restart_options_ok "${words[@]:1}"; then
            stop_process "$peer"
            start_peer "${words[@]:1}" || reply="failed: quastro-sim did not start"
          else
            reply="failed: options refused"
          fi ;;
        *) reply="failed: unknown request" ;;
      esac
      echo "$reply" >"$dir/control/reply.new" && mv "$dir/control/reply.new" "$dir/control/reply"
    fi
    sleep 0.02
  done
}

# Both quastro-sims in sessions of their own: a Ctrl-C typed at the
# program's terminal is for the program, not for the receiver it talks to.
setsid "$sim" --link "$dir/guard" --log "$dir/guard.log" >"$dir/guard.out" 2>"$dir/guard.err" &
guard_pid=$!
wait_for_device "$dir/guard" || { echo "run.sh: quastro-sim made no guard device" >&2; exit 1; }
# QUASTRO_WINE_PEER_OPTIONS: quastro-sim's options for the peer (say,
# "--behind 3000"), split at blanks.
read -r -a peer_options <<<"${QUASTRO_WINE_PEER_OPTIONS:-}"
start_peer "${peer_options[@]}" || { echo "run.sh: quastro-sim made no peer device" >&2; cat "$dir/peer.err" >&2; exit 1; }
watch_requests &
watcher_pid=$!

wine_enter_namespace "$dir/guard" bash "$here/run.sh" --inside "$dir" "$program" "$@"
status=$?
# Nothing may have reached the guard: it stands for the console.
if [[ -s $dir/guard.log ]]; then
  echo "run.sh: bytes reached the guard (the console's place):" >&2
  cat "$dir/guard.log" >&2
  status=1
fi
exit $status
