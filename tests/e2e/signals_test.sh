#!/usr/bin/env bash
# SIGTERM, SIGINT, SIGHUP and SIGQUIT in a real terminal: during a dot on the port, during
# the long dash, at a dialog's prompt, and during speaker keying. Each time the process
# ends by the signal, the last line of the key log is the key-up byte (written when the
# key was down), and the terminal's settings are what they were before the keyer started.
# keys the port
source "$(dirname "$0")/lib.sh"

# One run in a fresh folder and tmux session. The pane records the terminal's settings
# before and after, and the exit status; the keyer writes its pid through the exec.
run_dir=
start_case() {
  run_dir="$WORK/$1"
  mkdir -p "$run_dir"
  printf '%s\r\n' "$2" >"$run_dir/DOTWARD.CFG"
  printf '%b' "$3" >"$run_dir/DOTWARD.DEV"
  # A fresh tmux server each time: a server still exiting after its last session refuses
  # a new one ("server exited unexpectedly").
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
  SOCK="dotward-e2e-$$-$1"
  tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
    "cd '$run_dir' && ulimit -c 0 && stty -g > stty.before; sh -c 'echo \$\$ > pid; exec \"$BIN\"'; echo \$? > exit_status; stty -g > stty.after; sleep 60"
  local i
  for ((i = 0; i < 100; i++)); do [ -s "$run_dir/pid" ] && break; sleep 0.05; done
  [ -s "$run_dir/pid" ] || fail "$1: the keyer did not start"
}

last_lines() { tail -n "$1" "$run_dir/keys.log" 2>/dev/null | cut -d' ' -f2- | tr '\n' '|'; }

# Waits until the key log's last n lines are all the key-down byte.
wait_key_down() {
  local n=$1 want i
  want=$(for ((i = 0; i < n; i++)); do printf '02FC 1|'; done)
  for ((i = 0; i < 300; i++)); do
    [ "$(last_lines "$n")" = "$want" ] && return 0
    sleep 0.02
  done
  fail "$case_name: the key never stayed down ($(last_lines 3))"
}

# Sends the signal and checks how the process ended.
signal_and_check() {
  local signal=$1 number=$2 keyed_down=$3 pid sent gone i
  pid=$(cat "$run_dir/pid")
  sent=$EPOCHREALTIME
  kill -s "$signal" "$pid"
  for ((i = 0; i < 2000; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.001
  done
  gone=$EPOCHREALTIME
  kill -0 "$pid" 2>/dev/null && fail "$case_name: still running a second after SIG$signal"
  local ms=$(((${gone/./} - ${sent/./}) / 1000))
  for ((i = 0; i < 100; i++)); do [ -s "$run_dir/stty.after" ] && break; sleep 0.05; done
  [ "$(cat "$run_dir/exit_status")" = $((128 + number)) ] ||
    fail "$case_name: exit status $(cat "$run_dir/exit_status"), not $((128 + number))"
  cmp -s "$run_dir/stty.before" "$run_dir/stty.after" ||
    fail "$case_name: terminal settings not restored: $(cat "$run_dir/stty.after")"
  if [ "$keyed_down" = yes ]; then
    [ "$(last_lines 2)" = "02FC 1|02FC 2|" ] || fail "$case_name: key log ends $(last_lines 3)"
  elif [ "$keyed_down" = no ]; then
    [ "$(last_lines 1)" = "02FC 2|" ] || fail "$case_name: key log ends $(last_lines 3)"
  fi
  printf '%-22s gone after %4d ms, key log ends %s\n' "$case_name" "$ms" "$(last_lines 1)"
  # A long dash's key log is large; only its end mattered.
  rm -f "$run_dir/keys.log"
}

port_map='[ports]\n2FC = log:keys.log\n'
recording() { [ "$(head -c 4 "$run_dir/beacon.wav" 2>/dev/null)" = RIFF ]; }
for signal in TERM:15 INT:2 HUP:1 QUIT:3; do
  name=${signal%:*} number=${signal#*:}

  # A dot of 0.6 s at 2 WPM, so that the signal lands while the key is down.
  case_name="SIG$name dot"
  start_case "$name-dot" '"E",0,800,2,2,764,1,2,0,0' "$port_map"
  wait_key_down 1
  signal_and_check "$name" "$number" yes

  # The 3 s long dash, after a one-letter identifier: the key-down byte written again
  # and again.
  case_name="SIG$name long dash"
  start_case "$name-dash" '"E",0,800,13,5,764,1,2,1,3' "$port_map"
  wait_key_down 20
  signal_and_check "$name" "$number" yes

  # Waiting at the speeds prompt, between two characters: the key is up.
  case_name="SIG$name dialog"
  start_case "$name-dialog" '" TEST",0,800,13,5,764,1,2,0,0' "$port_map"
  wait_for '^AVAILABLE KEYBOARD COMMANDS:'
  send c
  wait_for '^Enter FAST and SLOW code speeds, separated by commas'
  if [ "$name" = TERM ]; then  # once: the keyer's terminal mode is not the shell's
    pane_tty=$(tmux -L "$SOCK" display -p -t main '#{pane_tty}')
    ! stty -g <"$pane_tty" | cmp -s - "$run_dir/stty.before" ||
      fail "$case_name: the terminal is in the shell's mode while the keyer runs"
  fi
  signal_and_check "$name" "$number" no

  # Speaker keying recorded to a WAV file; no port is written.
  case_name="SIG$name speaker"
  start_case "$name-speaker" '" TEST",1,800,13,5,764,1,2,0,0' "[speaker]\noutput = wav:beacon.wav\n$port_map"
  wait_until 10 "$case_name: the recording" recording
  signal_and_check "$name" "$number" none
  [ ! -e "$run_dir/keys.log" ] || fail "$case_name: the port was written"
  [ "$(head -c 4 "$run_dir/beacon.wav")" = RIFF ] || fail "$case_name: no WAV recording"
done

# The terminal itself goes away during the long dash: its session is killed, the keyer
# gets SIGHUP and its input ends; the key still goes up last.
case_name="hangup long dash"
start_case hangup '"E",0,800,13,5,764,1,2,1,3' "$port_map"
wait_key_down 20
pid=$(cat "$run_dir/pid")
tmux -L "$SOCK" kill-session -t main
# Its shell dies with the session, so the ended keyer may be left a zombie of a parent
# that does not reap: that counts as gone.
running() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
for ((i = 0; i < 300; i++)); do running "$pid" || break; sleep 0.01; done
running "$pid" && fail "$case_name: still running 3 s after the terminal went away"
[ "$(last_lines 2)" = "02FC 1|02FC 2|" ] || fail "$case_name: key log ends $(last_lines 3)"
echo "$case_name: key log ends $(last_lines 1)"
echo ok
