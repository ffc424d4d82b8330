#!/usr/bin/env bash
# `dotward --release`, the services' stop step: after the keyer and its guardian are
# killed together (which nothing running bare can answer: the key log ends key-down), it
# gives each port the map wires its end byte, else DOTWARD.CFG's key-up value, then drops
# the PTT line, writing nothing else; a device that is not there is said and passed over;
# a keyer running in the folder, or a malformed map, is refused with status 1 and nothing
# written.
source "$(dirname "$0")/lib.sh"

SHIM=$(dirname "$BIN")/libserial_shim.so
dash_config='" TEST",0,800,13,5,764,1,2,1,5' # the 5 s port long dash first

source "$(dirname "$0")/keyer_processes.sh"
last_lines() { tail -n "$1" "$dir/keys.log" | cut -d' ' -f2- | tr '\n' '|'; }
downs() {
  local n
  n=$(grep -c ' 02FC 1$' "$dir/keys.log" 2>/dev/null) || true
  [ "${n:-0}" -gt 20 ]
}

# Starts the keyer in `dir` with input held open.
start_keyer_in() {
  mkfifo "$dir/input"
  (sleep 60 >"$dir/input") &
  (cd "$dir" && exec env "$@" "$BIN" <input >screen.txt 2>errors.txt) &
  keyer=$!
}
release() {
  status=0
  (cd "$dir" && exec env "$@" "$BIN" --release >out.txt 2>err.txt) || status=$?
}

# The double kill, in the long dash: the guardian first, the keyer at once after it.
# Each case: its name, its map, the key log's last lines once released.
while IFS=';' read -r name map want; do
  dir=$WORK/$name
  mkdir "$dir"
  printf '%s\r\n' "$dash_config" >"$dir/DOTWARD.CFG"
  printf "$map" >"$dir/DOTWARD.DEV"
  start_keyer_in
  await 10 downs || fail "$name: the long dash never keyed"
  guardian=$(children_of "$keyer")
  [ -n "$guardian" ] || fail "$name: no guardian"
  kill -KILL "$guardian" "$keyer"
  wait "$keyer" 2>/dev/null || true
  sleep 0.3
  # Nothing is left to release: bare, the key stays down.
  [ "$(last_lines 1)" = "02FC 1|" ] || [ "$(last_lines 2)" = "02FC 1|PTT 1|" ] ||
    echo "note: $name: released before --release ($(last_lines 2))"
  release
  [ "$status" -eq 0 ] || fail "$name: --release status $status: $(cat "$dir/err.txt")"
  lines=$(grep -c . "$dir/err.txt")
  [ "$(last_lines "$lines")" = "$want" ] || fail "$name: the key log ends $(last_lines 3), not $want"
  grep -q "^dotward: released port 2FCH: log keys.log: ${want:5:1}\$" "$dir/err.txt" ||
    fail "$name: stderr: $(cat "$dir/err.txt")"
  echo "ok: double kill, $name"
done <<'CASES'
key-up value;[ports]\n2FC = log:keys.log\n;02FC 2|
end byte and PTT;[ports]\n2FC = log:keys.log end=0\n[ptt]\nline = log:keys.log\nlead = 20\n;02FC 0|PTT 0|
CASES

# A serial port (the shim gives a pseudo-terminal modem lines): one TIOCMSET, of the key-up
# value (RTS), by the release, and the port left at speed 0.
if [ -f "$SHIM" ]; then
  dir=$WORK/serial
  mkdir "$dir"
  printf '%s\r\n' "$dash_config" >"$dir/DOTWARD.CFG"
  tmux -L "$SOCK" -f /dev/null new-session -d -s pty -x 80 -y 25 "sleep 60"
  tty=$(tmux -L "$SOCK" display -p -t pty '#{pane_tty}')
  printf '[ports]\n2FC = serial:%s\n' "$tty" >"$dir/DOTWARD.DEV"
  release LD_PRELOAD="$SHIM" DOTWARD_SHIM_LOG="$dir/shim.log" DOTWARD_SHIM_PID=1 \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
  [ "$status" -eq 0 ] || fail "serial: --release status $status: $(cat "$dir/err.txt")"
  [ "$(grep -c '^SET' "$dir/shim.log")" -eq 1 ] && grep -Eq '^SET RTS -> RTS pid [0-9]+$' "$dir/shim.log" ||
    fail "serial: the lines written: $(cat "$dir/shim.log")"
  stty -F "$tty" -a | grep -q 'speed 0 baud' || fail "serial: not left at speed 0"
  echo "ok: serial"
else
  echo "skip: serial: no $SHIM"
fi

# Refused, nothing written: a keyer running in the folder; a malformed map. Passed over,
# status 0: a device that is not there.
dir=$WORK/running
mkdir "$dir"
printf '%s\r\n' "$dash_config" >"$dir/DOTWARD.CFG"
printf '[ports]\n2FC = log:keys.log\n' >"$dir/DOTWARD.DEV"
start_keyer_in
await 10 downs || fail "running: the long dash never keyed"
release
[ "$status" -eq 1 ] && grep -q "in use by dotward $keyer: nothing released" "$dir/err.txt" ||
  fail "running: status $status: $(cat "$dir/err.txt")"
grep -q "^dotward: released" "$dir/err.txt" && fail "running: released under a running keyer"
kill -TERM "$keyer"
wait "$keyer" 2>/dev/null || true
echo "ok: a keyer running"

dir=$WORK/malformed
mkdir "$dir"
printf '%s\r\n' "$dash_config" >"$dir/DOTWARD.CFG"
printf '[ports]\n2FC = log:keys.log\n[bogus]\n' >"$dir/DOTWARD.DEV"
release
[ "$status" -eq 1 ] && [ ! -e "$dir/keys.log" ] && grep -q 'nothing released$' "$dir/err.txt" ||
  fail "malformed: status $status: $(cat "$dir/err.txt")"
echo "ok: a malformed map"

dir=$WORK/absent
mkdir "$dir"
printf '%s\r\n' "$dash_config" >"$dir/DOTWARD.CFG"
printf '[ports]\n2FC = serial:%s/ttyUSB9\n300 = log:keys.log\n' "$dir" >"$dir/DOTWARD.DEV"
release
[ "$status" -eq 0 ] && grep -q "ttyUSB9: No such file or directory: nothing to release" "$dir/err.txt" &&
  [ "$(last_lines 1)" = "0300 2|" ] || fail "absent: status $status: $(cat "$dir/err.txt")"
echo "ok: a device not there"
