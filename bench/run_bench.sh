#!/usr/bin/env bash
# The benchmark: the release binary keying a key log at 13 WPM with each spin loop, on an
# idle machine and with every core busy (the clock loop five times each), Debian's
# cwdaemon keying the same word beside it, a port long dash, and the speaker recorded to
# a WAV file and, where PulseAudio is installed, played through ALSA into a null sink of
# a private server and recorded from its monitor. Prints the tables and writes them to
# RESULTS, then the hearing's section (bench/hearing_bench.sh). About twenty minutes.
#
#   bash bench/run_bench.sh DOTWARD DOTWARD_BENCH DECODER RESULTS
#
# PORT_SECONDS=25, SPEAKER_SECONDS=25, REPEATS=5 (runs of the clock loop at normal
# priority, idle and busy), DASH_SECONDS=20 and SLOT_SECONDS=20 may be changed.
set -euo pipefail

BIN=$(readlink -f "$1")
BENCH=$(readlink -f "$2")
DECODE=$(readlink -f "$3")
RESULTS=$4
SHIM=$(readlink -f "$(dirname "$BENCH")/libcwdaemon_shim.so")
PORT_SECONDS=${PORT_SECONDS:-25}
SPEAKER_SECONDS=${SPEAKER_SECONDS:-25}
REPEATS=${REPEATS:-5}
DASH_SECONDS=${DASH_SECONDS:-20}
WPM=13
WORD=PARIS
TONE=800

WORK=$(dirname "$BENCH")/bench-runs
rm -rf "$WORK"
mkdir -p "$WORK"

# The machine, before anything runs.
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)
kernel=$(uname -sr)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# How busy the machine is with other work: the share of all cores not idle over a second.
busy_share() {
  local a b
  a=$(head -1 /proc/stat)
  sleep 1
  b=$(head -1 /proc/stat)
  awk -v a="$a" -v b="$b" 'BEGIN { split(a, x); split(b, y); t = 0
    for (i = 2; i <= 9; i++) t += y[i] - x[i]
    idle = (y[5] - x[5]) + (y[6] - x[6]); printf "%.0f %%", t ? 100 * (t - idle) / t : 0 }'
}
others=$(busy_share)
when=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)

config() {  # DIR SPEAKER-OUTPUT
  printf '" %s",%s,%s,%s,5,764,1,2,0,0\r\n' "$WORD" "$2" "$TONE" "$WPM" >"$1/DOTWARD.CFG"
}

port_args=()
port_run() {  # NAME LABEL LOOP PRIORITY [--busy]
  local d="$WORK/port-$1" label=$2
  mkdir -p "$d"
  config "$d" 0
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[timing]\nloop = %s\npriority = %s\n' \
    "$3" "$4" >"$d/DOTWARD.DEV"
  echo "dotward bench: port, $label (${PORT_SECONDS} s)..." >&2
  "$BENCH" run ${5:-} "$d" "$PORT_SECONDS" "$BIN"
  "$DECODE" keylog "$d/keys.log" 1 >"$d/decoded.txt" || true
  grep -q 'refused' "$d/err.txt" && label="$label (refused: normal)"
  port_args+=(--port "$label:$WPM:$d")
}

port_run cpu-idle "cpu, idle" cpu normal
port_run cpu-busy "cpu, busy" cpu normal --busy
port_run clock-idle "clock, idle" clock normal
port_run clock-busy "clock, busy" clock normal --busy
port_run rt-idle "clock realtime, idle" clock realtime
port_run rt-busy "clock realtime, busy" clock realtime --busy

# The clock loop at normal priority again, REPEATS runs in all of each (the first above).
repeat_args=()
for load in idle busy; do
  dirs="$WORK/port-clock-$load"
  for i in $(seq 2 "$REPEATS"); do
    d="$WORK/port-clock-$load-$i"
    mkdir -p "$d"
    config "$d" 0
    cp "$WORK/port-clock-$load/DOTWARD.DEV" "$d/"
    echo "dotward bench: port, clock, $load, run $i of $REPEATS (${PORT_SECONDS} s)..." >&2
    "$BENCH" run $([ "$load" = busy ] && echo --busy) "$d" "$PORT_SECONDS" "$BIN"
    "$DECODE" keylog "$d/keys.log" 1 >"$d/decoded.txt" || true
    dirs="$dirs,$d"
  done
  repeat_args+=(--repeat "clock, $load:$WPM:$dirs")
done

# Debian's cwdaemon keying DTR on a pseudo-terminal through the shim, sent the same word
# over UDP, idle and busy: beside the clock loop's first runs.
versus_args=()
if command -v cwdaemon >/dev/null; then
  text=$(printf "$WORD %.0s" $(seq 12))
  for load in idle busy; do
    d="$WORK/daemon-$load"
    mkdir -p "$d"
    echo "dotward bench: cwdaemon, $load (${PORT_SECONDS} s)..." >&2
    "$BENCH" daemon $([ "$load" = busy ] && echo --busy) "$d" "$PORT_SECONDS" "$SHIM" "$WPM" \
      "${DAEMON_PORT:-16789}" "$text"
    "$DECODE" keylog "$d/keys.log" 1 >"$d/decoded.txt" || true
    versus_args+=(--versus "$load:$WPM:$WORK/port-clock-$load:$d")
  done
fi

# The port long dash: the word, then a dash of DASH_SECONDS, idle.
d="$WORK/port-dash"
mkdir -p "$d"
printf '" %s",0,%s,%s,5,764,1,2,1,%s\r\n' "$WORD" "$TONE" "$WPM" "$DASH_SECONDS" >"$d/DOTWARD.CFG"
cp "$WORK/port-clock-idle/DOTWARD.DEV" "$d/"
echo "dotward bench: port long dash of ${DASH_SECONDS} s..." >&2
"$BENCH" run "$d" "$((DASH_SECONDS + 10))" "$BIN"
mkdir -p "$WORK/reference"
"$BENCH" reference "$WORK/reference" "$((DASH_SECONDS + 3))"
dash_args=(--dash "clock, idle:$d:$WORK/reference")

# The speaker runs sleep while they wait, so they run side by side.
echo "dotward bench: speaker runs (${SPEAKER_SECONDS} s)..." >&2
speaker_args=()
d="$WORK/speaker-wav"
mkdir -p "$d"
config "$d" 1
printf '[speaker]\noutput = wav:beacon.wav\n' >"$d/DOTWARD.DEV"
"$BENCH" run "$d" "$SPEAKER_SECONDS" "$BIN" &
wav_pid=$!
speaker_args+=(--speaker "WAV file:$WPM:$TONE:$d/beacon.wav:$d")

pulse_note="PulseAudio is not installed: no ALSA run."
if command -v pulseaudio >/dev/null && command -v parec >/dev/null; then
  d="$WORK/speaker-alsa"
  mkdir -p "$d" "$WORK/pulse"
  export PULSE_RUNTIME_PATH="$WORK/pulse" PULSE_SERVER="unix:$WORK/pulse/native"
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target=file:"$WORK/pulse/log.txt" \
    -L "module-null-sink sink_name=bench rate=48000 channels=1" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/native" 2>/dev/null
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  parec -d bench.monitor --rate=48000 --channels=1 --format=s16le --file-format=wav \
    "$d/heard.wav" &
  parec_pid=$!
  config "$d" 1
  printf '[speaker]\noutput = alsa:pulse\n' >"$d/DOTWARD.DEV"
  "$BENCH" run "$d" "$SPEAKER_SECONDS" "$BIN"
  sleep 0.5
  kill -INT "$parec_pid"
  wait "$parec_pid" || true
  kill "$(cat "$WORK/pulse/pid")" 2>/dev/null || true
  speaker_args+=(--speaker "ALSA into PulseAudio:$WPM:$TONE:$d/heard.wav:$d")
  pulse_note="The ALSA run plays through ALSA's pulse plugin into a null sink of a private
  PulseAudio server and is recorded from the sink's monitor."
fi
wait "$wav_pid"
echo "dotward bench: slot starts (4 x ${SLOT_SECONDS:-20} s)..." >&2
slots=$(bash "$(dirname "$0")/slot_start.sh" "$BIN" "${SLOT_SECONDS:-20}")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
others_after=$(busy_share)

table=$("$BENCH" report --word "$WORD" "${port_args[@]}" "${repeat_args[@]}" \
  "${versus_args[@]}" "${dash_args[@]}" "${speaker_args[@]}")

{
  echo "# DOTWARD benchmark"
  echo
  echo "- Machine: $cpu, $cores cores, $kernel; load average at the start $load_before, at"
  echo "  the end $load_after (other work on the machine included); all cores busy with other"
  echo "  work over a second: $others at the start, $others_after at the end"
  echo "- Run: $when, commit $commit, \`make bench\`"
  echo "- Port: \" $WORD\" at $WPM WPM into a key log on 2FCH, ${PORT_SECONDS} s a run, one run"
  echo "  after the other: each spin loop, idle and with one spinning process per core started"
  echo "  by the benchmark. Lengths are between the key log's time stamps; 1.2/w s is the dot."
  echo "  Jitter is among periods of the same kind. CPU leaves out the first 3 s (calibration)."
  echo "  The busy load is a session of its own (another user's work). The clock loop at normal"
  echo "  priority runs $REPEATS times idle and $REPEATS times busy (the first of each in the first"
  echo "  table). Debian's cwdaemon keys the same word at $WPM WPM, DTR on a pseudo-terminal"
  echo "  through a preloaded shim, sent over UDP on 127.0.0.1, its gaps told apart by length;"
  echo "  beside it DOTWARD's first clock run of the same load. The long dash: \" $WORD\" and a"
  echo "  ${DASH_SECONDS} s dash, idle."
  echo "- Speaker: ${SPEAKER_SECONDS} s at $WPM WPM, $TONE Hz. $pulse_note"
  echo "- Slots: \" E\" at 15 WPM on 1 s slots (bench/slot_start.sh), ${SLOT_SECONDS:-20} s a run."
  echo
  echo "$table"
  echo
  echo "$slots"
} | tee "$RESULTS"

# The hearing's section (bench/hearing_bench.sh), after the keyer's.
bash "$(dirname "$0")/hearing_bench.sh" "$BIN" "$BENCH" "$(dirname "$BENCH")/dotward_hearing_bench" \
  "$RESULTS"
