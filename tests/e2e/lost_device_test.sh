#!/usr/bin/env bash
# A device unplugged while keying: the PTT line's serial port (RTS of a pseudo-terminal,
# given modem lines by the shim) hangs up as a USB adapter's does when it is pulled, here
# by closing its master side during the keying. The key (a key log) goes up within 50 ms,
# the loss is said on stderr, and the keyer ends with a run-time error, status 2, so that
# a service waits for the device again. The same when the key's own port hangs up.
source "$(dirname "$0")/lib.sh"

SHIM=$(dirname "$BIN")/libserial_shim.so
[ -f "$SHIM" ] || { echo "skip: no $SHIM"; exit 77; }
command -v python3 >/dev/null || { echo "skip: no python3"; exit 77; }

# The pseudo-terminal's holder: prints the slave's name, and on SIGUSR1 notes the monotonic
# time, closes the master (the slave hangs up), then notes when the keyer (its pid in the
# file `pid`) has ended.
cat >"$WORK/holder.py" <<'EOF'
import os, signal, sys, time
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
def unplug(*_):
    gone = time.monotonic()
    os.close(master)
    pid = int(open(sys.argv[1]).read())
    while os.path.exists("/proc/%d" % pid) and not open("/proc/%d/stat" % pid).read().split(") ")[1].startswith("Z"):
        time.sleep(0.001)
    open(sys.argv[2], "w").write("%.6f %.6f\n" % (gone, time.monotonic()))
    sys.exit(0)
signal.signal(signal.SIGUSR1, unplug)
time.sleep(120)
EOF

run_case() { # NAME MAP-WITH-@TTY@ up|gone
  local name=$1 dir=$WORK/$1 tty holder keyer status gone ended up
  mkdir -p "$dir"
  printf '%s\r\n' '" PARIS PARIS",0,800,20,20,764,1,0,0,0' >"$dir/DOTWARD.CFG"
  python3 "$WORK/holder.py" "$dir/pid" "$dir/times" >"$dir/tty" &
  holder=$!
  for _ in $(seq 100); do [ -s "$dir/tty" ] && break; sleep 0.05; done
  tty=$(cat "$dir/tty")
  [ -n "$tty" ] || fail "$name: no pseudo-terminal"
  printf "${2//@TTY@/$tty}" >"$dir/DOTWARD.DEV"
  (cd "$dir" && exec env LD_PRELOAD="$SHIM" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "$BIN" --unattended </dev/null >screen.txt 2>errors.txt) &
  keyer=$!
  echo "$keyer" >"$dir/pid"
  # Well into the keying: a few characters keyed.
  local downs
  for _ in $(seq 200); do
    downs=$(grep -c ' 02FC 1$' "$dir/keys.log" 2>/dev/null || true)
    [ "${downs:-0}" -gt 6 ] && break
    sleep 0.02
  done
  kill -USR1 "$holder"
  status=0
  wait "$keyer" || status=$?
  wait "$holder" || true
  read -r gone ended <"$dir/times"
  [ "$status" = 2 ] || fail "$name: status $status, not 2 ($(cat "$dir/errors.txt"))"
  grep -q "lost (Input/output error): every key is up, and the keyer ends" "$dir/errors.txt" ||
    fail "$name: the loss is not said: $(cat "$dir/errors.txt")"
  grep -q "Device unavailable" "$dir/errors.txt" || fail "$name: no run-time error: $(cat "$dir/errors.txt")"
  # No key-down after the loss; beside a lost PTT line, a key-up at once.
  awk -v g="$gone" '$1 >= g + 0.05 && $2 == "02FC" && $3 == 1 { bad = 1 } END { exit bad }' \
    "$dir/keys.log" || fail "$name: keyed after the loss: $(tail -n 5 "$dir/keys.log")"
  up=$(awk -v g="$gone" '$1 >= g && $2 == "02FC" && $3 == 0 { printf "%.1f", ($1 - g) * 1000; exit }' "$dir/keys.log")
  if [ "$3" = up ]; then
    [ -n "$up" ] || fail "$name: no key-up after the loss: $(tail -n 3 "$dir/keys.log")"
    awk -v u="$up" 'BEGIN { exit !(u < 50) }' || fail "$name: the key went up $up ms after the loss"
  fi
  awk -v g="$gone" -v e="$ended" 'BEGIN { exit !(e - g < 1) }' || fail "$name: the keyer ended late"
  echo "ok: $name: key up ${up:-(none: its port is gone)} ms after the loss, the keyer ended" \
    "$(awk -v g="$gone" -v e="$ended" 'BEGIN { printf "%.1f", (e - g) * 1000 }') ms after it, status 2"
}

run_case ptt '[ports]\n2FC = log:keys.log\n[ptt]\nline = serial:@TTY@ rts\nlead = 20\ntail = 300\n' up
# The key on the serial port itself (DTR), its writes mirrored into a keying log: nothing
# is written to the port that is gone.
run_case key '[ports]\n2FC = serial:@TTY@\n[log]\nkeying = keys.log\n' gone
