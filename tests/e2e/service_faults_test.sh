#!/usr/bin/env bash
# Every single fault of the installed beacon survived, in a Debian 12 container booted with
# systemd (systemd-nspawn): a kill -9 of each process of dotward.service in turn (its
# guardian, the keyer, the pane's shell, the tmux server, the session script) and of both
# of dotward-headless.service's, each during the port long dash. A killed guardian is
# replaced at once and nothing else changes; any other kill has the key up at once, by the
# keyer's handler or its guardian, and the beacon back on the air within 5 s. Only the
# keyer and its guardian run at real-time priority; the guardian is the out-of-memory
# killer's last choice; the serial ports' unit runs as the beacon's user.
#   service_faults_test.sh DEB          (the package just made)
#   service_faults_test.sh BIN SOURCES  (make test: the package that package_test.sh left
#                                       beside BIN, as dotward.deb)
# The release latencies and the time back on the air are measured in bench/service_kill.sh;
# the bounds here are loose.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/container.sh"
if [[ $1 == *.deb ]]; then
  DEB=$(readlink -f "$1")
else
  DEB=$(dirname "$(readlink -f "$1")")/dotward.deb
  [ -f "$DEB" ] || skip "no package beside $1 (package_test.sh makes it)"
fi
CONTAINER_UNITS="dotward dotward-headless"
boot_container "$DEB"
release_bound=0.5 # s: the goal is 50 ms (bench/service_kill.sh)
back_bound=5      # s

# The 5 s port long dash first, then TEST; priority = realtime, as a beacon's map would ask.
ct sh -c 'cd /var/lib/dotward &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[timing]\npriority = realtime\n" >DOTWARD.DEV &&
  printf "\" TEST\",0,800,13,5,764,1,2,1,5\r\n" >DOTWARD.CFG && chown dotward:dotward DOTWARD.*'
keys=$(in_root /var/lib/dotward/keys.log) # in_dash, stamp_after

policy() { ct ps -o cls= -p "$1" | tr -d ' '; }
score() { ct cat "/proc/$1/oom_score_adj"; }

# A process killed during the long dash: the key up within the bound, back on the air
# within 5 s. $1 names it, $2 is its pid in the container.
killed_released() {
  local t0 up back
  t0=$(kill_now "$2")
  # What is left of the unit 3 s on, for a failure to show (by then it should be back).
  (sleep 3 && ct ps -e -o pid=,ppid=,stat=,etime=,args= 2>/dev/null | cut -c1-110 >"$WORK/left.txt") &
  local looked=$!
  up=$(stamp_after "$t0" 2 3)
  [ -n "$up" ] || fail "$1 killed: the key stayed down"
  awk -v a="$t0" -v b="$up" -v bound="$release_bound" 'BEGIN { exit !(b - a < bound) }' ||
    fail "$1 killed: the key went up $(awk -v a="$t0" -v b="$up" 'BEGIN { print b - a }') s later"
  back=$(stamp_after "$up" 1 10)
  wait "$looked" || true
  [ -n "$back" ] || fail "$1 killed: not back on the air; the container's processes 3 s after the kill:
$(cat "$WORK/left.txt")"
  awk -v a="$t0" -v b="$back" -v bound="$back_bound" 'BEGIN { exit !(b - a < bound) }' ||
    fail "$1 killed: back on the air $(awk -v a="$t0" -v b="$back" 'BEGIN { print b - a }') s later; the container's processes 3 s after the kill:
$(cat "$WORK/left.txt")"
  echo "ok: $1 killed: key up, back on the air"
}
# The guardian killed alone: the same keyer keys on under a new guardian, and says so.
guardian_replaced() {
  local unit=$1 keyer=$2 guardian now i
  guardian=$(ct pgrep -P "$keyer") || fail "$unit: no guardian"
  kill_now "$guardian" >/dev/null
  for ((i = 0; i < 100; i++)); do
    now=$(ct pgrep -P "$keyer" || true)
    [ -n "$now" ] && [ "$now" != "$guardian" ] && break
    sleep 0.05
  done
  [ -n "$now" ] && [ "$now" != "$guardian" ] || fail "$unit: no new guardian"
  until_true "$unit: the journal does not say the guardian was replaced" sh -c \
    "journalctl -u $unit --no-pager | grep -q 'the guardian process $guardian ended: a new one, process $now'"
  ct kill -0 "$keyer" || fail "$unit: the keyer ended with its guardian"
  [ "$(policy "$now")" = FF ] || fail "$unit: the new guardian is at $(policy "$now")"
  echo "ok: $unit: the guardian killed alone is replaced"
}

# dotward.service, at its own restart delay.
ct systemctl start dotward || fail "dotward.service did not start"
until_true "no keyer" test -s /run/dotward/keyer.pid
in_dash "dotward"
keyer=$(ct cat /run/dotward/keyer.pid)
guardian=$(ct pgrep -P "$keyer")
pane=$(ct ps -o ppid= -p "$keyer" | tr -d ' ')
server=$(ct ps -o ppid= -p "$pane" | tr -d ' ')
session=$(ct systemctl show -p MainPID --value dotward)
for pid in "keyer $keyer" "guardian $guardian"; do
  [ "$(policy "${pid#* }")" = FF ] || fail "the ${pid% *} is at $(policy "${pid#* }"), not SCHED_FIFO"
done
for pid in "session script $session" "tmux server $server" "pane's shell $pane"; do
  [ "$(policy "${pid##* }")" = TS ] || fail "the ${pid% *} is at $(policy "${pid##* }"), not normal priority"
done
for pid in "$keyer" "$server" "$pane" "$session"; do
  [ "$(score "$guardian")" -lt "$(score "$pid")" ] ||
    fail "the guardian's out-of-memory score $(score "$guardian") is not below $(ct ps -o comm= -p "$pid")'s $(score "$pid")"
done
echo "ok: real-time priority and the out-of-memory scores"

guardian_replaced dotward "$keyer"
for victim in keyer pane server session; do
  in_dash "dotward, $victim"
  keyer=$(ct cat /run/dotward/keyer.pid)
  case $victim in
    keyer) pid=$keyer ;;
    pane) pid=$(ct ps -o ppid= -p "$keyer" | tr -d ' ') ;;
    server) pid=$(ct ps -o ppid= -p "$(ct ps -o ppid= -p "$keyer" | tr -d ' ')" | tr -d ' ') ;;
    session) pid=$(ct systemctl show -p MainPID --value dotward) ;;
  esac
  killed_released "dotward, the $victim" "$pid"
done
ct systemctl stop dotward
[ "$(tail -n 1 "$keys" | awk '{ print $3 }')" = 2 ] || fail "stopped key-down: $(tail -n 1 "$keys")"

# dotward-headless.service: the keyer is the main process.
ct systemctl start dotward-headless || fail "dotward-headless.service did not start"
in_dash "dotward-headless"
keyer=$(ct systemctl show -p MainPID --value dotward-headless)
guardian_replaced dotward-headless "$keyer"
in_dash "dotward-headless, keyer"
killed_released "dotward-headless, the keyer" "$(ct systemctl show -p MainPID --value dotward-headless)"
ct systemctl stop dotward-headless

# The serial ports' unit: the beacon's user with the serial ports' group, and it works.
ct systemctl start dotward-quiet-ports || fail "dotward-quiet-ports.service failed: $(ct journalctl -u dotward-quiet-ports --no-pager)"
[ "$(ct systemctl show -p Result --value dotward-quiet-ports)" = success ] || fail "dotward-quiet-ports.service failed"
echo "PASS"
