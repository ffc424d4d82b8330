#!/usr/bin/env bash
# The benchmark: the release binary keying a key log at three speeds, and recording its
# speaker into WAV files at the same speeds, on this machine; prints one table and writes it
# to RESULTS. Takes about three and a half minutes.
#
#   bash bench/run_bench.sh DOTWARD DOTWARD_BENCH RESULTS
#
# Durations in seconds may be changed: PORT_RUNS="40:62 13:80 5:40" (WPM:SECONDS, run one
# after the other so that one busy wait never shares the machine with another) and
# SPEAKER_SECONDS=30 (the speaker runs sleep while they wait, so they run side by side).
set -euo pipefail

BIN=$(readlink -f "$1")
BENCH=$(readlink -f "$2")
RESULTS=$3
PORT_RUNS=${PORT_RUNS:-"40:62 13:80 5:40"}
SPEAKER_SECONDS=${SPEAKER_SECONDS:-30}
SPEEDS=${SPEEDS:-"5 13 40"}
# Short words, so that every kind of period comes often: dots, dashes, the gaps inside a
# character, between characters and between words.
TEXT=${TEXT:-" ET AN"}
TONE=800

WORK=$(dirname "$BENCH")/bench-runs
rm -rf "$WORK"
mkdir -p "$WORK"

# The machine, before anything runs.
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)
kernel=$(uname -sr)
load=$(cut -d' ' -f1-3 /proc/loadavg)
when=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)

config() {  # DIR SPEAKER-OUTPUT WPM
  printf '"%s",%s,%s,%s,5,764,1,2,0,0\r\n' "$TEXT" "$2" "$TONE" "$3" >"$1/DOTWARD.CFG"
}

echo "dotward bench: speaker runs (${SPEAKER_SECONDS} s, side by side)..." >&2
speaker_args=()
pids=()
for w in $SPEEDS; do
  d="$WORK/speaker-$w"
  mkdir -p "$d"
  config "$d" 1 "$w"
  printf '[speaker]\noutput = wav:beacon.wav\n' >"$d/DOTWARD.DEV"
  "$BENCH" run "$d" "$SPEAKER_SECONDS" "$BIN" &
  pids+=($!)
  speaker_args+=(--speaker "$w:$TONE:$d")
done
for p in "${pids[@]}"; do wait "$p"; done

port_args=()
for run in $PORT_RUNS; do
  w=${run%%:*}
  s=${run#*:}
  echo "dotward bench: port run at $w WPM (${s} s)..." >&2
  d="$WORK/port-$w"
  mkdir -p "$d"
  config "$d" 0 "$w"
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$d/DOTWARD.DEV"
  "$BENCH" run "$d" "$s" "$BIN"
  port_args+=(--port "$w:$d")
done

table=$("$BENCH" report --scratch "$WORK" "${port_args[@]}" "${speaker_args[@]}")

{
  echo "# DOTWARD benchmark"
  echo
  echo "- Machine: $cpu, $cores cores, $kernel; load average at the start $load"
  echo "- Run: $when, commit $commit, \`make bench\`"
  echo "- Text \"$TEXT\" repeated; port runs (key log on 2FCH, WPM:seconds) $PORT_RUNS, one"
  echo "  after the other; speaker runs (WAV at $TONE Hz) ${SPEAKER_SECONDS} s each, side by side."
  echo "- Lengths are between the key log's time stamps; 1.2/w s is the dot at w WPM."
  echo "  Jitter is among periods of the same kind and speed; a period the keyer lost the CPU"
  echo "  in shows as its max, a wandering loop speed (a shared host) in its sd and median and"
  echo "  in the drift row. The CPU figures leave out the first 3 s (start-up, calibration)."
  echo
  echo "$table"
} | tee "$RESULTS"
