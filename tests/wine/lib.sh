# SPDX-License-Identifier: BSD-2-Clause
# Running Windows programs under wine so that they can reach no real serial
# port. Wine gives every serial device it finds a COM port (with a fresh
# prefix COM1 is /dev/ttyS0, this machine's console), and it puts back a link
# made by hand in dosdevices at its next start. So every run here:
#   - happens inside a private mount namespace in which a pseudo-terminal of
#     the test (the guard) is bound over every serial device node, checked
#     by its device number before wine is started at all;
#   - uses a wine prefix of its own, made inside that namespace, whose COM1
#     and COM2 are set in HKLM\Software\Wine\Ports to paths the test chose;
#   - runs under timeout.
# Source this file. Functions:
#
#   wine_tools_missing         prints what is missing to run wine here, if anything
#   wine_serial_nodes          the serial device nodes of this machine, one a line
#   wine_rdev PATH             the device number of PATH (links followed), "" if none
#   wine_windows_path PATH     PATH as the Windows side sees it (Z:\...)
#   wine_enter_namespace GUARD COMMAND...
#                              runs COMMAND in a private mount namespace with the
#                              pseudo-terminal GUARD bound over every serial node
#                              (and checked there); returns COMMAND's status
#   wine_namespace_check GUARD fails unless this shell is in such a namespace,
#                              without the right to set the clock (CAP_SYS_TIME
#                              is dropped there: wine, as root, would set this
#                              machine's clock for a Windows program)
#   wine_env DIR               the environment of a prefix in DIR/prefix: no
#                              display, no debug output, no installer dialogs
#   wine_prefix DIR COM1 COM2  makes the prefix (after wine_namespace_check),
#                              COM1 and COM2 leading to the paths given, and
#                              checks that they do and that no COM port leads
#                              to a device other than GUARD or those paths
#   wine_exec [-t SECS] PROGRAM ARGS...   wine64 PROGRAM under timeout
#   wine_stop                  stops the prefix's wineserver

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
# Seconds a program may run under wine_exec, and the prefix's creation.
WINE_RUN_TIMEOUT=${WINE_RUN_TIMEOUT:-240}
WINE_BOOT_TIMEOUT=${WINE_BOOT_TIMEOUT:-120}

wine_tools_missing() {
  local tool
  for tool in "$WINE64" "$WINESERVER" unshare setpriv setsid timeout mount stat awk; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
  [[ $(id -u) == 0 ]] || echo "root (for unshare -m)"
}

wine_serial_nodes() {
  local node
  for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm*; do
    [[ -c $node ]] && echo "$node"
  done
  return 0
}

wine_rdev() {
  stat -L -c '%t:%T' "$1" 2>/dev/null
}

wine_windows_path() {
  local path=$1
  echo "Z:${path//\//\\}"
}

wine_enter_namespace() {
  local guard=$1
  shift
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  [[ -c $guard ]] || { echo "wine: the guard $guard is not a device" >&2; return 1; }
  # The command runs without the right to set the clock (setpriv): a Windows
  # program that sets the time under wine, as root, would set the clock of
  # this machine.
  WINE_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt) WINE_GUARD=$guard WINE_LIB=$here/lib.sh \
    unshare -m --propagation private bash -c '
      set -u
      source "$WINE_LIB"
      for node in $(wine_serial_nodes); do
        mount --bind "$WINE_GUARD" "$node" || { echo "wine: cannot bind over $node" >&2; exit 1; }
      done
      exec setpriv --bounding-set=-sys_time -- bash -c '\''
        source "$WINE_LIB"
        wine_namespace_check "$WINE_GUARD" || exit 1
        exec "$@"'\'' wine-namespace "$@"' wine-namespace "$@"
}

# True when this shell has CAP_SYS_TIME (bit 25) among its effective
# capabilities.
wine_may_set_clock() {
  local effective
  effective=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
  (( (16#$effective >> 25) & 1 ))
}

wine_namespace_check() {
  local guard=$1 want node
  want=$(wine_rdev "$guard")
  if [[ -z $want ]]; then
    echo "wine: no guard device $guard" >&2
    return 1
  fi
  if [[ -z ${WINE_OUTER_MOUNTS:-} || $(readlink /proc/self/ns/mnt) == "$WINE_OUTER_MOUNTS" ]]; then
    echo "wine: not in a mount namespace of its own" >&2
    return 1
  fi
  if wine_may_set_clock; then
    echo "wine: this shell may set the system clock: not run" >&2
    return 1
  fi
  for node in /dev/ttyS0 /dev/ttyS1 $(wine_serial_nodes); do
    [[ -e $node ]] || continue
    if [[ $(wine_rdev "$node") != "$want" ]]; then
      echo "wine: $node is $(wine_rdev "$node"), not the guard's $want: not run" >&2
      return 1
    fi
  done
}

wine_env() {
  export WINEPREFIX=$1/prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

# The Ports values as a .reg file (paths with their backslashes doubled:
# the values are Unix paths, which have none).
wine_ports_reg() {
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  printf '"COM1"="%s"\r\n"COM2"="%s"\r\n' "$1" "$2"
}

wine_prefix() {
  local dir=$1 com1=$2 com2=$3
  wine_namespace_check "${WINE_GUARD:?wine_prefix runs inside wine_enter_namespace}" || return 1
  wine_env "$dir"
  mkdir -p "$dir"
  timeout -k 5 "$WINE_BOOT_TIMEOUT" "$WINE64" wineboot -i >"$dir/wineboot.log" 2>&1 || {
    echo "wine: wineboot failed" >&2; cat "$dir/wineboot.log" >&2; return 1; }
  wine_ports_reg "$com1" "$com2" >"$dir/ports.reg"
  timeout -k 5 60 "$WINE64" regedit /S "$(wine_windows_path "$dir/ports.reg")" >>"$dir/wineboot.log" 2>&1 || {
    echo "wine: regedit failed" >&2; return 1; }
  # The ports are mapped when the mount manager starts: at the server's
  # next start.
  timeout -k 5 60 "$WINESERVER" -w
  timeout -k 5 60 "$WINE64" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$dir/serialcomm.txt" 2>&1
  wine_check_ports "$dir" "$com1" "$com2"
}

# Every COM link of the prefix leads to COM1's or COM2's path or to the guard.
wine_check_ports() {
  local dir=$1 com1=$2 com2=$3 link target guard
  guard=$(wine_rdev "$WINE_GUARD")
  [[ $(readlink "$WINEPREFIX/dosdevices/com1") == "$com1" ]] || {
    echo "wine: COM1 leads to $(readlink "$WINEPREFIX/dosdevices/com1"), not $com1" >&2; return 1; }
  [[ $(readlink "$WINEPREFIX/dosdevices/com2") == "$com2" ]] || {
    echo "wine: COM2 leads to $(readlink "$WINEPREFIX/dosdevices/com2"), not $com2" >&2; return 1; }
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [[ -L $link ]] || continue
    target=$(readlink "$link")
    [[ $target == "$com1" || $target == "$com2" ]] && continue
    if [[ -e $target && $(wine_rdev "$target") != "$guard" ]]; then
      echo "wine: ${link##*/} leads to $target, a device that is not the guard" >&2
      return 1
    fi
  done
}

wine_exec() {
  local limit=$WINE_RUN_TIMEOUT
  if [[ ${1:-} == -t ]]; then limit=$2; shift 2; fi
  wine_namespace_check "${WINE_GUARD:?wine_exec runs inside wine_enter_namespace}" || return 1
  # On a terminal the program stays in the terminal's foreground process
  # group: in a group of its own (timeout's way) its first read of the
  # console would stop it (SIGTTIN), and wine's console with it.
  if [[ -t 0 ]]; then
    timeout --foreground -k 5 "$limit" "$WINE64" "$@"
  else
    timeout -k 5 "$limit" "$WINE64" "$@"
  fi
}

wine_stop() {
  [[ -n ${WINEPREFIX:-} ]] && timeout -k 5 20 "$WINESERVER" -k >/dev/null 2>&1
  return 0
}
