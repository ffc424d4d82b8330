#!/usr/bin/env bash
# Every process of both units, killed in turn, in a Debian 12 container booted with systemd
# (systemd-nspawn): the processes and their answers are the table "The processes of the
# units" in ARCHITECTURE.md, read here. Each is killed with kill -9 during the port long
# dash while a console client polls the screen in a tight loop; a process the table says
# is replaced is (the same keyer keys on), and for every other the key is up at once and
# the unit back on the air within 5 s. A process of a running unit that the table does not
# name fails the test. Both units key at real-time priority by default with memory locked
# (the keyer and its guardian only), and at normal priority when the map says so; the
# guardian is the out-of-memory killer's last choice; the serial ports' unit runs as the
# beacon's user.
#   service_faults_test.sh DEB          (the package just made)
#   service_faults_test.sh BIN SOURCES  (make test: the package that package_test.sh left
#                                       beside BIN, as dotward.deb)
# The release latencies and the time back on the air are measured in bench/service_kill.sh;
# the bounds here are loose.
set -euo pipefail
HERE=$(dirname "$(readlink -f "$0")")
source "$HERE/container.sh"
if [[ $1 == *.deb ]]; then
  DEB=$(readlink -f "$1")
else
  DEB=$(dirname "$(readlink -f "$1")")/dotward.deb
  [ -f "$DEB" ] || skip "no package beside $1 (package_test.sh makes it)"
fi
# unit|process|answer ("replaced" or "restarts"), one a row of the table.
table=$(awk -F'|' '
  /^## The processes of the units/ { on = 1; next }
  /^## / { on = 0 }
  on && /^\| `dotward/ {
    unit = $2; gsub(/[` ]/, "", unit); sub(/\.service$/, "", unit)
    process = $3; gsub(/^ +| +$/, "", process)
    answer = $5; gsub(/^ +/, "", answer)
    print unit "|" process "|" (answer ~ /^replaced/ ? "replaced" : answer ~ /^the unit restarts/ ? "restarts" : "?")
  }' "$HERE/../../ARCHITECTURE.md")
[ "$(echo "$table" | grep -c .)" -ge 6 ] || { echo "FAIL: no process table in ARCHITECTURE.md: $table" >&2; exit 1; }
if echo "$table" | grep -q '|?$'; then
  echo "FAIL: an answer the test does not know: $(echo "$table" | grep '|?$')" >&2
  exit 1
fi
CONTAINER_UNITS="dotward dotward-headless"
boot_container "$DEB"
release_bound=0.5 # s: the goal is 50 ms (bench/service_kill.sh)
back_bound=5      # s

# The 5 s port long dash first, then TEST; no [timing]: the units' real-time default.
map='[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n'
ct sh -c "cd /var/lib/dotward && printf '$map' >DOTWARD.DEV &&
  printf '\" TEST\",0,800,13,5,764,1,2,1,5\r\n' >DOTWARD.CFG && chown dotward:dotward DOTWARD.*"
keys=$(in_root /var/lib/dotward/keys.log) # in_dash, stamp_after

policy() { ct ps -o cls= -p "$1" | tr -d ' '; }
score() { ct cat "/proc/$1/oom_score_adj"; }
locked_kb() { ct awk '/^VmLck:/ { print $2 }' "/proc/$1/status"; }
prop() { ct systemctl show -p "$2" --value "$1"; }
journal_end() { echo $(($(ct journalctl -u "$1" --no-pager -o cat | wc -l) + 1)); }

# The unit's long-lived processes, named as the table names them; a process it does not
# know is named by its command. Short commands of the session script come and go: the
# listing is taken again until two in a row agree.
keyer_of() { if [ "$1" = dotward ]; then ct cat /run/dotward/keyer.pid; else prop "$1" MainPID; fi; }
named() {
  local unit=$1 keyer pid name
  keyer=$(keyer_of "$unit")
  for pid in $(ct sh -c "grep -l '/$unit.service\$' /proc/[0-9]*/cgroup 2>/dev/null | cut -d/ -f3"); do
    if [ "$pid" = "$keyer" ]; then name=keyer
    elif [ "$pid" = "$(prop "$unit" ControlPID)" ]; then name="start step"
    elif [ "$(ct ps -o ppid= -p "$pid" | tr -d ' ')" = "$keyer" ]; then name=guardian
    elif [ "$unit" = dotward ] && [ "$pid" = "$(prop "$unit" MainPID)" ]; then name="session script"
    elif [ "$unit" = dotward ] && [ "$pid" = "$(ct ps -o ppid= -p "$keyer" | tr -d ' ')" ]; then name="tmux server"
    else name="unknown: $(ct ps -o args= -p "$pid" 2>/dev/null || echo "$pid, gone")"
    fi
    echo "$name"
  done | sort
}
only_table_processes() {
  local unit=$1 now before= i want
  want=$(echo "$table" | awk -F'|' -v u="$unit" '$1 == u && $2 != "start step" && $2 != "stop step" { print $2 }' | sort)
  for ((i = 0; i < 20; i++)); do
    now=$(named "$unit")
    [ "$now" = "$before" ] && break
    before=$now
    sleep 0.1
  done
  [ "$now" = "$want" ] || fail "$unit runs what the table does not say: $(echo $now | tr '\n' ,) (the table: $(echo $want | tr '\n' ,))"
}
# The container's process that the table's name stands for, in the running unit.
victim() {
  local unit=$1 keyer
  keyer=$(keyer_of "$unit")
  case $2 in
    keyer) echo "$keyer" ;;
    guardian) ct pgrep -P "$keyer" ;;
    "tmux server") ct ps -o ppid= -p "$keyer" | tr -d ' ' ;;
    "session script") prop "$unit" MainPID ;;
    *) fail "the test does not know the table's process \"$2\"" ;;
  esac
}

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
  local unit=$1 keyer guardian now i
  keyer=$(keyer_of "$unit")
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
  [ "$(locked_kb "$now")" -gt 0 ] || fail "$unit: the new guardian's memory is not locked"
  echo "ok: $unit: the guardian killed alone is replaced"
}
# The start step killed while it waits to try a refused set-up again: the start fails and
# is tried again a second later.
start_step_killed() {
  local unit=$1 step now i
  ct sh -c 'cd /var/lib/dotward && printf "[speaker]\noutput = loud\n" >DOTWARD.DEV && : >.refused'
  ct systemctl start --no-block "$unit"
  until_true "$unit: no start step" sh -c \
    "ps -o args= -p \$(systemctl show -p ControlPID --value $unit) | grep -q -- '--service --check'"
  step=$(prop "$unit" ControlPID)
  [ "$(named "$unit")" = "start step" ] || fail "$unit: the start step is not alone: $(named "$unit")"
  kill_now "$step" >/dev/null
  for ((i = 0; i < 50; i++)); do
    now=$(prop "$unit" ControlPID)
    [ "$now" != 0 ] && [ "$now" != "$step" ] && ct ps -o args= -p "$now" | grep -q -- '--service --check' && break
    sleep 0.1
  done
  [ "$now" != 0 ] && [ "$now" != "$step" ] || fail "$unit: the killed start step was not tried again within 5 s"
  ct systemctl stop "$unit"
  ct sh -c "cd /var/lib/dotward && rm -f .refused && printf '$map' >DOTWARD.DEV && chown dotward:dotward DOTWARD.DEV"
  echo "ok: $unit: the start step killed, the start tried again"
}

# A console client polling the screen as fast as it can, meanwhile.
( set +e; while :; do ct tmux -S /run/dotward/console capture-pane -p 2>/dev/null | grep -q TEST; done ) &
poller=$!
trap 'kill $poller 2>/dev/null || true; container_cleanup' EXIT

for unit in dotward dotward-headless; do
  from=$(journal_end "$unit")
  ct systemctl start "$unit" || fail "$unit did not start"
  in_dash "$unit"
  keyer=$(keyer_of "$unit")
  guardian=$(ct pgrep -P "$keyer")
  # Real time by default, for the keyer and its guardian only, their memory locked.
  for pid in "keyer $keyer" "guardian $guardian"; do
    [ "$(policy "${pid#* }")" = FF ] || fail "$unit: the ${pid% *} is at $(policy "${pid#* }"), not SCHED_FIFO"
    [ "$(locked_kb "${pid#* }")" -gt 0 ] || fail "$unit: the ${pid% *}'s memory is not locked"
  done
  ct journalctl -u "$unit" --no-pager -o cat | tail -n +"$from" |
    grep -qx 'dotward: priority: realtime (SCHED_FIFO 10, memory locked; the service.s default)' ||
    fail "$unit: the journal does not say the priority: $(ct journalctl -u "$unit" --no-pager -o cat | tail -n +"$from")"
  if [ "$unit" = dotward ]; then
    server=$(victim dotward "tmux server")
    session=$(prop dotward MainPID)
    for pid in "session script $session" "tmux server $server"; do
      [ "$(policy "${pid##* }")" = TS ] || fail "the ${pid% *} is at $(policy "${pid##* }"), not normal priority"
    done
    for pid in "$keyer" "$server" "$session"; do
      [ "$(score "$guardian")" -lt "$(score "$pid")" ] ||
        fail "the guardian's out-of-memory score $(score "$guardian") is not below $(ct ps -o comm= -p "$pid")'s $(score "$pid")"
    done
  fi
  only_table_processes "$unit"
  echo "ok: $unit: real time by default, the out-of-memory scores, only the table's processes"

  while IFS='|' read -r _ process answer; do
    [ "$process" = "start step" ] || [ "$process" = "stop step" ] && continue
    in_dash "$unit, $process"
    only_table_processes "$unit"
    if [ "$answer" = replaced ]; then
      [ "$process" = guardian ] || fail "the test replaces only a guardian, not the $process"
      guardian_replaced "$unit"
    else
      killed_released "$unit, the $process" "$(victim "$unit" "$process")"
    fi
  done < <(echo "$table" | awk -F'|' -v u="$unit" '$1 == u')
  ct systemctl stop "$unit"
  [ "$(tail -n 1 "$keys" | awk '{ print $3 }')" = 2 ] || fail "$unit stopped key-down: $(tail -n 1 "$keys")"
  if echo "$table" | grep -q "^$unit|start step|restarts$"; then start_step_killed "$unit"; fi
done

# priority = normal: the keyer and its guardian at normal priority, said so.
ct sh -c "cd /var/lib/dotward && printf '${map}[timing]\npriority = normal\n' >DOTWARD.DEV"
from=$(journal_end dotward-headless)
ct systemctl start dotward-headless || fail "dotward-headless.service did not start at normal priority"
until_true "no guardian at normal priority" sh -c "pgrep -P \$(systemctl show -p MainPID --value dotward-headless)"
keyer=$(prop dotward-headless MainPID)
for pid in "$keyer" "$(ct pgrep -P "$keyer")"; do
  [ "$(policy "$pid")" = TS ] || fail "priority = normal: $(ct ps -o comm= -p "$pid") at $(policy "$pid")"
done
until_true "the journal does not say priority = normal" sh -c \
  "journalctl -u dotward-headless --no-pager -o cat | tail -n +$from | grep -qx 'dotward: priority: normal (\[timing\] priority = normal)'"
ct systemctl stop dotward-headless
echo "ok: priority = normal is kept"

# The serial ports' unit: the beacon's user with the serial ports' group, and it works.
ct systemctl start dotward-quiet-ports || fail "dotward-quiet-ports.service failed: $(ct journalctl -u dotward-quiet-ports --no-pager)"
[ "$(ct systemctl show -p Result --value dotward-quiet-ports)" = success ] || fail "dotward-quiet-ports.service failed"
echo "PASS"
