#!/usr/bin/env bash
# The installed beacon under faults, in a Debian 12 container booted with systemd
# (tests/e2e/container.sh): TRIALS kill -9s of each process of dotward.service and of
# dotward-headless.service, each during the port long dash of a key log, and TRIALS hung
# keyers (SIGSTOP; the watchdog, cut to 2 s, ends them). Per kind: how soon the key is up
# after the kill (the key log's stamp of the release less the kill's time on the same
# monotonic clock), and how soon after the kill (after the watchdog's release for a hung
# keyer) the beacon is back on the air (its next key-down). A guardian killed alone keys
# nothing: for it, how soon a new guardian holds the devices. Prints a table (markdown).
#
#   bash bench/service_kill.sh DEB [TRIALS]      (default 20; root; about 8 minutes)
set -euo pipefail
DEB=$(readlink -f "$1")
TRIALS=${2:-20}
source "$(dirname "$(readlink -f "$0")")/../tests/e2e/container.sh"
CONTAINER_UNITS="dotward dotward-headless"
boot_container "$DEB"
ct sh -c 'cd /var/lib/dotward &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n" >DOTWARD.DEV &&
  printf "\" TEST\",0,800,13,5,764,1,2,1,5\r\n" >DOTWARD.CFG && chown dotward:dotward DOTWARD.*'
keys=$(in_root /var/lib/dotward/keys.log)
samples=$WORK/samples # kind release_ms back_s
: >"$samples"

# The container's process of the kind named, in the running unit.
victim() {
  local keyer
  case $1 in
    headless-*) keyer=$(ct systemctl show -p MainPID --value dotward-headless) ;;
    *) keyer=$(ct cat /run/dotward/keyer.pid) ;;
  esac
  case $1 in
    *keyer) echo "$keyer" ;;
    *guardian) ct pgrep -P "$keyer" ;;
    server) ct ps -o ppid= -p "$keyer" | tr -d ' ' ;;
    session) ct systemctl show -p MainPID --value dotward ;;
  esac
}

one_kill() {
  local kind=$1 pid t0 up back keyer now i
  in_dash "$kind"
  pid=$(victim "$kind")
  if [[ $kind == *guardian ]]; then
    # Polled here, on the keyer's threads' lists of children, until a new guardian is in one.
    keyer=$(host_pid "$(ct ps -o ppid= -p "$pid" | tr -d ' ')")
    pid=$(host_pid "$pid")
    python3 - "$keyer" "$pid" >>"$samples" <<'PY'
import glob, os, sys, time
keyer, old = sys.argv[1], sys.argv[2]
t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
os.kill(int(old), 9)
while time.clock_gettime(time.CLOCK_MONOTONIC) < t0 + 5:
    kids = []
    for f in glob.glob("/proc/%s/task/*/children" % keyer):
        try: kids += open(f).read().split()
        except OSError: pass
    if any(k != old for k in kids): break
t = time.clock_gettime(time.CLOCK_MONOTONIC)
print("%s %.3f -" % (os.environ.get("KIND", "guardian"), 1000 * (t - t0)))
PY
    sed -i "\$s/^guardian /$kind /" "$samples"
    return
  fi
  t0=$(kill_now "$pid")
  up=$(stamp_after "$t0" 2 3)
  [ -n "$up" ] || fail "$kind: the key stayed down"
  back=$(stamp_after "$up" 1 15)
  [ -n "$back" ] || fail "$kind: not back on the air"
  echo "$kind $(awk -v a="$t0" -v b="$up" -v c="$back" 'BEGIN { printf "%.3f %.3f", 1000 * (b - a), c - a }')" >>"$samples"
}

one_hang() {
  local pid t0 up back
  in_dash "hung keyer"
  pid=$(ct cat /run/dotward/keyer.pid)
  t0=$(python3 -c 'import time; print("%.6f" % time.clock_gettime(time.CLOCK_MONOTONIC))')
  # tmux, the keyer's parent, continues a stopped pane at once: it is stopped first.
  ct kill -STOP "$(ct ps -o ppid= -p "$pid" | tr -d ' ')" "$pid"
  up=$(stamp_after "$t0" 2 10)
  [ -n "$up" ] || fail "hung keyer: the key stayed down"
  back=$(stamp_after "$up" 1 15)
  [ -n "$back" ] || fail "hung keyer: not back on the air"
  echo "watchdog - $(awk -v b="$up" -v c="$back" 'BEGIN { printf "%.3f", c - b }')" >>"$samples"
}

ct systemctl start dotward || fail "dotward.service did not start"
until_true "no keyer" test -s /run/dotward/keyer.pid
for kind in guardian keyer server session; do
  for ((n = 0; n < TRIALS; n++)); do one_kill "$kind"; done
done
ct sh -c 'mkdir -p /etc/systemd/system/dotward.service.d &&
  printf "[Service]\nWatchdogSec=2\n" >/etc/systemd/system/dotward.service.d/bench.conf &&
  systemctl daemon-reload && systemctl restart dotward'
until_true "no keyer" test -s /run/dotward/keyer.pid
for ((n = 0; n < TRIALS; n++)); do one_hang; done
ct systemctl stop dotward
ct systemctl start dotward-headless || fail "dotward-headless.service did not start"
for kind in headless-guardian headless-keyer; do
  for ((n = 0; n < TRIALS; n++)); do one_kill "$kind"; done
done
ct systemctl stop dotward-headless

python3 - "$samples" "$TRIALS" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, up, back = line.split()
    rows.setdefault(kind, ([], []))
    if up != "-": rows[kind][0].append(float(up))
    if back != "-": rows[kind][1].append(float(back))
names = {"guardian": "dotward: the guardian alone (a new one holds the devices)",
         "keyer": "dotward: the keyer",
         "server": "dotward: the tmux server", "session": "dotward: the session script (main)",
         "watchdog": "dotward: a hung keyer and tmux (SIGSTOP), the watchdog at 2 s",
         "headless-guardian": "headless: the guardian alone (a new one holds the devices)",
         "headless-keyer": "headless: the keyer (main)"}
print("| kill -9 of, %s each | key up (or guardian back), ms: median / max | within 50 ms | back on the air, s: median / max |" % sys.argv[2])
print("|---|---:|---:|---:|")
for kind, (up, back) in rows.items():
    u = "%.2f / %.2f" % (statistics.median(up), max(up)) if up else "-"
    w = "%d / %d" % (sum(1 for x in up if x < 50), len(up)) if up else "-"
    b = "%.2f / %.2f" % (statistics.median(back), max(back)) if back else "-"
    print("| %s | %s | %s | %s |" % (names.get(kind, kind), u, w, b))
PY
