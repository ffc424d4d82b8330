#!/usr/bin/env bash
# Time slots on the real clock: with a 2 s period each cycle's first key-log write lies on
# a CLOCK_REALTIME slot boundary (a loose bound here, for a loaded machine; the benchmark
# measures the figure), nothing is keyed between cycles, and with require_sync an
# unsynchronised clock keys nothing at all.
source "$(dirname "$0")/lib.sh"

printf '" E",0,800,15,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
map() {
  printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[schedule]\nperiod = 2\n%s\n' \
    "$1" >"$WORK/DOTWARD.DEV"
}
# CLOCK_REALTIME less CLOCK_MONOTONIC, in seconds: the key log's times are monotonic.
realtime_offset() {
  python3 -c 'import time; print("%.6f" % (time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)))'
}
run_keyer() {
  rm -f "$WORK/keys.log"
  (cd "$WORK" && { sleep "$1"; printf 'q'; sleep 0.3; printf 'y\r'; } | "$BIN" >"$WORK/out.txt" 2>"$WORK/err.txt")
}

map "require_sync = no"
before=$(realtime_offset)
run_keyer 9.5
after=$(realtime_offset)
awk -v a="$before" -v b="$after" 'BEGIN { d = a - b; exit !(d < 0.005 && d > -0.005) }' || {
  echo "SKIP: the wall clock was stepped or slewed during the run ($before, $after)"
  exit 77
}
grep -Eq '^dotward: waiting for slot at [0-9]{2}:[0-9]{2}:[0-9]{2}Z$' "$WORK/err.txt" ||
  fail "no waiting notice: $(cat "$WORK/err.txt")"
[ -s "$WORK/keys.log" ] || fail "nothing keyed: $(cat "$WORK/err.txt")"
# Each cycle starts after more than 0.7 s of silence; its start's distance from the nearest
# even second, and every write's time into its slot. The last line is the key-up written as
# the keyer ends (Q typed during a wait).
report=$(head -n -1 "$WORK/keys.log" | awk -v off="$after" '
  { t = $1 + off; into = t - 2 * int(t / 2)
    if (NR == 1 || $1 - prev > 0.7) { starts++; d = into > 1 ? 2 - into : into; if (d > worst) worst = d }
    if (into > late) late = into
    prev = $1 }
  END { printf "%d %.6f %.3f\n", starts, worst, late }')
read -r starts worst late <<<"$report"
[ "$starts" -ge 3 ] || fail "only $starts cycles in 9 s: $(cat "$WORK/keys.log")"
awk -v w="$worst" 'BEGIN { exit !(w < 0.05) }' || fail "a cycle started $worst s away from its slot"
awk -v l="$late" 'BEGIN { exit !(l < 1.5) }' || fail "a write $late s into its slot: outside its cycle"
text=$("$DECODE" keylog "$WORK/keys.log" 1)
[[ "${text// /}" == EEE* ]] || fail "the key log decodes as '$text'"

# require_sync (the default): the kernel's word decides.
map ""
(cd "$WORK" && "$BIN" --check >"$WORK/check.txt") || fail "--check: $(cat "$WORK/check.txt")"
grep -q '^next slot: ' "$WORK/check.txt" || fail "--check shows no next slot: $(cat "$WORK/check.txt")"
run_keyer 5.5
if grep -q '^clock: not synchronised' "$WORK/check.txt"; then
  [ -s "$WORK/keys.log" ] && fail "keyed on an unsynchronised clock: $(head -3 "$WORK/keys.log")"
  grep -q '^dotward: clock not synchronised: skipping every slot' "$WORK/err.txt" ||
    fail "no skipping notice: $(cat "$WORK/err.txt")"
else
  [ -s "$WORK/keys.log" ] || fail "nothing keyed on a synchronised clock: $(cat "$WORK/err.txt")"
fi
echo "ok"
