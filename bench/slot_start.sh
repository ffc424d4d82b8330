#!/usr/bin/env bash
# Slot starts on the real clock: the release binary keys " E" into a key log on 1 s slots
# (require_sync = no, so that an unsynchronised machine can be measured), idle and with one
# busy loop per core, at normal and at real-time priority. Each cycle's first key-log write
# is compared with its UTC second (the log is monotonic; CLOCK_REALTIME - CLOCK_MONOTONIC is
# read before and after, and a run in which it moved is reported as such). Prints a
# Markdown table.
#
#   bash bench/slot_start.sh DOTWARD [SECONDS]
set -euo pipefail

BIN=$(readlink -f "$1")
SECONDS_PER_RUN=${2:-20}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-slots-XXXXXX")
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

offset() {
  python3 -c 'import time; print("%.6f" % (time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)))'
}

run() {  # PRIORITY BUSY(0|1) -> "median p99 max count" in ms, or a note
  local d="$WORK/$1-$2"
  mkdir -p "$d"
  printf '" E",0,800,15,5,764,1,2,0,0\r\n' >"$d/DOTWARD.CFG"
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[timing]\npriority = %s\n[schedule]\nperiod = 1\nrequire_sync = no\n' \
    "$1" >"$d/DOTWARD.DEV"
  if [ "$2" = 1 ]; then
    for _ in $(seq "$(nproc)"); do
      bash -c 'while :; do :; done' &
      busy+=($!)
    done
  fi
  local before after
  before=$(offset)
  (cd "$d" && { sleep "$SECONDS_PER_RUN.9"; printf q; sleep 0.3; printf 'y\r'; } | "$BIN" >/dev/null 2>"$d/err.txt")
  after=$(offset)
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  busy=()
  if ! awk -v a="$before" -v b="$after" 'BEGIN { d = a - b; exit !(d < 0.001 && d > -0.001) }'; then
    echo "the wall clock moved ($before, $after)"
    return
  fi
  local note=""
  grep -q refused "$d/err.txt" && note=" (realtime refused)"
  # A cycle lasts 0.8 s: its first write is the first of its second (counted from 0.1 s
  # before the second, so that an early write still falls in its own). The last line is
  # the key-up written as the keyer ends (Q typed during a wait).
  head -n -1 "$d/keys.log" | awk -v off="$after" '
    { t = $1 + off; second = int(t + 0.1)
      if (NR == 1 || second != last) printf "%.6f\n", (t - second) * 1000
      last = second }' | sort -g | awk -v note="$note" '
    { v[NR] = $1 }
    END { if (NR == 0) { print "no cycles"; exit }
          p99 = v[int(NR * 0.99 + 0.999)]; if (p99 == "") p99 = v[NR]
          printf "%.3f / %.3f / %.3f (%d cycles)%s\n", v[int((NR + 1) / 2)], p99, v[NR], NR, note }'
}

echo "| slot start: first write − UTC second, ms, median / p99 / max | idle | one busy loop per core | Goal |"
echo "|---|---:|---:|---:|"
for priority in normal realtime; do
  idle=$(run "$priority" 0)
  loaded=$(run "$priority" 1)
  echo "| priority = $priority | $idle | $loaded | idle ≤ 1, busy ≤ 10 |"
done
