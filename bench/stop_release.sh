#!/usr/bin/env bash
# A stopped keyer: TRIALS times, the keyer (BIN, bare, a key log) is sent SIGSTOP in the
# port long dash and, separately, in the speaker's long dash with the PTT line up; how soon
# after the stop its guardian, no longer hearing the keying's heartbeat, put the key (or
# the PTT line) up, on the key log's monotonic stamps; then SIGCONT, and the exit status
# (2: the keyer found its devices released). Prints a table (markdown).
#
#   bash bench/stop_release.sh BIN [TRIALS]      (default 20; about 2 minutes)
set -euo pipefail
BIN=$(readlink -f "$1")
TRIALS=${2:-20}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ASAN_OPTIONS=detect_leaks=0
count() { local n; n=$(grep -Ec -- "$1" "$2" 2>/dev/null) || true; echo "${n:-0}"; }
samples=$WORK/samples
: >"$samples"
for kind in port speaker; do
  for ((n = 0; n < TRIALS; n++)); do
    d=$WORK/$kind-$n
    mkdir "$d"
    if [ "$kind" = port ]; then
      printf '" TEST",0,800,13,5,764,1,2,1,5\r\n' >"$d/DOTWARD.CFG"
      printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$d/DOTWARD.DEV"
      down=' 02FC 1$' released=' 02FC 2 guardian$' enough=$((10 + RANDOM % 40))
    else
      printf '" TEST",1,800,13,5,764,1,2,1,5\r\n' >"$d/DOTWARD.CFG"
      printf '[speaker]\noutput = wav:tone.wav\n[ptt]\nline = log:keys.log\ntail = 100\n' >"$d/DOTWARD.DEV"
      down=' PTT 1$' released=' PTT 0 guardian$' enough=1
    fi
    mkfifo "$d/input"
    (exec sleep 60 >"$d/input") &
    holder=$!
    (cd "$d" && exec "$BIN" <input >screen.txt 2>errors.txt) &
    keyer=$!
    for ((i = 0; i < 1000; i++)); do
      [ "$(count "$down" "$d/keys.log")" -ge "$enough" ] && break
      sleep 0.01
    done
    # Somewhere in the dash: the port's at a random tick, the speaker's a random moment in.
    [ "$kind" = speaker ] && sleep "0.$((RANDOM % 9))"
    stopped=$(python3 -c 'import os, sys, time
t = time.clock_gettime(time.CLOCK_MONOTONIC); os.kill(int(sys.argv[1]), 19); print("%.6f" % t)' "$keyer")
    for ((i = 0; i < 300; i++)); do
      [ "$(count "$released" "$d/keys.log")" -ge 1 ] && break
      sleep 0.01
    done
    at=$(grep -E -- "$released" "$d/keys.log" | head -n 1 | cut -d' ' -f1)
    kill -CONT "$keyer"
    status=0
    wait "$keyer" || status=$?
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    echo "$kind $(awk -v a="$stopped" -v b="${at:-0}" 'BEGIN { print (b > 0 ? (b - a) * 1000 : "-") }') $status" >>"$samples"
  done
done
python3 - "$samples" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print("| SIGSTOP in the long dash, %d each | released after the stop, ms: median / min / max | within 1 s | continued: status 2 |" % (len(rows) // 2))
print("|---|---:|---:|---:|")
for kind, name in (("port", "the port's (key log)"), ("speaker", "the speaker's (WAV), PTT line up")):
    r = [x for x in rows if x[0] == kind]
    v = [float(x[1]) for x in r if x[1] != "-"]
    print("| %s | %s | %d / %d | %d / %d |" % (name, "%.0f / %.0f / %.0f" % (statistics.median(v), min(v), max(v)) if v else "-",
          sum(1 for x in v if x <= 1000), len(r), sum(1 for x in r if x[2] == "2"), len(r)))
PY
