# Shared helpers of the end-to-end tests: the real binary in a private tmux server at
# 80x25, or with redirected input and output, each test in a fresh temporary folder.
# Sourced by tests/e2e/*_test.sh, which ctest runs as: bash TEST BINARY SOURCE-DIR.
set -euo pipefail

BIN=$(readlink -f "$1")
SRC=$(readlink -f "$2")
DECODE=$(dirname "$BIN")/dotward_decode
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-e2e-XXXXXX")
SOCK="dotward-e2e-$$-$RANDOM"
export TERM=${TERM:-xterm}
[ "$TERM" = dumb ] && export TERM=xterm
# Sanitizer builds: report leaks and errors, but never stop a test for a leak at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

cleanup() {
  [ -z "${fed_pid:-}" ] || kill "$fed_pid" 2>/dev/null || true
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if tmux -L "$SOCK" has-session 2>/dev/null; then
    echo "--- screen:" >&2
    tmux -L "$SOCK" capture-pane -p -t main >&2 || true
  fi
  exit 1
}

# The configuration for the built-in defaults with identifier " TEST" (speaker output).
write_config() { printf '%s\r\n' "${1:-\" TEST\",1,800,13,5,764,1,2,0,0}" >"$WORK/DOTWARD.CFG"; }

# Starts the keyer in the tmux pane; its exit status lands in $WORK/exit_status.
start_keyer() {
  tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
    "cd '$WORK' && '$BIN'; echo \$? > '$WORK/exit_status'; sleep 60"
}

screen() { tmux -L "$SOCK" capture-pane -p -t main; }
row() { screen | sed -n "${1}p"; }
send() { tmux -L "$SOCK" send-keys -t main "$@"; }

# Waits until the screen matches the extended regular expression.
wait_for() {
  local pattern=$1 seconds=${2:-10} i
  for ((i = 0; i < seconds * 20; i++)); do
    screen | grep -Eq -- "$pattern" && return 0
    sleep 0.05
  done
  fail "screen never showed /$pattern/ within ${seconds}s"
}

# Waits for the keyer to end and checks its exit status.
wait_exit() {
  local want=$1 seconds=${2:-5} i
  for ((i = 0; i < seconds * 20; i++)); do
    if [ -s "$WORK/exit_status" ]; then
      local got
      got=$(cat "$WORK/exit_status")
      [ "$got" = "$want" ] || fail "exit status $got, expected $want"
      return 0
    fi
    sleep 0.05
  done
  fail "the keyer did not end within ${seconds}s"
}

# Waits until the command succeeds, polling every 0.1 s; fails naming `what` after
# `seconds`.
wait_until() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what: not within ${seconds}s"
}

# Starts the keyer redirected in $WORK, its screen stream in out.txt and its keys from a
# FIFO held open on descriptor 3, so that a test types each key (`feed`) when the stream
# `shows` the state it answers; `finish_fed` waits for the end. $fed_pid is the keyer's
# (with a time limit in seconds, the limit's), ended by the cleanup if still running.
start_fed() {
  local limit=()
  [ -z "${1:-}" ] || limit=(timeout "$1")
  rm -f "$WORK/keys.fifo"
  mkfifo "$WORK/keys.fifo"
  : >"$WORK/out.txt"  # nothing of an earlier run's stream or messages
  : >"$WORK/err.txt"
  (cd "$WORK" && exec "${limit[@]}" "$BIN" <keys.fifo >out.txt 2>err.txt) &
  fed_pid=$!
  exec 3>"$WORK/keys.fifo"
}
feed() { printf '%b' "$1" >&3; }
# True when a line of out.txt matches the extended regular expression. Bash matches it
# itself: polling starts no process that could take the processor from a busy-waiting
# keyer.
shows() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ $1 ]] && return 0
  done <"$WORK/out.txt"
  return 1
}
# Sets $status to the keyer's exit status.
finish_fed() {
  status=0
  wait "$fed_pid" || status=$?
  exec 3>&-
}
