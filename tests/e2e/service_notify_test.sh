#!/usr/bin/env bash
# The keyer's notifications to its service manager, received on a datagram socket of the
# test's own as systemd would (NOTIFY_SOCKET, WATCHDOG_USEC): READY=1 once calibrated,
# then a STATUS= line per part of the cycle, and WATCHDOG=1 rate-limited to about four a
# watchdog interval, both while keying and while waiting at a prompt. A keyer told of no
# watchdog pings none; WATCHDOG_PID naming another process turns the pings off. And a
# configured output that keys nothing is said on stderr at once, before any keying.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
printf '" TEST",0,800,20,5,764,1,2,1,1\r\n' >DOTWARD.CFG
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >DOTWARD.DEV

# Listens on $1 for $2 seconds; each datagram on a line of its own, stamped in seconds.
listen() {
  python3 - "$1" "$2" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
end = time.monotonic() + float(sys.argv[2])
start = time.monotonic()
with open(sys.argv[1] + ".log", "w") as log:
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            data = s.recv(4096).decode()
        except socket.timeout:
            continue
        for line in data.split("\n"):
            log.write("%.3f %s\n" % (time.monotonic() - start, line))
        log.flush()
PY
  listener=$!
  for ((i = 0; i < 100; i++)); do [ -S "$1" ] && return; sleep 0.02; done
  fail "the listener did not start"
}

# Keying with a watchdog of 0.4 s, then 3 s at the C prompt, input from a pipe.
listen "$WORK/notify" 7.5
NOTIFY_SOCKET=$WORK/notify WATCHDOG_USEC=400000 start_fed 30
sleep 4
feed c
wait_until 5 "the speed prompt" shows '^Enter FAST and SLOW code speeds'
sleep 3
feed '25,8\n'
wait "$listener"
kill -TERM "$fed_pid"
finish_fed
log=$WORK/notify.log

ready=$(grep -c ' READY=1$' "$log" || true)
[ "$ready" = 1 ] || fail "READY=1 came $ready times: $(head -5 "$log")"
ready_at=$(awk '/ READY=1$/ { print $1 }' "$log")
awk -v t="$ready_at" 'BEGIN { exit !(t >= 0.9) }' || fail "READY=1 before calibration, at $ready_at s"
grep -q ' STATUS=cycle 1: the message "" to port 02FCH at 20 WPM (slow 5)$' "$log" ||
  fail "no status for the message: $(grep STATUS "$log" | head -3)"
grep -q ' STATUS=cycle 1: the identifier " TEST" to port 02FCH at 20 WPM (slow 5)$' "$log" ||
  fail "no status for the identifier"
grep -q ' STATUS=cycle 1: the long dash of 1 s to port 02FCH at 20 WPM (slow 5)$' "$log" ||
  fail "no status for the long dash"
# Pings: every 0.1 s or so, never a gap as long as the interval, the prompt included.
pings=$(awk '/ WATCHDOG=1$/ { print $1 }' "$log")
count=$(wc -w <<<"$pings")
[ "$count" -ge 40 ] && [ "$count" -le 110 ] || fail "$count pings in 7.5 s with a 0.4 s watchdog"
gap=$(awk 'BEGIN { last = -1; worst = 0 } { if (last >= 0 && $1 - last > worst) worst = $1 - last; last = $1 }
  END { print worst }' <<<"$pings")
awk -v g="$gap" 'BEGIN { exit !(g < 0.4) }' || fail "a gap of $gap s between pings"

# No watchdog: no ping. A WATCHDOG_PID of another process: none either.
for env in "" "WATCHDOG_USEC=400000 WATCHDOG_PID=1"; do
  rm -f "$WORK/notify" "$log"
  listen "$WORK/notify" 3
  # shellcheck disable=SC2086
  env NOTIFY_SOCKET="$WORK/notify" $env "$BIN" </dev/null >out.txt 2>err.txt &
  pid=$!
  wait "$listener"
  kill -TERM "$pid"
  wait "$pid" || true
  grep -q ' READY=1$' "$log" || fail "no READY=1 with '$env'"
  grep -q ' WATCHDOG=1$' "$log" && fail "pings with '$env'"
done
# DOTWARD.CFG keys port 378H, which DOTWARD.DEV leaves without a device: said before the
# calibrating second is over, and only then.
printf '" TEST",0,800,20,5,888,1,2,0,0\r\n' >DOTWARD.CFG
start_fed 30
sleep 0.5
grep -q '^dotward: port 378H has no device: nothing will be keyed' err.txt ||
  fail "no warning at start-up: $(cat err.txt)"
shows '^Code speeds' && fail "the warning came after calibration"
wait_until 10 "keying" shows '^ T'
kill -TERM "$fed_pid"
finish_fed
[ "$(grep -c 'has no device' err.txt)" = 1 ] || fail "not one warning: $(cat err.txt)"
echo "PASS"
