# keys the port
# dotward.service's console without systemd: the session script run as the unit runs it
# (in the working folder, with RUNTIME_DIRECTORY), and dotward-console in an operator's
# terminal of 80x25.
# * The console attaches and shows the keyer's screen; C typed there changes the speeds
#   (S shows them); Ctrl-b d detaches and leaves the keyer keying; a larger terminal does not resize it.
# * A user the console does not let in yet is told to wait, and attaches once let in.
# * SIGTERM to the script reaches the keyer, which puts the key up before the session
#   goes, and the script ends by that signal.
# * SIGABRT to the script (systemd's watchdog: the keyer stopped answering) kills the
#   keyer, whose guardian puts the key up; the script ends as the keyer did.
# * The journal holds the keyer's standard error and the script's own words, never the
#   pane shell's on a killed keyer ("Killed bash -c ...").
# * The script ends with the keyer's exit status: 0 after Q, 1 for a malformed device map
#   (its message on the script's standard error), 2 for a run-time error under
#   --unattended (without waiting for a key), a failure when the session is killed.
source "$(dirname "$0")/lib.sh"

SESSION_SCRIPT=$SRC/service/dotward-session
CONSOLE=$SRC/service/dotward-console
RUN=$WORK/run
INNER=$RUN/console
inner() { tmux -S "$INNER" "$@"; }
inner_screen() { inner capture-pane -p -t dotward; }
alive() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $s != Z* ]]; }
cleanup_console() {
  tmux -S "$INNER" kill-server 2>/dev/null || true
  cleanup
}
trap cleanup_console EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- operator's terminal:" >&2
  tmux -L "$SOCK" capture-pane -p -t main >&2 2>/dev/null || true
  echo "--- the keyer's session:" >&2
  inner_screen >&2 2>/dev/null || true
  echo "--- the script's standard error:" >&2
  cat "$WORK/journal" >&2 2>/dev/null || true
  exit 1
}
# Polls a command until it succeeds.
until_true() {
  local what=$1 i
  shift
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "$what"
}

# Starts the session script in the background as systemd would; its pid is $script.
start_session() {
  rm -rf "$RUN"
  mkdir -m 0750 "$RUN"
  # As the unit's system user, whose login shell is nologin.
  (cd "$WORK" && SHELL=/usr/sbin/nologin RUNTIME_DIRECTORY=$RUN exec "$SESSION_SCRIPT" "$BIN" "$@") \
    >"$WORK/out" 2>"$WORK/journal" &
  script=$!
}
# Waits for the script to end; its exit status is $ended.
wait_script() {
  until_true "the session script did not end" ended_script
  ended=0
  wait "$script" || ended=$?
}
inner_shows() { inner_screen 2>/dev/null | grep -Eq -- "$1"; }
wait_inner() { until_true "the session never showed /$1/" inner_shows "$1"; }
attached() { [ "$(inner display-message -p -t dotward '#{session_attached}')" = "$1" ]; }
ended_script() { ! alive "$script"; }

printf '" TEST",0,800,13,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$WORK/DOTWARD.DEV"

start_session
wait_inner '^ TEST'
[ "$(inner display-message -p -t dotward '#{window_width}x#{window_height} #{status}')" = "80x25 off" ] ||
  fail "the session is not 80x25 without a status line"
[ "$(inner display-message -p -t dotward '#{pane_current_path}')" = "$WORK" ] ||
  fail "the keyer does not run in its working folder"
grep -q 'dotward-console' "$WORK/out" || fail "the script does not say how to attach: $(cat "$WORK/out")"
keyer=$(<"$RUN/keyer.pid")
alive "$keyer" || fail "no keyer process"

# The operator's terminal, 80x25 with no status line of its own, runs dotward-console.
tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
  "env -u TMUX '$CONSOLE' -S '$INNER'; echo \$? >'$WORK/console_status'; sleep 60" \; \
  set-option -t main status off
# It shows the keyer's own screen, row for row.
same_screen() { [ "$(screen | sed 25d)" = "$(inner_screen | sed 25d)" ] && screen | grep -q '^DOTWARD$'; }
until_true "the console does not show the keyer's screen" same_screen
attached 1 || fail "no client attached"

# A command key typed there reaches the keyer.
send c
wait_for '^Enter FAST and SLOW code speeds, separated by commas$'
send '25,8' Enter
# S shows the configuration in force (and is answered with no: nothing saved).
send s
wait_for '^Y for yes$'
wait_for '^Code speeds: FAST 25 SLOW 8 WPM'
inner_shows '^Code speeds: FAST 25 SLOW 8 WPM' || fail "the keyer's own screen lacks the new speed"
send n Enter
wait_for '^ TEST'

# Ctrl-b d: the console ends, the keyer goes on keying.
send C-b d
until_true "dotward-console did not end on Ctrl-b d" test -s "$WORK/console_status"
[ "$(<"$WORK/console_status")" = 0 ] || fail "dotward-console ended with $(<"$WORK/console_status")"
alive "$keyer" || fail "detaching ended the keyer"
lines=$(wc -l <"$WORK/keys.log")
keyed_more() { [ "$(wc -l <"$WORK/keys.log")" -gt "$lines" ]; }
until_true "nothing more was keyed after detaching" keyed_more
attached 0 || fail "still attached"

# Attaching from a larger terminal leaves the keyer's screen at 80x25.
tmux -L "$SOCK" new-session -d -s wide -x 120 -y 40 "env -u TMUX '$CONSOLE' -S '$INNER'"
until_true "the larger console did not attach" attached 1
[ "$(inner display-message -p -t dotward '#{window_width}x#{window_height}')" = 80x25 ] ||
  fail "attaching resized the keyer's screen"
tmux -L "$SOCK" kill-session -t wide
until_true "the larger console did not detach" attached 0

# A user the console has not let in yet, as a member new to the group is for a second or
# two: dotward-console says that it waits, not tmux's bare "access not allowed", and
# attaches once tmux is told the user (as the session tells it the group's members).
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chmod o+x "$WORK" "$RUN"
  chmod o+rw "$INNER"
  # A copy the other user can reach: the checkout's own folders may be closed to it.
  install -m 755 "$CONSOLE" "$WORK/dotward-console"
  tmux -L "$SOCK" new-session -d -s other -x 80 -y 25 \
    "setpriv --reuid=nobody --regid=\$(id -g nobody) --clear-groups env -u TMUX HOME=/ \
      '$WORK/dotward-console' -S '$INNER'; echo \$? >'$WORK/other_status'; sleep 60"
  other() { tmux -L "$SOCK" capture-pane -p -t other; }
  says_wait() { other | grep -q "^dotward-console: waiting for the beacon's console to let nobody in$"; }
  until_true "the user not let in yet was not told to wait: $(other)" says_wait
  sleep 1
  other | grep -q 'access not allowed' && fail "tmux's bare refusal was shown: $(other)"
  [ ! -e "$WORK/other_status" ] || fail "dotward-console did not wait: $(other)"
  attached 0 || fail "a user not let in is attached"
  inner server-access -a nobody
  until_true "the user let in did not attach" attached 1
  tmux -L "$SOCK" kill-session -t other
  until_true "the user let in did not detach" attached 0
fi

# SIGTERM: the keyer puts the key up and ends, then the session goes; the script ends by
# the same signal.
kill -TERM "$script"
wait_script
[ "$ended" = $((128 + $(kill -l TERM))) ] || fail "after SIGTERM the script ended with $ended"
alive "$keyer" && fail "the keyer outlived the script"
inner has-session 2>/dev/null && fail "the session outlived the script"
[ "$(tail -1 "$WORK/keys.log" | awk '{ print $3 }')" = 2 ] ||
  fail "the last byte keyed is not key-up: $(tail -1 "$WORK/keys.log")"

# Q answered with Y: status 0, the service's clean end.
start_session
wait_inner '^ TEST'
inner send-keys -t dotward q
wait_inner '^Quit and exit to DOS\? \(Y for yes\)\?$'
inner send-keys -t dotward y Enter
wait_script
[ "$ended" = 0 ] || fail "after Q the script ended with $ended"

# The session killed from the console: the keyer is hung up, which is a failure (the
# unit restarts it).
start_session
wait_inner '^ TEST'
keyer=$(<"$RUN/keyer.pid")
inner kill-session -t dotward
wait_script
alive "$keyer" && fail "the keyer outlived its session"
[ "$ended" -gt 128 ] || fail "a killed session ended the script with $ended"

# The watchdog's SIGABRT with the keyer hung (stopped): the keyer is killed, its guardian
# puts the key up, and the script ends with the keyer's status, saying why.
start_session
wait_inner '^ TEST'
keyer=$(<"$RUN/keyer.pid")
kill -STOP "$keyer"
kill -ABRT "$script"
wait_script
alive "$keyer" && fail "the hung keyer outlived the watchdog's signal"
[ "$ended" = $((128 + $(kill -l KILL))) ] || fail "after the watchdog's signal the script ended with $ended"
until_true "the guardian did not put the key up" grep -q ' 2 guardian$' "$WORK/keys.log"
grep -q 'stopped answering the watchdog' "$WORK/journal" || fail "the journal does not say why"
if grep -Eq 'Killed|Terminated' "$WORK/journal"; then
  fail "the pane's shell spoke in the journal: $(grep -E 'Killed|Terminated' "$WORK/journal")"
fi

# A malformed device map: status 1, and the keyer's message comes out on the script's
# standard error (the journal).
printf '[ports]\n2FC = nowhere\n' >"$WORK/DOTWARD.DEV"
start_session
wait_script
[ "$ended" = 1 ] || fail "a malformed device map ended the script with $ended"
grep -q 'DOTWARD.DEV:2' "$WORK/journal" || fail "the keyer's message is not on standard error"

# A run-time error, run as the unit runs it (--unattended): the report is drawn and the
# keyer ends with status 2 at once, with nobody to press a key, so the unit can restart it.
printf '[speaker]\noutput = silent\n[ports]\n2FC = serial:/dev/null/ttyUSB9\n' >"$WORK/DOTWARD.DEV"
start_session --unattended
wait_script
[ "$ended" = 2 ] || fail "a run-time error under --unattended ended the script with $ended"
grep -q 'serial /dev/null/ttyUSB9: Not a directory' "$WORK/journal" ||
  fail "the cause is not on standard error"
echo "PASS"
