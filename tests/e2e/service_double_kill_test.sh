#!/usr/bin/env bash
# The keyer and its guardian killed together (kill -9 of both, pkill -9 dotward), in a
# Debian 12 container booted with systemd, under each unit, during the port long dash with
# the PTT line up: with neither left to release, the units' stop step (dotward --release)
# puts the key up and drops the PTT line within 1 s, and the beacon is back on the air.
# The guardian goes first, the keyer 0 to 2 ms after it (a table of gaps): at a gap of a
# millisecond the keyer may already have forked a new guardian, which the keyer's death
# then ends too. Beside them, a stopped keyer (SIGSTOP in the dash): its guardian releases,
# the journal says so, and the keyer, continued, ends with status 2.
#   service_double_kill_test.sh DEB          (the package just made)
#   service_double_kill_test.sh BIN SOURCES  (make test: the package that package_test.sh
#                                            left beside BIN, as dotward.deb)
# The figures (20 kills a unit) are bench/double_kill.sh's.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/container.sh"
CONTAINER_UNITS="dotward dotward-headless"
DEB=$(package_argument "$1") || skip "no package beside $1 (package_test.sh makes it)"
boot_container "$DEB"
release_bound=1 # s
back_bound=6    # s

# The 5 s port long dash first, the PTT line in the same key log.
ct sh -c 'cd /var/lib/dotward &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = log:keys.log\nlead = 20\ntail = 300\n" >DOTWARD.DEV &&
  printf "\" TEST\",0,800,13,5,764,1,2,1,5\r\n" >DOTWARD.CFG && chown dotward:dotward DOTWARD.*'
keys=$(in_root /var/lib/dotward/keys.log) # in_dash, stamp_after
source "$(dirname "$(readlink -f "$0")")/double_kill.sh"

for unit in dotward dotward-headless; do
  ct systemctl start "$unit" || fail "$unit did not start"
  for gap in 0 1 2; do
    in_dash "$unit, gap $gap ms"
    read -r t0 up ptt back < <(double_kill "$unit" "$gap")
    [ "$up" != - ] || fail "$unit, gap $gap ms: the key stayed down"
    [ "$ptt" != - ] || fail "$unit, gap $gap ms: the PTT line stayed up"
    for what in "key $up" "PTT line $ptt"; do
      awk -v a="$t0" -v b="${what##* }" -v bound="$release_bound" 'BEGIN { exit !(b - a < bound) }' ||
        fail "$unit, gap $gap ms: the ${what% *} released $(awk -v a="$t0" -v b="${what##* }" 'BEGIN { print b - a }') s after the kill"
    done
    [ "$back" != - ] && awk -v a="$t0" -v b="$back" -v bound="$back_bound" 'BEGIN { exit !(b - a < bound) }' ||
      fail "$unit, gap $gap ms: not back on the air within ${back_bound} s"
    echo "ok: $unit, the guardian then the keyer $gap ms later: key up after $(awk -v a="$t0" -v b="$up" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms, PTT after $(awk -v a="$t0" -v b="$ptt" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms"
  done
  # A stopped keyer beside them: its guardian puts key and PTT up within about a second
  # and says so in the journal (through the console's relay, in dotward.service); continued,
  # the keyer ends with status 2 and the unit starts afresh.
  in_dash "$unit, stopped"
  if [ "$unit" = dotward ]; then keyer=$(ct cat /run/dotward/keyer.pid); else keyer=$(ct systemctl show -p MainPID --value "$unit"); fi
  # tmux continues a pane's stopped process at once: a keyer stuck in the kernel is not, so
  # the console's tmux server is stopped with it.
  server=
  [ "$unit" = dotward ] && server=$(ct pgrep -o -f '^tmux -S /run/dotward/console') && ct kill -STOP "$server"
  t0=$(python3 -c 'import os, signal, sys, time
t = time.clock_gettime(time.CLOCK_MONOTONIC); os.kill(int(sys.argv[1]), signal.SIGSTOP); print("%.6f" % t)' "$(host_pid "$keyer")")
  up=$(stamp_after "$t0" 2 3)
  [ -n "$up" ] && awk -v a="$t0" -v b="$up" 'BEGIN { exit !(b - a < 1.5) }' ||
    fail "$unit, stopped: the key up ${up:+$(awk -v a="$t0" -v b="$up" 'BEGIN { print b - a }') s after the stop}${up:-never}"
  until_true "$unit, stopped: the journal does not say so" sh -c \
    "journalctl -u $unit --no-pager | grep -q 'the keyer had not been heard from for 1.0 s'"
  restarts=$(ct systemctl show -p NRestarts --value "$unit")
  kill -CONT "$(host_pid "$keyer")"
  [ -z "$server" ] || ct kill -CONT "$server"
  until_true "$unit, stopped: no run-time error after SIGCONT" sh -c \
    "journalctl -u $unit --no-pager | grep -q 'status=2/'"
  until_true "$unit, stopped: not started afresh" sh -c \
    "[ \"\$(systemctl show -p NRestarts --value $unit)\" -gt $restarts ]"
  echo "ok: $unit, a stopped keyer: key up after $(awk -v a="$t0" -v b="$up" 'BEGIN { printf "%.2f", b - a }') s, said, status 2 once continued"
  # At least one of these was the stop step's: its lines are in the journal.
  ct journalctl -u "$unit" --no-pager >"$WORK/journal.txt"
  grep -q 'dotward: released PTT line: log keys.log: 0' "$WORK/journal.txt" ||
    fail "$unit: the stop step released nothing"
  ct systemctl stop "$unit"
done
echo "PASS"
