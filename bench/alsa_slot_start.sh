#!/usr/bin/env bash
# Slot starts heard through a sound card: the release binary keys "E" on the speaker on
# 2 s slots (require_sync = no) through ALSA's pulse plugin into the null sink of a private
# PulseAudio server, and `dotward_bench onsets` records the sink's monitor through the same
# plugin, printing the UTC time each cycle's first tone is heard. Each is compared with its
# slot start. A second run has a PTT line with a lead of 50 ms: its tones are heard the lead
# after the slot start, the line's rise (in its key log) at the slot start. Prints a
# Markdown table.
#
#   bash bench/alsa_slot_start.sh DOTWARD DOTWARD_BENCH [SECONDS]
set -euo pipefail

BIN=$(readlink -f "$1")
BENCH=$(readlink -f "$2")
SECONDS_PER_RUN=${3:-30}
command -v pulseaudio >/dev/null || { echo "PulseAudio is not installed (tools/deps.sh bench)"; exit 77; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-alsa-slots-XXXXXX")
cleanup() {
  [ -f "$WORK/pulse/pid" ] && kill "$(cat "$WORK/pulse/pid")" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/pulse"
export PULSE_RUNTIME_PATH="$WORK/pulse" PULSE_SERVER="unix:$WORK/pulse/native"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --log-target=file:"$WORK/pulse/log.txt" \
  -L "module-null-sink sink_name=bench rate=48000 channels=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/native" 2>/dev/null
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "the PulseAudio server did not start"; exit 1; }

offset() {
  python3 -c 'import time; print("%.6f" % (time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)))'
}

# Prints "median / p99 / max (N cycles)" of the values (ms) on stdin, by magnitude kept
# with their sign.
summary() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "no cycles"; exit }
          p99 = v[int(NR * 0.99 + 0.999)]; if (p99 == "") p99 = v[NR]
          printf "%.3f / %.3f / %.3f (%d cycles)\n", v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}

run() {  # LEAD_MS (or "none") -> two lines: tones heard, PTT rise
  local d="$WORK/run-$1"
  mkdir -p "$d"
  printf '"E",1,800,20,5,764,1,2,0,0\r\n' >"$d/DOTWARD.CFG"
  printf '[speaker]\noutput = alsa:pulse\n[schedule]\nperiod = 2\nrequire_sync = no\n' >"$d/DOTWARD.DEV"
  [ "$1" != none ] && printf '[ptt]\nline = log:ptt.log\nlead = %s\ntail = 300\n' "$1" >>"$d/DOTWARD.DEV"
  PULSE_SOURCE=bench.monitor "$BENCH" onsets pulse $((SECONDS_PER_RUN + 5)) >"$d/onsets.txt" &
  local rec=$!
  sleep 3  # the capture's own latency settles first
  (cd "$d" && { sleep "$SECONDS_PER_RUN"; printf q; sleep 0.3; printf 'y\r'; } |
    PULSE_SINK=bench "$BIN" >/dev/null 2>"$d/err.txt")
  wait "$rec"
  local lead=0
  [ "$1" != none ] && lead=$1
  # Each onset against the nearest even UTC second, less the lead the PTT line asks for.
  awk -v lead="$lead" '{ s = 2 * int(($1 + 1) / 2); printf "%.6f\n", ($1 - s) * 1000 - lead }' \
    "$d/onsets.txt" | summary
  if [ "$1" != none ]; then
    local off
    off=$(offset)
    awk -v off="$off" '$2 == "PTT" && $3 == 1 { t = $1 + off; s = 2 * int((t + 1) / 2); printf "%.6f\n", (t - s) * 1000 }' \
      "$d/ptt.log" | summary
  fi
}

heard=$(run none)
mapfile -t with_ptt < <(run 50)
echo "| ALSA into a PulseAudio null sink, 2 s slots, ms, median / min / max | |"
echo "|---|---:|"
echo "| first tone heard − slot start | $heard |"
echo "| with [ptt] lead 50: first tone heard − slot start − 50 ms | ${with_ptt[0]} |"
echo "| with [ptt] lead 50: PTT rise − slot start | ${with_ptt[1]} |"
