#!/usr/bin/env bash
# The long soak of the real binary: DOTWARD keys the port into a key log, redirected, for
# an hour (or SECONDS), with the operator's everyday commands fed in every five minutes
# (C, F, X, A, D, S answered n), and prints its resident memory once a minute. A leak
# shows as a steady climb after the first minute; a healthy run stays within a few pages.
#
#   make && bash bench/soak_rss.sh build/dotward [SECONDS]
#
# Not part of make test. Each run works in a fresh temporary folder, removed at the end
# (KEEP_WORK=1 keeps it). The keyer is stopped with SIGTERM at the end, and the last line
# of its key log must then be the key-up byte.
set -euo pipefail
BIN=$(readlink -f "$1")
DURATION=${2:-3600}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-soak-XXXXXX")
cd "$WORK"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

printf '" TEST",0,800,40,5,764,1,2,0,0\r\n' >DOTWARD.CFG
printf '[ports]\n2FC = log:keys.log\n' >DOTWARD.DEV
mkfifo input
# The operator: one command every five minutes, in turn; the pipe stays open meanwhile.
(
  commands=('c40,5\r' 'f800\r' 'x' 'a' 'dn\r' 'sn\r')
  i=0
  while :; do
    sleep 300
    printf "${commands[i % ${#commands[@]}]}"
    i=$((i + 1))
  done
) >input &
operator=$!
"$BIN" <input >screen.txt 2>errors.txt &
keyer=$!
finish() {
  kill "$operator" 2>/dev/null || true
  kill "$keyer" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap finish EXIT

sleep 60
first=$(rss_kb "$keyer")
peak=$first
printf '%8s %10s %12s\n' seconds rss_kB port_writes
for ((t = 60; t <= DURATION; t += 60)); do
  ((t > 60)) && sleep 60
  kill -0 "$keyer" 2>/dev/null || { echo "the keyer ended: $(cat errors.txt)"; exit 1; }
  now=$(rss_kb "$keyer")
  ((now > peak)) && peak=$now
  printf '%8d %10d %12d\n' "$t" "$now" "$(wc -l <keys.log)"
done
kill -TERM "$keyer"
wait "$keyer" || true
last_line=$(tail -n 1 keys.log)
echo "resident memory: ${first} kB after a minute, peak ${peak} kB; last key log line: $last_line"
[ "$(echo "$last_line" | cut -d' ' -f2-)" = "02FC 2" ] || { echo "FAIL: the key was left down"; exit 1; }
((peak - first <= 256)) || { echo "FAIL: resident memory grew by $((peak - first)) kB"; exit 1; }
echo ok
