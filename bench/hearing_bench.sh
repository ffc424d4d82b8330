#!/usr/bin/env bash
# The hearing's benchmark: the release binary keys three texts into key logs (13 and 25
# WPM, and another text for the wrong-text runs), then dotward_hearing_bench renders
# receivers' audio from them and measures the hearing floor beside Debian's multimon-ng and
# morse2ascii. Writes its section of RESULTS ("## Hearing the beacon"), replacing an older
# one and leaving the others. About six minutes.
#
#   bash bench/hearing_bench.sh DOTWARD DOTWARD_BENCH DOTWARD_HEARING_BENCH RESULTS [MINUTES]
set -euo pipefail

BIN=$(readlink -f "$1")
BENCH=$(readlink -f "$2")
HEARING=$(readlink -f "$3")
RESULTS=$4
MINUTES=${5:-20}
KEY_SECONDS=${KEY_SECONDS:-60}
for tool in multimon-ng morse2ascii sox; do
  command -v "$tool" >/dev/null || { echo "hearing bench: $tool missing (tools/deps.sh bench)" >&2; exit 2; }
done

WORK=$(dirname "$HEARING")/hearing-runs
rm -rf "$WORK"
mkdir -p "$WORK"

keylog() {  # NAME WPM TEXT
  local d="$WORK/$1"
  mkdir -p "$d"
  printf '" %s",0,800,%s,5,764,1,2,0,0\r\n' "$3" "$2" >"$d/DOTWARD.CFG"
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$d/DOTWARD.DEV"
  "$BENCH" run "$d" "$KEY_SECONDS" "$BIN" >/dev/null
}
echo "hearing bench: key logs from the keyer (${KEY_SECONDS} s)..." >&2
keylog k13 13 "VVV DE DOTWARD PARIS QUICK BROWN FOX 73" &
keylog k25 25 "VVV DE DOTWARD PARIS QUICK BROWN FOX 73" &
keylog other 13 "CQ CQ TEST DE W1AW W1AW K" &
wait

echo "hearing bench: rendering and hearing..." >&2
section=$("$HEARING" "$WORK/k13/keys.log" "$WORK/k25/keys.log" "$WORK/other/keys.log" "$WORK" "$MINUTES")
when=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')

# The file without an older hearing section, then this one at its end.
kept=""
[ -f "$RESULTS" ] && kept=$(awk '/^## Hearing the beacon/ { skip = 1; next }
                                 skip && /^## / { skip = 0 }
                                 !skip' "$RESULTS")
{
  [ -n "$kept" ] && printf '%s\n\n' "$kept"
  printf '%s\n' "${section%%$'\n'*}"
  echo
  echo "- Run: $when, commit $commit, $cpu (\`bash bench/hearing_bench.sh\`, part of \`make bench\`)"
  printf '%s\n' "${section#*$'\n'}"
} >"$RESULTS.new"
mv "$RESULTS.new" "$RESULTS"
echo "hearing bench: written to $RESULTS" >&2
