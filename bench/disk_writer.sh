#!/usr/bin/env bash
# The keyer beside a disk writer: " PARIS" at 13 WPM into a key log for SECONDS each, the
# four runs back to back in one session:
#   idle       the key log and the keying log on tmpfs, nothing else running;
#   dd only    the same, with dd writing to DISK beside it (what the disk's writeback does
#              to the machine itself, with no file of the keyer's on it);
#   side log   the key log on tmpfs, the keying log ([log] keying) on DISK while dd writes
#              a file there without a pause (its writeback throttles every writer of the
#              disk);
#   key log    the key log itself on DISK, with dd beside it.
# The key log's stamps are taken as each key change is made, so they show when the key
# changed, whichever thread wrote the line. Prints, per run, the jitter of every element
# and gap (each against the median of its kind): sd and max in ms, and the lines written.
#
#   bash bench/disk_writer.sh DOTWARD [DISK]     (DISK: a folder on the disk; default the
#                                                 build folder's bench-runs)
# SECONDS_EACH=20, DD_MB=1500 (the file dd rewrites, again and again) and PRIORITY (the
# map's [timing] priority: normal, or realtime, which takes the other processes' load out
# of the figures) may be changed.
set -euo pipefail

BIN=$(readlink -f "$1")
DISK=${2:-$(dirname "$BIN")/bench-runs/disk-writer}
SECONDS_EACH=${SECONDS_EACH:-20}
DD_MB=${DD_MB:-1500}
PRIORITY=${PRIORITY:-normal}
FAST=$(mktemp -d /dev/shm/dotward-disk-writer-XXXXXX)
mkdir -p "$DISK"
DISK=$(readlink -f "$DISK")
dd_pid=
cleanup() {
  if [ -n "$dd_pid" ]; then touch "$DISK/stop"; pkill -x -P "$dd_pid" dd; fi
  rm -rf "$FAST" "$DISK/fill" "$DISK/stop" "$DISK"/run-*
}
trap cleanup EXIT

writer() {  # dd rewriting DISK/fill without a pause, until DISK/stop is made
  while [ ! -e "$DISK/stop" ]; do
    dd if=/dev/zero of="$DISK/fill" bs=1M count="$DD_MB" status=none 2>/dev/null || true
  done
}

run() {  # NAME KEYS-FOLDER SIDE-FOLDER WITH-DD
  local name=$1 keys=$2/run-$1 side=$3/run-$1-side
  mkdir -p "$keys" "$side"
  printf '" PARIS",0,800,13,5,764,1,2,0,0\r\n' >"$keys/DOTWARD.CFG"
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[log]\nkeying = %s/keying.log\n[timing]\npriority = %s\n' \
    "$side" "$PRIORITY" >"$keys/DOTWARD.DEV"
  [ "$4" = dd ] && { writer & dd_pid=$!; sleep 2; }
  (cd "$keys" && exec "$BIN" </dev/null >/dev/null 2>"$keys/errors.txt") &
  local keyer=$!
  sleep "$SECONDS_EACH"
  kill -TERM "$keyer"
  wait "$keyer" || true
  if [ -n "$dd_pid" ]; then
    touch "$DISK/stop"
    pkill -x -P "$dd_pid" dd 2>/dev/null || true
    wait "$dd_pid" 2>/dev/null || true  # "Terminated": the dd that was cut short
    rm -f "$DISK/stop"
    dd_pid=
  fi
  python3 - "$name" "$keys/keys.log" "$side/keying.log" <<'EOF'
import statistics, sys
name, keys, side = sys.argv[1:4]
rows = [l.split() for l in open(keys)]
t = [float(r[0]) for r in rows if len(r) == 3]
b = [r[2] for r in rows if len(r) == 3]
# Every period between two key changes (a key-up written again inside a gap counts with
# the gap), by kind: down or up, and its length in dots rounded.
edges = [(t[0], b[0])] + [(t[i], b[i]) for i in range(1, len(t)) if b[i] != b[i - 1]]
periods = [(edges[i + 1][0] - edges[i][0], edges[i][1]) for i in range(len(edges) - 1)]
dot = statistics.median(p for p, k in periods if k == "1" and p < 0.15)
kinds = {}
for p, k in periods:
    kinds.setdefault((k, round(p / dot)), []).append(p)
errors = [p - statistics.median(v) for v in kinds.values() for p in v]
lines = sum(1 for _ in open(side)) if side else 0
print("%-9s dot %.3f ms, %d periods: jitter sd %.3f ms, max %.3f ms; keying log %d lines" %
      (name, dot * 1e3, len(periods), statistics.pstdev(errors) * 1e3,
       max(abs(e) for e in errors) * 1e3, lines))
EOF
}

echo "priority $PRIORITY; disk: $DISK ($(df -T "$DISK" | awk 'NR == 2 { print $2 " on " $1 }')), $SECONDS_EACH s a run, dd of ${DD_MB} MB again and again"
run idle "$FAST" "$FAST" none
run dd-only "$FAST" "$FAST" dd
run side-log "$FAST" "$DISK" dd
run key-log "$DISK" "$DISK" dd
