#!/usr/bin/env bash
# The guardian process: SIGKILL of the keyer during a dot and during the long dash leaves
# the port at its key-up byte, written by the guardian, which then exits (a key log, and a
# serial port through the modem-line shim on a pseudo-terminal); SIGKILL of the guardian
# alone changes nothing in the keying, and a new guardian takes over (or, where none can
# be started, the key goes up and the keyer ends with status 2); a clean Q leaves no
# process behind. With an end byte
# and a PTT line the guardian writes the end byte, then drops the line.
# keys the port
source "$(dirname "$0")/lib.sh"

SHIM=$(dirname "$BIN")/libserial_shim.so
bound=3 # seconds: loose; the figures belong in the report, not in the test

source "$(dirname "$0")/keyer_processes.sh"
keyer=
run_dir=
# A case of its own: its name, its folder under WORK, its configuration line and, when
# given, its device map.
begin_case() {
  case_name=$1
  run_dir=$WORK/$2
  mkdir -p "$run_dir"
  printf '%s\r\n' "$3" >"$run_dir/DOTWARD.CFG"
  [ $# -lt 4 ] || printf "$4" >"$run_dir/DOTWARD.DEV"
}
# Starts the keyer in `run_dir` with redirected input held open; extra environment in $@.
start_redirected() {
  mkfifo "$run_dir/input"
  (sleep 120 >"$run_dir/input") &
  holder=$!
  (cd "$run_dir" && exec env "$@" "$BIN" <input >screen.txt 2>errors.txt) &
  keyer=$!
}

key_log_ends() { [ "$(tail -n 1 "$run_dir/keys.log" 2>/dev/null | cut -d' ' -f2-)" = "$1" ]; }
shim_ends() { tail -n 1 "$run_dir/shim.log" 2>/dev/null | grep -Eq -- "$1"; }
key_log_downs() {
  local n
  n=$(grep -c ' 02FC 1$' "$run_dir/keys.log" 2>/dev/null) || true
  [ "${n:-0}" -gt "$1" ]
}

# SIGKILL to the keyer; the guardian must write the release and exit.
kill_keyer() {
  local guardian
  guardian=$(children_of "$keyer")
  [ -n "$guardian" ] || fail "$case_name: no guardian process"
  kill -KILL "$keyer"
  wait "$keyer" 2>/dev/null || true
  "$@" || fail "$case_name: not released by the guardian within ${bound}s"
  await "$bound" ended "$guardian" || fail "$case_name: the guardian $guardian did not exit"
  kill "$holder" 2>/dev/null || true
  echo "ok: $case_name"
}

dot_config='"E",0,800,2,2,764,1,2,0,0'           # a 0.6 s dot at 2 WPM
dash_config='" TEST",0,800,13,5,764,1,2,1,5'     # the 5 s port long dash first

for what in dot dash; do
  # The key log.
  config=${what}_config
  begin_case "key log, SIGKILL during the $what" "log-$what" "${!config}" '[ports]\n2FC = log:keys.log\n'
  start_redirected
  if [ "$what" = dot ]; then
    await 10 key_log_ends "02FC 1" || fail "$case_name: the key never went down"
  else
    await 10 key_log_downs 20 || fail "$case_name: the long dash never keyed"
  fi
  kill_keyer await "$bound" key_log_ends "02FC 2 guardian"

  # A serial port: the shim gives a pseudo-terminal modem lines, per process.
  [ -f "$SHIM" ] || { echo "skip: serial, SIGKILL during the $what: no $SHIM"; continue; }
  begin_case "serial, SIGKILL during the $what" "serial-$what" "${!config}"
  # A pseudo-terminal that stays open for the run: a tmux pane's.
  tmux -L "$SOCK" -f /dev/null new-session -d -s "pty-$what" -x 80 -y 25 "sleep 120"
  tty=$(tmux -L "$SOCK" display -p -t "pty-$what" '#{pane_tty}')
  printf '[ports]\n2FC = serial:%s\n' "$tty" >"$run_dir/DOTWARD.DEV"
  start_redirected LD_PRELOAD="$SHIM" DOTWARD_SHIM_LOG="$run_dir/shim.log" DOTWARD_SHIM_PID=1 \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
  # Key down (1): DTR raised, RTS lowered, by the keyer, in one ioctl.
  await 10 shim_ends "^SET DTR -> DTR pid $keyer\$" ||
    fail "$case_name: the key never went down ($(tail -n 2 "$run_dir/shim.log" 2>/dev/null))"
  [ "$what" = dash ] && sleep 0.5 # well into the long dash
  guardian=$(children_of "$keyer")
  kill_keyer await "$bound" shim_ends "^SET RTS -> RTS pid ${guardian:-none}\$"
done

# The PTT line and the end byte: SIGKILL during the long dash leaves the port at its end
# byte, then the PTT line off, both written by the guardian.
begin_case "PTT and end byte, SIGKILL during the dash" ptt "$dash_config" \
  '[ports]\n2FC = log:keys.log end=0\n[ptt]\nline = log:keys.log\nlead = 20\ntail = 200\n'
start_redirected
await 10 key_log_downs 20 || fail "$case_name: the long dash never keyed"
grep -q ' PTT 1$' "$run_dir/keys.log" || fail "$case_name: PTT never raised"
ptt_released() {
  key_log_ends "PTT 0 guardian" &&
    [ "$(tail -n 2 "$run_dir/keys.log" | head -n 1 | cut -d' ' -f2-)" = "02FC 0 guardian" ]
}
kill_keyer await "$bound" ptt_released

# SIGKILL of the guardian alone: the keyer keys on, says so and starts a new guardian at
# once, holding the same port: a SIGKILL of the keyer later is released by that one.
begin_case "guardian killed alone" guardian-alone "$dash_config" '[ports]\n2FC = log:keys.log\n'
start_redirected
await 10 key_log_downs 20 || fail "$case_name: the long dash never keyed"
guardian=$(children_of "$keyer")
[ -n "$guardian" ] || fail "$case_name: no guardian process"
kill -KILL "$guardian"
await "$bound" ended "$guardian" || fail "$case_name: the guardian survived SIGKILL"
replaced() { local now; now=$(children_of "$keyer"); [ -n "$now" ] && [ "$now" != "$guardian" ]; }
await "$bound" replaced || fail "$case_name: no new guardian"
await "$bound" grep -q "the guardian process $guardian ended: a new one, process $(children_of "$keyer")" \
  "$run_dir/errors.txt" || fail "$case_name: stderr: $(cat "$run_dir/errors.txt")"
# The long dash goes on: its key-down byte logged again and again, no guardian line.
key_log_grew() { [ "$(wc -l <"$run_dir/keys.log")" -gt "$1" ]; }
await 10 key_log_grew $(($(wc -l <"$run_dir/keys.log") + 20)) ||
  fail "$case_name: keying stopped"
grep -q guardian "$run_dir/keys.log" && fail "$case_name: a guardian line in the key log"
kill_keyer await "$bound" key_log_ends "02FC 2 guardian"

# A guardian that cannot be replaced (no process may be forked: the keyer's user is at its
# process limit, 3, which the keyer's two threads and a process of the same user's fill):
# the key goes up at once and the keyer ends with a run-time error. The limit counts every
# process of the user on the machine, so the user is one of its own (no process of another
# test or container runs as it), not nobody.
lone=$((61000 + $$ % 1000))
# Threads a process has beyond its own: none natively; under qemu-user one more (the
# emulator's), which the limit counts too.
sleep 5 &
sleep 0.5
extra=$(($(ls /proc/$!/task | wc -l) - 1))
kill $! 2>/dev/null || true
wait $! 2>/dev/null || true
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  begin_case "guardian killed alone, none can be started" guardian-none "$dash_config" \
    '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n'
  chown -R "$lone" "$run_dir"
  chmod o+x "$WORK"
  # A copy the other user can reach: the checkout's own folders may be closed to it.
  install -m 755 "$BIN" "$WORK/dotward"
  (cd "$run_dir" && ulimit -u $((3 + 2 * extra)) && exec setpriv --reuid="$lone" --regid=nogroup --clear-groups \
    env ASAN_OPTIONS=detect_leaks=0 "$WORK/dotward" </dev/null >screen.txt 2>errors.txt) &
  keyer=$!
  fed_pid=$keyer # ended by the cleanup if a check fails
  await 10 key_log_downs 20 || fail "$case_name: the long dash never keyed"
  guardian=$(children_of "$keyer")
  [ -n "$guardian" ] || fail "$case_name: no guardian process"
  setpriv --reuid="$lone" --regid=nogroup --clear-groups sleep 30 &
  filler=$!
  at_limit() { [ "$(ps -u "$lone" -L --no-headers | wc -l)" -ge $((4 + 3 * extra)) ]; }
  await "$bound" at_limit || fail "$case_name: the process limit was not reached"
  kill -KILL "$guardian"
  await "$bound" key_log_ends "02FC 2" || fail "$case_name: the key stayed down"
  await "$bound" ended "$keyer" || fail "$case_name: the keyer did not end"
  status=0
  wait "$keyer" || status=$?
  kill "$filler" 2>/dev/null || true
  [ "$status" -eq 2 ] || fail "$case_name: exit status $status, not 2: $(cat "$run_dir/errors.txt")"
  grep -q "the guardian process $guardian ended and no new one could be started" \
    "$run_dir/errors.txt" || fail "$case_name: stderr: $(cat "$run_dir/errors.txt")"
  grep -q "Device unavailable" "$run_dir/screen.txt" "$run_dir/errors.txt" ||
    fail "$case_name: no run-time error report"
  echo "ok: $case_name"
else
  echo "skip: guardian killed alone, none can be started: needs root and setpriv"
fi

# The stuck-key limit: a long dash longer than it is released by the guardian, which ends
# the keyer with SIGTERM; the keyer's own handler then leaves the key up too. The guardian
# judges from samples 150 to 350 ms apart: a sample in the element before the dash, with
# the key-up between them missed, may count the dash as down up to 0.35 s early; and the
# release comes up to 0.7 s after the limit (two samples, each up to 0.35 s late).
limit=2
begin_case "stuck-key limit" stuck "$dash_config" \
  "[ports]\n2FC = log:keys.log\n[safety]\nlongest_key_down = $limit\n"
start_redirected
await 10 key_log_downs 20 || fail "$case_name: the long dash never keyed"
guardian=$(children_of "$keyer")
await $((limit + 2 * bound)) ended "$keyer" || fail "$case_name: the keyer did not end"
status=0
wait "$keyer" || status=$?
kill "$holder" 2>/dev/null || true
[ "$status" -eq 143 ] || fail "$case_name: exit status $status, not SIGTERM's 143"
grep -q ' 02FC 2 guardian$' "$run_dir/keys.log" || fail "$case_name: no guardian release"
key_log_ends "02FC 2" || fail "$case_name: key log ends $(tail -n 1 "$run_dir/keys.log")"
# Held down from the start of the last run of key-down lines before the guardian's.
held=$(awk '$3 == 1 && !down { since = $1; down = 1 } $3 != 1 { down = 0 }
  $4 == "guardian" { print $1 - since; exit }' "$run_dir/keys.log")
awk -v held="$held" -v limit="$limit" -v bound="$bound" \
  'BEGIN { exit !(held > limit - 0.35 && held < limit + bound) }' ||
  fail "$case_name: released after ${held:-?} s of key-down"
await "$bound" ended "$guardian" || fail "$case_name: the guardian did not exit"
echo "ok: $case_name"

# A clean Q in a real terminal: no keyer and no guardian left, no guardian line.
begin_case "clean Q" quit '"EE",0,800,30,5,764,1,2,0,0' '[ports]\n2FC = log:keys.log\n'
tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
  "cd '$run_dir' && sh -c 'echo \$\$ > pid; exec \"$BIN\"'; echo \$? > exit_status; sleep 60"
await 10 test -s "$run_dir/pid" || fail "$case_name: the keyer did not start"
keyer=$(cat "$run_dir/pid")
await 10 key_log_ends "02FC 1" || fail "$case_name: the key never went down"
guardian=$(children_of "$keyer")
[ -n "$guardian" ] || fail "$case_name: no guardian process"
send q y Enter
await 10 test -s "$run_dir/exit_status" || fail "$case_name: Q did not end the keyer"
[ "$(cat "$run_dir/exit_status")" = 0 ] || fail "$case_name: exit status $(cat "$run_dir/exit_status")"
[ ! -e "/proc/$keyer" ] || fail "$case_name: the keyer $keyer is still there"
[ ! -e "/proc/$guardian" ] || fail "$case_name: the guardian $guardian is still there"
key_log_ends "02FC 2" || fail "$case_name: key log ends $(tail -n 1 "$run_dir/keys.log")"
grep -q guardian "$run_dir/keys.log" && fail "$case_name: a guardian line in the key log"
echo "ok: $case_name"
