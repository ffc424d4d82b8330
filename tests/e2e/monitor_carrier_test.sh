#!/usr/bin/env bash
# carrier = stop on a port-keyed beacon: a steady tone at the pitch comes in on the
# [monitor] FIFO (a relay welded shut); the service's status line carries the verdict, the
# key is released (the key log's last line is the key-up byte) and the keyer ends with
# status 4, saying why.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
write_config '" PARIS",0,800,20,5,764,1,2,0,0'
mkfifo air.fifo
cat >DOTWARD.DEV <<'MAP'
[speaker]
output = silent
[ports]
2FC = log:keys.log
[monitor]
input = fifo:air.fifo
pitch = 700
delay = 0
carrier = stop
metrics = heard.prom
MAP
# The service manager's socket, each datagram a line of notify.log.
python3 - "$WORK/notify" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(40)
with open(sys.argv[1] + ".log", "w") as log:
    end = time.monotonic() + 40
    while time.monotonic() < end:
        try:
            log.write(s.recv(4096).decode().replace("\n", " ") + "\n"); log.flush()
        except socket.timeout:
            break
PY
listener=$!
wait_until 5 "the notify socket" test -S "$WORK/notify"
# The welded relay: 700 Hz, without a break, in real time.
python3 - <<'PY' &
import math, struct, time
block = b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 700 * i / 8000)))
                 for i in range(400))  # 50 ms, a whole number of periods
with open("air.fifo", "wb") as f:
    start = time.monotonic()
    for n in range(100000):
        f.write(block); f.flush()
        time.sleep(max(0, start + (n + 1) * 0.05 - time.monotonic()))
PY
writer=$!
export NOTIFY_SOCKET="$WORK/notify"
start_fed 40
finish_fed
kill "$writer" "$listener" 2>/dev/null || true
[ "$status" -eq 4 ] || fail "exit status $status, expected 4: $(cat err.txt)"
grep -q 'monitor: carrier while the key is up at' err.txt || fail "the alarm: $(cat err.txt)"
grep -q 'monitor: carrier = stop: .*the key and the PTT line are dropped and the keyer ends' err.txt ||
  fail "the stop: $(cat err.txt)"
[ "$(tail -n 1 keys.log | cut -d' ' -f2,3)" = "02FC 2" ] || fail "the key was left down: $(tail -n 3 keys.log)"
grep -q '^STATUS=.*; carrier while the key is up$' notify.log ||
  fail "no status line with the verdict: $(cat notify.log)"
grep -q 'carrier' heard.prom || fail "the metrics: $(cat heard.prom)"
echo ok
