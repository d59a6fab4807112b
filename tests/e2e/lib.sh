# SPDX-License-Identifier: BSD-2-Clause
# Helpers for the end-to-end tests: the real programs run in a shell inside a
# private tmux server, whose screen (and its colours) is read back with
# capture-pane. Source this file; it cleans up after itself on exit.
#
#   e2e_start [columns rows]   start the server and a shell in an 80x25 window
#   e2e_run COMMAND            run COMMAND in that shell (records its status
#                              and the terminal modes before and after)
#   e2e_wait_for TEXT [secs]   wait until TEXT is on the screen
#   e2e_wait_gone TEXT [secs]  wait until TEXT is no longer on the screen
#   e2e_wait_exit [secs]       wait for COMMAND to end; prints its status
#   e2e_keys KEY...            send keys (tmux key names: Space, Escape, F1...)
#   e2e_press_until KEY TEXT   press KEY until TEXT shows (the discovery may
#                              still read, and drop keys, while the receiver's
#                              settings are on the screen)
#   e2e_pid                    the pid of the quastro that the shell runs
#   e2e_screen / e2e_screen_colour   the screen as text / with escape codes
#   e2e_row N / e2e_row_colour N     row N (from 1) of the screen
#   e2e_expect_row N TEXT      row N must read TEXT (trailing blanks ignored)
#   e2e_colour_at ROW COLUMN   the colours of one cell as "FG BG" in SGR terms
#                              (30-37, 90-97 and 38;5;N; 40-47, 100-107 and
#                              48;5;N; 39 / 49 for the terminal's default)
#   e2e_cell_colours ROW FIRST [LAST]  "FG/BG/BOLD" of each cell, one capture
#   e2e_terminal_restored      the terminal modes after COMMAND equal those before
#   e2e_fail MESSAGE           print MESSAGE and the screen, end with status 1
#   e2e_skip MESSAGE           print MESSAGE, end with status 77 (ctest: skipped)
#   e2e_need_built PROGRAM...  skip unless each PROGRAM is built in $E2E_BUILD
#   e2e_copy_quastro BUILD     quastro of BUILD copied into $E2E_DIR/bin, as $Q
#                              (a settings file beside the copy is the test's
#                              own), and an empty $E2E_DIR/config
#   e2e_start_sim NAME OPTION...  quastro-sim from $E2E_BUILD serving a device
#                              at $E2E_DIR/NAME (a link), its output in
#                              $E2E_DIR/NAME.out and .err, its pid in
#                              $E2E_SIM_PID; stopped by e2e_stop_sims or at exit
#   e2e_soft_failures          for a test that goes on after a failure:
#                              fail MESSAGE prints it and counts it in
#                              $failures; the processes the test adds to
#                              pids are stopped by stop_mine and at exit
#   e2e_chrony_conf DIR CMDDIR [LINE...]  a private chronyd's configuration in
#                              DIR/chrony.conf: the LINEs (its refclocks), then
#                              its command socket in CMDDIR, no NTP or command
#                              port, its pid, drift and refclock log in DIR
#                              (run it with -x only)
#   e2e_sim_sent [LOG]         from a wire log (quastro-sim's --log; standard
#                              input without LOG), the lines the computer sent
#                              that the receiver could read, in order, one a
#                              line: without their line end and control bytes,
#                              as the receiver takes them in

set -u

E2E_SOCKET="quastro-e2e-$$"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quastro-e2e.XXXXXX")
E2E_SESSION=e2e
# Seconds a wait lasts before the test fails.
E2E_TIMEOUT=${E2E_TIMEOUT:-10}

E2E_SIMS=()

e2e_copy_quastro() {
  mkdir -p "$E2E_DIR/bin" "$E2E_DIR/config"
  cp "$1/quastro" "$E2E_DIR/bin/quastro"
  Q="$E2E_DIR/bin/quastro"
}

e2e_start_sim() {
  local name=$1
  shift
  "${E2E_BUILD:?set E2E_BUILD to the build directory}/quastro-sim" --link "$E2E_DIR/$name" "$@" \
    >"$E2E_DIR/$name.out" 2>"$E2E_DIR/$name.err" &
  E2E_SIM_PID=$!
  E2E_SIMS+=("$E2E_SIM_PID")
  for _ in $(seq 50); do [[ -L $E2E_DIR/$name ]] && return 0; sleep 0.1; done
  cat "$E2E_DIR/$name.err" >&2
  e2e_fail "quastro-sim made no device $name"
}

e2e_soft_failures() {
  failures=0
  pids=()
  fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
  }
  stop_mine() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    pids=()
  }
  trap 'stop_mine; e2e_cleanup' EXIT
}

e2e_chrony_conf() {
  local dir=$1 cmd=$2
  shift 2
  {
    (($# > 0)) && printf '%s\n' "$@"
    cat <<CONF
bindcmdaddress $cmd/chronyd.sock
cmdport 0
port 0
pidfile $dir/chronyd.pid
driftfile $dir/chronyd.drift
logdir $dir
log refclocks
CONF
  } >"$dir/chrony.conf"
}

e2e_sim_sent() {
  LC_ALL=C awk '{
    i = index($0, " ")
    if (i == 0 || substr($0, i + 1, 2) != "> ") next
    text = substr($0, i + 3)
    if (substr(text, 1, 10) == "<garbled> ") next
    if (!sub(/\\r\\n$/, "", text) && !sub(/\\[rn]$/, "", text)) next
    # The escapes undone: a doubled backslash is one, control bytes go.
    out = ""
    while ((j = index(text, "\\")) > 0) {
      out = out substr(text, 1, j - 1)
      e = substr(text, j + 1, 1)
      if (e == "x") {
        hex = substr(text, j + 2, 2)
        if (hex !~ /^([01][0-9a-f]|7f)$/) out = out "\\x" hex
        text = substr(text, j + 4)
      } else {
        if (e == "\\") out = out "\\"
        text = substr(text, j + 2)
      }
    }
    print out text
  }' "$@"
}

e2e_stop_sims() {
  local pid
  for pid in "${E2E_SIMS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${E2E_SIMS[@]}"; do wait "$pid" 2>/dev/null; done
  E2E_SIMS=()
}

e2e_cleanup() {
  local socket
  e2e_stop_sims
  socket=$(tmux -L "$E2E_SOCKET" display-message -p '#{socket_path}' 2>/dev/null)
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1
  [[ -n $socket && -S $socket ]] && rm -f "$socket"
  rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

# A UTF-8 locale this machine has: the box characters must reach the screen.
e2e_locale() {
  local l
  for l in C.UTF-8 C.utf8 en_US.UTF-8 en_US.utf8; do
    if locale -a 2>/dev/null | grep -qix "$l"; then
      echo "$l"
      return
    fi
  done
  echo C.UTF-8
}
E2E_LOCALE=$(e2e_locale)

# A terminal type with 16 colours that terminfo knows.
e2e_term() {
  local t
  for t in tmux-256color screen-256color xterm-256color screen; do
    if infocmp "$t" >/dev/null 2>&1; then
      echo "$t"
      return
    fi
  done
  echo screen
}
E2E_TERM=$(e2e_term)

e2e_tmux() { LC_ALL=$E2E_LOCALE tmux -u -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" "$@"; }

e2e_fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  e2e_screen >&2 2>/dev/null
  echo "--------------" >&2
  exit 1
}

e2e_skip() {
  echo "SKIP: $*" >&2
  exit 77
}

e2e_need_built() {
  local program
  for program in "$@"; do
    [[ -x ${E2E_BUILD:?set E2E_BUILD to the build directory}/$program ]] ||
      e2e_skip "$E2E_BUILD/$program is not built"
  done
}

e2e_start() {
  local columns=${1:-80} rows=${2:-25}
  command -v tmux >/dev/null || e2e_skip "tmux is not installed"
  cat >"$E2E_DIR/tmux.conf" <<CONF
set -g default-terminal "$E2E_TERM"
set -g status off
set -g history-limit 1000
set -g escape-time 0
CONF
  cat >"$E2E_DIR/shell" <<SHELL
#!/usr/bin/env bash
exec env -i HOME="$E2E_DIR" PATH="$PATH" TERM="$E2E_TERM" LANG="$E2E_LOCALE" LC_ALL="$E2E_LOCALE" \
  PS1='e2e\$ ' bash --norc --noprofile -i
SHELL
  chmod +x "$E2E_DIR/shell"
  e2e_tmux new-session -d -s "$E2E_SESSION" -x "$columns" -y "$rows" "$E2E_DIR/shell" ||
    e2e_fail "tmux would not start"
  e2e_tmux set-option -g window-size manual >/dev/null 2>&1
  e2e_wait_for 'e2e$'
}

e2e_screen() { e2e_tmux capture-pane -p -t "$E2E_SESSION"; }
e2e_screen_colour() { e2e_tmux capture-pane -p -e -t "$E2E_SESSION"; }
e2e_row() { e2e_screen | sed -n "${1}p"; }
e2e_row_colour() { e2e_screen_colour | sed -n "${1}p"; }

e2e_keys() { e2e_tmux send-keys -t "$E2E_SESSION" "$@"; }

e2e_press_until() {
  local key=$1 text=$2
  for _ in 1 2 3 4 5; do
    e2e_keys "$key"
    for _ in $(seq 30); do
      e2e_screen | grep -qF -- "$text" && return 0
      sleep 0.1
    done
  done
  e2e_wait_for "$text"
}

e2e_pid() {
  local shell pid
  shell=$(e2e_tmux display-message -p -t "$E2E_SESSION" '#{pane_pid}')
  for _ in $(seq 50); do
    pid=$(pgrep -P "$shell" -x quastro | head -n 1)
    [[ -n $pid ]] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}

e2e_wait_for() {
  local text=$1 limit=${2:-$E2E_TIMEOUT} tries
  tries=$(awk -v s="$limit" 'BEGIN { print int(s * 10) }')
  while ((tries-- > 0)); do
    e2e_screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  e2e_fail "\"$text\" did not appear within $limit s"
}

e2e_wait_gone() {
  local text=$1 limit=${2:-$E2E_TIMEOUT} tries
  tries=$(awk -v s="$limit" 'BEGIN { print int(s * 10) }')
  while ((tries-- > 0)); do
    e2e_screen | grep -qF -- "$text" || return 0
    sleep 0.1
  done
  e2e_fail "\"$text\" was still on the screen after $limit s"
}

e2e_run() {
  rm -f "$E2E_DIR/exit" "$E2E_DIR/stty.before" "$E2E_DIR/stty.after"
  e2e_keys -l "clear; stty -g > $E2E_DIR/stty.before; $1; s=\$?; stty -g > $E2E_DIR/stty.after; echo EXIT:\$s > $E2E_DIR/exit"
  e2e_keys Enter
}

e2e_wait_exit() {
  local limit=${1:-$E2E_TIMEOUT} tries
  tries=$(awk -v s="$limit" 'BEGIN { print int(s * 10) }')
  while ((tries-- > 0)); do
    if [[ -s $E2E_DIR/exit ]]; then
      sed -n 's/^EXIT://p' "$E2E_DIR/exit"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "the command did not end within $limit s"
}

e2e_expect_row() {
  local n=$1 want=$2 got
  got=$(e2e_row "$n" | sed 's/[[:space:]]*$//')
  [[ $got == "$want" ]] || e2e_fail "row $n: expected \"$want\", got \"$got\""
}

# The colours of the cells ROW, FIRST..LAST (from 1) of one capture, one
# "FG/BG/BOLD" per cell, blank-separated. capture-pane -e writes only the
# changes of colour, carried over from row to row, so the whole screen is
# followed up to the row.
e2e_cell_colours() {
  e2e_screen_colour | LC_ALL=C awk -v row="$1" -v first="$2" -v last="${3:-$2}" '
    function sgr(params,   n, p, i, v) {
      n = split(params, p, ";")
      if (n == 0) { fg = 39; bg = 49; bold = 0; return }
      for (i = 1; i <= n; i++) {
        v = p[i] + 0
        if (p[i] == "" || v == 0) { fg = 39; bg = 49; bold = 0 }
        else if (v == 1) bold = 1
        else if (v == 22) bold = 0
        else if (v == 38 && p[i + 1] == 5) { fg = "38;5;" p[i + 2]; i += 2 }
        else if (v == 48 && p[i + 1] == 5) { bg = "48;5;" p[i + 2]; i += 2 }
        else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) fg = v
        else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107) || v == 49) bg = v
      }
    }
    function cell() { return fg "/" bg "/" bold }
    BEGIN { fg = 39; bg = 49; bold = 0; out = "" }
    {
      line = $0; c = 0
      while (length(line) > 0) {
        if (substr(line, 1, 2) == "\033[") {
          end = match(line, /[A-Za-z]/)
          if (substr(line, end, 1) == "m") sgr(substr(line, 3, end - 3))
          line = substr(line, end + 1)
          continue
        }
        ch = substr(line, 1, 1); line = substr(line, 2)
        if (ch >= "\200" && ch < "\300") continue  # inside a UTF-8 character
        c++
        if (NR == row && c >= first && c <= last) out = out (out == "" ? "" : " ") cell()
      }
      if (NR == row) {
        # Cells past the end of the captured line keep the colours reached.
        for (c++; c <= last; c++) if (c >= first) out = out (out == "" ? "" : " ") cell()
        print out
        exit
      }
    }'
}

# The colours of one cell as "FG BG".
e2e_colour_at() {
  local cell
  cell=$(e2e_cell_colours "$1" "$2")
  cell=${cell%/*}
  echo "${cell%/*} ${cell#*/}"
}

e2e_terminal_restored() {
  cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
    e2e_fail "terminal modes changed: $(cat "$E2E_DIR/stty.before") -> $(cat "$E2E_DIR/stty.after")"
}

# The shell reads and runs a new command line.
e2e_shell_usable() {
  e2e_keys -l 'echo ALIVE-$((6 * 7))'
  e2e_keys Enter
  e2e_wait_for ALIVE-42
}
