#!/usr/bin/env bash
# The real binary keying the port into a key log for half a minute, redirected: its
# resident memory after the warm-up is what it is at the end, and SIGTERM leaves the key
# up. (bench/soak_rss.sh is the same run for an hour or more, with a sample a minute.)
# keys the port
source "$(dirname "$0")/lib.sh"
cd "$WORK"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Port keying at 2FC (764) at 40 WPM, key down 1, key up 2, no long dash.
write_config '" TEST",0,800,40,5,764,1,2,0,0'
printf '[ports]\n2FC = log:keys.log\n' >DOTWARD.DEV
start_fed
keyer=$fed_pid

sleep 5  # start-up, calibration and the first cycles
kill -0 "$keyer" 2>/dev/null || fail "the keyer ended: $(cat err.txt)"
first=$(rss_kb "$keyer")
lines_first=$(wc -l <keys.log)
peak=$first
for _ in $(seq 20); do
  sleep 1
  now=$(rss_kb "$keyer")
  ((now > peak)) && peak=$now
done
last=$(rss_kb "$keyer")
lines_last=$(wc -l <keys.log)
echo "resident: ${first} kB after 5 s, ${last} kB after 25 s (peak ${peak} kB);" \
  "$((lines_last - lines_first)) port writes in between"
((lines_last - lines_first > 100)) || fail "the port was hardly keyed: $lines_first, then $lines_last writes"
# Pages come and go by a few; a leak of anything per character would show as a steady climb.
((peak - first <= 256)) || fail "resident memory grew from ${first} kB to ${peak} kB"

kill -TERM "$keyer"
wait "$keyer" || true
[ "$(tail -n 1 keys.log | cut -d' ' -f2-)" = "02FC 2" ] || fail "last key log line: $(tail -n 1 keys.log)"
echo ok
