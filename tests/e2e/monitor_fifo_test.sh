#!/usr/bin/env bash
# [monitor] input = fifo: a FIFO with no writer, a writer that stalls and one that closes
# never stall the keyer: the key log goes on, the windows are "not heard", the journal
# hears of the close once and of the input coming back; the table and the metrics are
# written; --check shows the input.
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
unheard = 1
log = heard.csv
metrics = heard.prom
MAP
"$BIN" --check >check.txt 2>&1 || fail "--check: $(cat check.txt)"
grep -qx 'monitor: fifo air.fifo at 8000 Hz: opens' check.txt || fail "--check says: $(cat check.txt)"

start_fed 60
lines() { wc -l <keys.log 2>/dev/null || echo 0; }
said() { grep -c -- "$1" err.txt || true; }
# No writer at all: a window not heard, the alarm at once (unheard = 1).
wait_until 20 "the alarm of a FIFO nobody writes" grep -q 'monitor: not heard for' err.txt
grep -q ',no,' heard.csv || fail "no row not heard: $(cat heard.csv)"
[ "$(head -n 1 heard.csv)" = 'from_s,to_s,keyed_s,heard,snr_db,sent_at_s,wpm,pitch_hz,alarm,text' ] ||
  fail "the table's header: $(head -n 1 heard.csv)"
grep -q '^dotward_' heard.prom || fail "the metrics: $(cat heard.prom)"
# A writer that writes a second of silence, stalls for three and closes.
python3 -c '
import sys, time
with open("air.fifo", "wb") as f:
    f.write(bytes(16000)); f.flush(); time.sleep(3)' &
writer=$!
sleep 1
before=$(lines)
sleep 1.5
[ "$(lines)" -gt "$before" ] || fail "the key log stood still while the writer stalled"
wait "$writer"
wait_until 5 "the writer's close said" grep -q 'monitor: fifo air.fifo: the writer closed it' err.txt
sleep 1.5
[ "$(said 'the writer closed it')" -eq 1 ] || fail "the close said more than once: $(cat err.txt)"
# Another writer: the input is back.
python3 -c '
import time
with open("air.fifo", "wb") as f:
    for _ in range(20): f.write(bytes(1600)); f.flush(); time.sleep(0.1)' &
writer=$!
wait_until 10 "the input back" grep -q 'monitor: fifo air.fifo at 8000 Hz is back' err.txt
wait "$writer"
feed q
wait_until 5 "the quit dialog" shows '^Quit and exit to DOS'
feed 'y\r'
finish_fed
[ "$status" -eq 0 ] || fail "exit status $status: $(cat err.txt)"
[ "$(said 'the writer closed it')" -eq 2 ] || fail "each writer's close is said once: $(cat err.txt)"
[ "$(tail -n 1 keys.log | cut -d' ' -f2-)" = "02FC 2" ] || fail "the key was left down"
echo ok
