#!/usr/bin/env bash
# The keyer and its guardian killed together (the guardian first, the keyer 0 to 2 ms
# later, as kill -9 of both or pkill -9 dotward does), TRIALS times under each unit, in the
# Debian 12 container of the system test (tests/e2e/container.sh), during the port long
# dash with the PTT line up. Per unit: how soon the key and the PTT line are up after the
# first kill (the key log's stamps, on the same monotonic clock), which process released
# them (a new guardian the keyer forked in time, marked "guardian", or the units' stop step,
# dotward --release), and how soon the beacon is back on the air. Prints a table (markdown).
#
#   bash bench/double_kill.sh DEB [TRIALS]      (default 20; root; about 4 minutes)
set -euo pipefail
DEB=$(readlink -f "$1")
TRIALS=${2:-20}
source "$(dirname "$(readlink -f "$0")")/../tests/e2e/container.sh"
CONTAINER_UNITS="dotward dotward-headless"
boot_container "$DEB"
ct sh -c 'cd /var/lib/dotward &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = log:keys.log\nlead = 20\ntail = 300\n" >DOTWARD.DEV &&
  printf "\" TEST\",0,800,13,5,764,1,2,1,5\r\n" >DOTWARD.CFG && chown dotward:dotward DOTWARD.*'
keys=$(in_root /var/lib/dotward/keys.log)
source "$(dirname "$(readlink -f "$0")")/../tests/e2e/double_kill.sh"
samples=$WORK/samples # unit gap key_ms ptt_ms by back_s
: >"$samples"
for unit in dotward dotward-headless; do
  ct systemctl start "$unit"
  for ((n = 0; n < TRIALS; n++)); do
    gap=$(awk -v n="$n" 'BEGIN { print (n % 5) * 0.5 }')
    in_dash "$unit"
    read -r t0 up ptt back < <(double_kill "$unit" "$gap")
    by=$(awk -v t="$t0" '$1 > t && $2 == "02FC" && $3 == 2 { print ($4 == "guardian" ? "guardian" : "stop-step"); exit }' "$keys")
    awk -v u="$unit" -v g="$gap" -v t="$t0" -v k="$up" -v p="$ptt" -v b="$back" -v by="${by:--}" 'BEGIN {
      printf "%s %s %s %s %s %s\n", u, g, (k == "-" ? "-" : (k - t) * 1000), (p == "-" ? "-" : (p - t) * 1000), by,
        (b == "-" ? "-" : b - t) }' >>"$samples"
  done
  ct systemctl stop "$unit"
done
python3 - "$samples" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print("| %d double kills each | key up, ms: median / max | PTT off, ms: median / max | within 1 s | released by the stop step / a new guardian | back on the air, s: median / max |" % (len(rows) // 2))
print("|---|---:|---:|---:|---:|---:|")
for unit in ("dotward", "dotward-headless"):
    r = [x for x in rows if x[0] == unit]
    key = [float(x[2]) for x in r if x[2] != "-"]
    ptt = [float(x[3]) for x in r if x[3] != "-"]
    back = [float(x[5]) for x in r if x[5] != "-"]
    within = sum(1 for x in r if x[2] != "-" and x[3] != "-" and float(x[2]) < 1000 and float(x[3]) < 1000)
    f = lambda v, d: ("%.*f / %.*f" % (d, statistics.median(v), d, max(v))) if v else "-"
    print("| %s | %s | %s | %d / %d | %d / %d | %s |" % (unit, f(key, 1), f(ptt, 1), within, len(r),
          sum(1 for x in r if x[4] == "stop-step"), sum(1 for x in r if x[4] == "guardian"), f(back, 2)))
for unit in ("dotward", "dotward-headless"):
    for gap in sorted({x[1] for x in rows}, key=float):
        r = [x for x in rows if x[0] == unit and x[1] == gap]
        print("- %s, gap %s ms: key up %s ms (%s)" % (unit, gap, " ".join("%.1f" % float(x[2]) if x[2] != "-" else "-" for x in r),
              " ".join(x[4] for x in r)))
PY
