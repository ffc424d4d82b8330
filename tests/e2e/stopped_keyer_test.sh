#!/usr/bin/env bash
# A stopped keyer (SIGSTOP, as a process stuck in the kernel would be) with a key down: its
# guardian, no longer hearing the keying's heartbeat, puts every key up within about a
# second and says so on stderr; the keyer, continued, finds its devices released and ends
# with a run-time error (status 2). Cases: in the port long dash, in a long dot, and in the
# speaker's long dash with the PTT line up. A keyer that is not stopped keys a whole long
# dash, on the port and on the speaker, with no word from its guardian.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/keyer_processes.sh"
bound=2 # s after the stop: loose; the figures are in bench/results.md

logged() { grep -Eq -- "$1" "$dir/keys.log" 2>/dev/null; }
# At least $2 lines of the key log match $1.
downs() {
  local n
  n=$(grep -Ec -- "$1" "$dir/keys.log" 2>/dev/null) || true
  [ "${n:-0}" -ge "$2" ]
}
# SIGSTOP to the process; prints the monotonic time it was sent, the key log's clock.
stop_now() {
  python3 -c 'import os, signal, sys, time
t = time.clock_gettime(time.CLOCK_MONOTONIC); os.kill(int(sys.argv[1]), signal.SIGSTOP); print("%.6f" % t)' "$1"
}
start_in() {
  dir=$WORK/$1
  mkdir "$dir"
  printf '%s\r\n' "$2" >"$dir/DOTWARD.CFG"
  printf "$3" >"$dir/DOTWARD.DEV"
  mkfifo "$dir/input"
  (sleep 60 >"$dir/input") &
  (cd "$dir" && exec "$BIN" <input >screen.txt 2>errors.txt) &
  keyer=$!
}

# Each case: its name, DOTWARD.CFG, DOTWARD.DEV, the key log's line of the key down and how
# many of it to wait for (a dash rewrites it every tick), and the guardian's release.
while IFS=';' read -r name config map down count released; do
  start_in "${name// /-}" "$config" "$map"
  await 10 downs "$down" "$count" || fail "$name: the key never went down"
  guardian=$(children_of "$keyer")
  stopped=$(stop_now "$keyer")
  await "$bound" logged "$released" || fail "$name: not released within ${bound} s of the stop"
  at=$(grep -E -- "$released" "$dir/keys.log" | head -n 1 | cut -d' ' -f1)
  grep -q "the keyer had not been heard from for 1.0 s (stopped, or stuck in the kernel): the guardian process $guardian put every key up" \
    "$dir/errors.txt" || fail "$name: stderr: $(cat "$dir/errors.txt")"
  kill -CONT "$keyer"
  status=0
  wait "$keyer" || status=$?
  [ "$status" -eq 2 ] || fail "$name: continued, the keyer ended with status $status: $(cat "$dir/errors.txt")"
  grep -q "Device unavailable" "$dir/errors.txt" || fail "$name: no run-time error: $(cat "$dir/errors.txt")"
  # Nothing keyed after the release but the keyer's own key-up at its end; a keyer stopped
  # between its look at the guardian's word and a write makes that one write, continued,
  # and puts the key straight back up (within a millisecond, before any other write).
  awk -v t="$at" '$1 > t { keys = $3 != 2 && $3 != 0
      if (down != "") { if (!(!keys && $1 - down < 0.001)) bad = 1; down = "" }
      else if (keys) { if (seen) bad = 1; else down = $1 }
      seen = 1 }
    END { exit !(bad || down != "") }' "$dir/keys.log" &&
    fail "$name: keyed after the release: $(awk -v t="$at" '$1 > t' "$dir/keys.log")"
  await "$bound" ended "$guardian" || fail "$name: the guardian did not exit"
  echo "ok: $name: released $(awk -v a="$stopped" -v b="$at" 'BEGIN { printf "%.2f", b - a }') s after the stop"
done <<'CASES'
port long dash;" TEST",0,800,13,5,764,1,2,1,5;[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n; 02FC 1$;20; 02FC 2 guardian$
long dot;"E",0,800,2,2,764,1,2,0,0;[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n; 02FC 1$;1; 02FC 2 guardian$
speaker long dash, PTT;" TEST",1,800,13,5,764,1,2,1,5;[speaker]\noutput = wav:tone.wav\n[ptt]\nline = log:keys.log\ntail = 100\n; PTT 1$;1; PTT 0 guardian$
CASES

# Not stopped: the heartbeat goes on through a whole long dash, port and speaker alike.
while IFS=';' read -r name config map down; do
  start_in "${name// /-}" "$config" "$map"
  await 10 downs "$down" 1 || fail "$name: the key never went down"
  sleep 3 # the 2.5 s dash, more than twice the silence that would be taken for a stop
  kill -TERM "$keyer"
  wait "$keyer" 2>/dev/null || true
  grep -q guardian "$dir/keys.log" && fail "$name: the guardian released a running keyer: $(grep guardian "$dir/keys.log")"
  grep -q "not been heard from" "$dir/errors.txt" && fail "$name: $(cat "$dir/errors.txt")"
  echo "ok: $name: not taken for stopped"
done <<'CASES'
port long dash, running;" TEST",0,800,13,5,764,1,2,1,2.5;[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n; 02FC 1$
speaker long dash, running;" TEST",1,800,13,5,764,1,2,1,2.5;[speaker]\noutput = wav:tone.wav\n[ptt]\nline = log:keys.log\ntail = 100\n; PTT 1$
CASES
