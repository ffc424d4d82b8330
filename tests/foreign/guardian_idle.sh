#!/usr/bin/env bash
# The guardian's CPU time while it watches for a stuck key (longest_key_down = 10) with the
# key up: its wait is a poll with a timeout of 150 to 350 ms, so it should sleep. A poll
# whose timeout is misread returns at once and burns a core.
#   guardian_idle.sh PROGRAM [SECONDS]   prints "G CPU-s in S s (keyer K)"; exit 1 when
#                                        the guardian used over a tenth of the time
set -euo pipefail
program=$(readlink -f "${1:?usage: guardian_idle.sh PROGRAM [SECONDS]}")
seconds=${2:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/dotward-idle-XXXXXX")
keyer=
trap '[ -z "$keyer" ] || kill -KILL "$keyer" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
printf '%s\r\n' '" E",0,800,20,20,764,1,2,0,0' >DOTWARD.CFG
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[safety]\nlongest_key_down = 10\n' >DOTWARD.DEV
"$program" </dev/null >out.txt 2>err.txt &
keyer=$!
guardian=
for _ in $(seq 100); do
  guardian=$(pgrep -P "$keyer" | head -1 || true)
  [ -n "$guardian" ] && [ -s keys.log ] && break
  sleep 0.1
done
[ -n "$guardian" ] || { echo "no guardian under the keyer: $(cat err.txt)"; exit 1; }
cpu() { awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tick }' "/proc/$1/stat"; }
g0=$(cpu "$guardian") k0=$(cpu "$keyer")
sleep "$seconds"
g1=$(cpu "$guardian") k1=$(cpu "$keyer")
kill -TERM "$keyer" && wait "$keyer" || true
keyer=
used=$(awk -v a="$g0" -v b="$g1" 'BEGIN { printf "%.2f", b - a }')
echo "$used CPU-s in $seconds s (keyer $(awk -v a="$k0" -v b="$k1" 'BEGIN { printf "%.2f", b - a }'))"
awk -v u="$used" -v s="$seconds" 'BEGIN { exit !(u <= s / 10) }'
