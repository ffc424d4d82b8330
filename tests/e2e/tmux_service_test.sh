# The tmux launcher of examples/: the beacon comes up detached at 80x25 in its working
# folder and keeps that size when a larger terminal attaches, keys its identifier, refuses
# a second start under the same name and a folder without DOTWARD.CFG, and ends on Q
# answered with y (exit status 0) and when its session is killed.
source "$(dirname "$0")/lib.sh"

LAUNCH=$SRC/examples/dotward-tmux.sh
SESSION="beacon-$$"
# tmux leaves its socket behind after kill-server.
trap 'cleanup; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"' EXIT
# Keep the screen after the program ends, for the report of a failure.
echo 'set -g remain-on-exit on' >"$WORK/tmux.conf"

write_config
printf '[speaker]\noutput = silent\n' >"$WORK/DOTWARD.DEV"

# The program as the launcher starts it, with its exit status kept in $WORK/status
# (tmux itself can be slow to reap a pane's process and learn its status).
printf '#!/usr/bin/env bash\n%q\necho $? >%q\n' "$BIN" "$WORK/status" >"$WORK/keyer"
chmod +x "$WORK/keyer"

launch() { bash "$LAUNCH" -L "$SOCK" -f "$WORK/tmux.conf" "$@"; }
pane() { tmux -L "$SOCK" display-message -p -t "$1" "$2"; }
screen_of() { tmux -L "$SOCK" capture-pane -p -t "$1"; }
fail() {
  echo "FAIL: $*" >&2
  for s in $(tmux -L "$SOCK" list-sessions -F '#{session_name}' 2>/dev/null); do
    echo "--- screen of $s:" >&2
    screen_of "$s" >&2 || true
  done
  exit 1
}
# The row below the last help line, where the echo of transmitted characters begins.
echo_row() { screen_of "$1" | awk 'shown { print; exit } /^P = change output Port/ { shown = 1 }'; }
wait_echo() {
  local session=$1 text=$2 i
  for ((i = 0; i < 300; i++)); do
    [[ $(echo_row "$session") == "$text"* ]] && return 0
    sleep 0.05
  done
  fail "$session never echoed \"$text\""
}
# True while the process runs (a zombie has ended).
running() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }
wait_gone() {
  local i
  for ((i = 0; i < 200; i++)); do
    running "$1" || return 0
    sleep 0.05
  done
  fail "process $1 still runs $2"
}

# Started from elsewhere, the beacon runs in the folder it is given.
(cd / && launch -s "$SESSION" -b "$WORK/keyer" "$WORK") >"$WORK/launch.out" 2>&1 ||
  fail "the launcher failed: $(cat "$WORK/launch.out")"
grep -q "attach -t $SESSION" "$WORK/launch.out" || fail "no attach hint: $(cat "$WORK/launch.out")"
[ "$(pane "$SESSION" '#{window_width}x#{window_height}')" = 80x25 ] || fail "the window is not 80x25"
[ "$(pane "$SESSION" '#{pane_current_path}')" = "$(readlink -f "$WORK")" ] ||
  fail "the beacon runs in $(pane "$SESSION" '#{pane_current_path}'), not $WORK"
wait_echo "$SESSION" ' TEST'
[ "$(screen_of "$SESSION" | sed -n 1p)" = DOTWARD ] || fail "DOTWARD is not on the first row"
pid=$(pgrep -P "$(pane "$SESSION" '#{pane_pid}')") || fail "no keyer process"

# An operator attaching from a larger terminal does not resize the beacon's screen.
tmux -L "$SOCK" new-session -d -s "viewer-$$" -x 120 -y 40 \
  "TMUX= tmux -L '$SOCK' attach -t '$SESSION'"
for ((i = 0; i < 100; i++)); do
  [ "$(pane "$SESSION" '#{session_attached}')" = 1 ] && break
  sleep 0.05
done
[ "$(pane "$SESSION" '#{session_attached}')" = 1 ] || fail "the viewer did not attach"
[ "$(pane "$SESSION" '#{window_width}x#{window_height}')" = 80x25 ] ||
  fail "attaching resized the window to $(pane "$SESSION" '#{window_width}x#{window_height}')"
tmux -L "$SOCK" kill-session -t "viewer-$$"

# A second start under the same name is refused and leaves the running beacon alone.
if launch -s "$SESSION" -b "$BIN" "$WORK" >"$WORK/again.out" 2>&1; then fail "a second start was accepted"; fi
grep -q 'already running' "$WORK/again.out" || fail "second start: $(cat "$WORK/again.out")"
running "$pid" || fail "the running beacon was stopped"

# A folder without DOTWARD.CFG is refused before anything starts.
mkdir "$WORK/empty"
if launch -s "empty-$$" -b "$BIN" "$WORK/empty" >"$WORK/empty.out" 2>&1; then fail "started without DOTWARD.CFG"; fi
grep -q 'no DOTWARD.CFG' "$WORK/empty.out" || fail "no configuration: $(cat "$WORK/empty.out")"
tmux -L "$SOCK" has-session -t "=empty-$$" 2>/dev/null && fail "a session started without DOTWARD.CFG"

# Q, then y: the beacon ends with status 0.
tmux -L "$SOCK" send-keys -t "$SESSION" q
for ((i = 0; i < 100; i++)); do
  screen_of "$SESSION" | grep -q 'Quit' && break
  running "$pid" || break
  sleep 0.05
done
running "$pid" && tmux -L "$SOCK" send-keys -t "$SESSION" y Enter
wait_gone "$pid" "after Q"
for ((i = 0; i < 100; i++)); do
  [ -s "$WORK/status" ] && break
  sleep 0.05
done
[ "$(cat "$WORK/status" 2>/dev/null)" = 0 ] ||
  fail "exit status '$(cat "$WORK/status" 2>/dev/null)' after Q"

# Killing the session hangs the beacon up: it ends too.
launch -s "kill-$$" -b "$BIN" "$WORK" >/dev/null || fail "the launcher failed the second time"
wait_echo "kill-$$" ' T'
pid=$(pane "kill-$$" '#{pane_pid}')
tmux -L "$SOCK" kill-session -t "kill-$$"
wait_gone "$pid" "after the session was killed"
echo "PASS"
