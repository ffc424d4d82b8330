#!/usr/bin/env bash
# The operator's first day, with the Debian package in a Debian 12 container booted with
# systemd as PID 1 (systemd-nspawn): install, a sample set-up that would key nothing,
# DOTWARD.DEV placed (a key-log map), enable and start, a member of the group dotward
# added while it runs attaches with dotward-console, C changes the speeds, detach, the
# keyer SIGKILLed (its guardian puts the key up, systemd restarts it), a hung keyer (the
# watchdog kills it), an upgrade while it runs, stop, a run-time error (FAST 0), the
# headless unit (and hung there: the key is put up, the keyer killed), purge.
#   service_first_day_test.sh DEB          (make systemtest: the package just made)
#   service_first_day_test.sh BIN SOURCES  (make test: the package that package_test.sh
#                                          left beside BIN, as dotward.deb)
# Exit 77 with the reason where no container can be booted here. A first run makes the
# container's root (debootstrap, about two minutes); later runs take about 30 s.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/container.sh"
if [[ $1 == *.deb ]]; then
  DEB=$(readlink -f "$1")
else
  DEB=$(dirname "$(readlink -f "$1")")/dotward.deb
  [ -f "$DEB" ] || skip "no package beside $1 (package_test.sh makes it)"
fi
start_container "$DEB"
prop() { ct systemctl show -p "$1" --value dotward; }
keys=/var/lib/dotward/keys.log

# Installed as the README says, with apt, which takes the dependencies (all in the root
# already: nothing else is fetched): the working folder for the beacon's user, no unit
# enabled or started.
ct apt-get install -y /mnt/host/dotward.deb >"$WORK/dpkg.out" 2>&1 ||
  fail "apt-get install: $(cat "$WORK/dpkg.out")"
grep -q '^0 upgraded, 1 newly installed' "$WORK/dpkg.out" ||
  fail "apt installed more than the package: $(cat "$WORK/dpkg.out")"
[ "$(ct stat -c '%U:%G %a' /var/lib/dotward)" = "dotward:dotward 750" ] ||
  fail "the working folder is $(ct stat -c '%U:%G %a' /var/lib/dotward)"
[ "$(ct systemctl is-enabled dotward || true)" = disabled ] || fail "installing enabled dotward.service"
[ "$(ct systemctl is-active dotward || true)" = inactive ] || fail "installing started dotward.service"
# Restarts a second apart and a short watchdog, so that the day fits in a minute or two.
ct sh -c 'mkdir -p /etc/systemd/system/dotward.service.d &&
  printf "[Service]\nRestartSec=1\nWatchdogSec=3\n" >/etc/systemd/system/dotward.service.d/test.conf &&
  systemctl daemon-reload'

# The sample DOTWARD.CFG keys the speaker, and the container has none: the beacon would
# key nothing, so it does not start, the journal says why, and it is tried again.
ct systemctl start dotward 2>/dev/null && fail "a beacon that keys nothing started"
# grep -c, not -q: with pipefail, a grep that stops reading early fails journalctl (SIGPIPE).
ct journalctl -u dotward --no-pager | grep -c 'nothing will sound' >/dev/null ||
  fail "the journal does not say that nothing would sound"
until_true "the unit is not tried again" sh -c '[ "$(systemctl show -p NRestarts --value dotward)" -ge 1 ]'

# DOTWARD.DEV placed, DOTWARD.CFG keying port 2FC: the next try starts the beacon, which
# tells systemd when it is keying and what it sends.
ct sh -c 'cd /var/lib/dotward &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n" >DOTWARD.DEV &&
  printf "\" TEST\",0,800,13,5,764,1,2,0,0\r\n" >DOTWARD.CFG && chown dotward:dotward DOTWARD.*'
ct systemctl enable dotward 2>/dev/null
until_true "the beacon did not start once DOTWARD.DEV was there" systemctl is-active --quiet dotward
status=$(prop StatusText)
[[ $status == "cycle "*" to port 02FCH at 13 WPM (slow 5)" ]] || fail "status: $status"
ct test -s $keys || fail "nothing keyed"

# An operator added to the group dotward while the beacon runs attaches at the first try,
# without a restart, from an 80x25 terminal of their own: the session takes up the change
# of /etc/group within a second, and dotward-console waits for it.
pid=$(prop MainPID)
ct useradd -m -G dotward op
outer() { ct runuser -u op -- tmux -S /tmp/op.sock "$@"; }
outer -f /dev/null new-session -d -s op -x 80 -y 25 \
  "dotward-console; echo \$? >/tmp/console.status; sleep 60" \; set-option -t op status off
for ((i = 0; i < 200; i++)); do
  outer capture-pane -p -t op | grep -q '^DOTWARD$' && break
  sleep 0.1
done
outer capture-pane -p -t op | grep -q '^DOTWARD$' ||
  fail "the new member could not attach: $(outer capture-pane -p -t op)"
ct test ! -e /tmp/console.status || fail "dotward-console ended: $(outer capture-pane -p -t op)"
[ "$(prop MainPID)" = "$pid" ] || fail "attaching restarted the unit"
# C changes the speeds; systemd's status line follows.
outer send-keys -t op c
until_true "no speed prompt" sh -c 'runuser -u op -- tmux -S /tmp/op.sock capture-pane -p -t op |
  grep -q "^Enter FAST and SLOW code speeds"'
outer send-keys -t op '25,8' Enter
until_true "the status line lacks the new speeds" sh -c \
  'systemctl show -p StatusText --value dotward | grep -q "at 25 WPM (slow 8)"'
# Inside the operator's own tmux, whose Ctrl-b Ctrl-b passes one Ctrl-b on to the console:
# send-keys writes to the pane past that tmux's own keys, so the pane gets the console's
# Ctrl-b d as such.
outer send-keys -t op C-b d
until_true "dotward-console did not end on detaching" test -s /tmp/console.status
[ "$(ct cat /tmp/console.status)" = 0 ] || fail "dotward-console ended with $(ct cat /tmp/console.status)"
ct systemctl is-active --quiet dotward || fail "detaching ended the beacon"
outer kill-server 2>/dev/null || true

# The keyer SIGKILLed: its guardian puts the key up, and systemd starts it again.
restarts=$(prop NRestarts)
ct sh -c 'kill -KILL "$(cat /run/dotward/keyer.pid)"'
until_true "the guardian did not put the key up" sh -c "tail -1 $keys | grep -q ' 2 guardian$'"
until_true "a killed keyer was not started again" sh -c \
  "[ \"\$(systemctl show -p NRestarts --value dotward)\" -gt $restarts ] && systemctl is-active --quiet dotward"

# A hung keyer (stopped while the key is down): the watchdog's time runs out, the key is
# put up (by its guardian, or by the keyer's own handler once systemd's SIGCONT lets it
# run), the keyer is killed, and the unit is started again.
until_true "no keyer after the restart" test -s /run/dotward/keyer.pid
# The next line after those so far is the release, whoever writes it: nothing else keys.
released_after='NR == n + 1 { found = ($2 == "02FC" && $3 == 2) } END { exit !found }'
until_true "the key never went down" sh -c "tail -n 1 $keys | grep -q ' 02FC 1\$'"
lines=$(wc -l <"$(in_root $keys)")
restarts=$(prop NRestarts)
# tmux, the keyer's parent, continues a stopped pane at once: it is stopped first.
ct sh -c 'keyer=$(cat /run/dotward/keyer.pid) && kill -STOP "$(ps -o ppid= -p "$keyer")" "$keyer"'
until_true "the watchdog did not end a hung keyer" sh -c \
  "journalctl -u dotward --no-pager | grep -q 'Watchdog timeout'"
until_true "the hung keyer's key was not put up" awk -v n="$lines" "$released_after" $keys
until_true "a hung keyer was not started again" sh -c \
  "[ \"\$(systemctl show -p NRestarts --value dotward)\" -gt $restarts ] && systemctl is-active --quiet dotward"

# An upgrade while the beacon runs restarts it onto the new binary.
pid=$(prop MainPID)
ct dpkg -i /mnt/host/dotward.deb >"$WORK/dpkg.out" 2>&1 || fail "upgrade: $(cat "$WORK/dpkg.out")"
until_true "the upgrade left the beacon stopped" systemctl is-active --quiet dotward
[ "$(prop MainPID)" != "$pid" ] || fail "the upgrade did not restart the beacon"

# Stop: the key is up, and the journal holds no noise from the console's session.
ct systemctl stop dotward
[ "$(ct tail -1 $keys | awk '{ print $3 }')" = 2 ] || fail "stopped key-down: $(ct tail -1 $keys)"
noise=$(ct journalctl -u dotward --no-pager | grep -E 'Killed|Terminated|utempter|pututline' || true)
[ -z "$noise" ] || fail "noise in the journal: $noise"
ct journalctl --no-pager | grep -q 'pututline' && fail "utempter's complaint is in the journal"

# A run-time error: a keyer stopped at key-down is released by its guardian within a
# second; continued, it finds its devices released, ends with status 2 and is tried again,
# and the journal's line on it names the error.
cfg=$(ct cat /var/lib/dotward/DOTWARD.CFG)
ct sh -c 'printf "\" TEST\",0,800,13,5,764,1,2,1,5\r\n" >/var/lib/dotward/DOTWARD.CFG'
ct systemctl reset-failed dotward 2>/dev/null || true
ct systemctl start dotward 2>/dev/null || true
until_true "no keyer for the run-time error" test -s /run/dotward/keyer.pid
until_true "the run-time error: the port never went into the long dash" sh -c \
  "tail -n 5 $keys | awk '\$2 == \"02FC\" && \$3 == 1' | wc -l | grep -qx 5"
restarts=$(prop NRestarts)
# (tmux continues a pane's stopped process at once; a keyer stuck in the kernel is not, so
# the console's tmux server is stopped with it.)
ct sh -c 'server=$(pgrep -o -f "^tmux -S /run/dotward/console"); kill -STOP $server "$(cat /run/dotward/keyer.pid)"
  sleep 1.5; kill -CONT "$(cat /run/dotward/keyer.pid)" $server'
until_true "a run-time error was not tried again" sh -c \
  "[ \"\$(systemctl show -p NRestarts --value dotward)\" -gt $restarts ]"
until_true "the keyer did not end with status 2" sh -c \
  'journalctl -u dotward --no-pager | grep -q "Main process exited, code=exited, status=2/"'
ct journalctl -u dotward --no-pager | grep -c 'dotward: Device unavailable in module KEYING at address' >/dev/null ||
  fail "the journal does not say why the keyer stopped"
ct systemctl stop dotward
printf '%s\n' "$cfg" | ct sh -c 'cat >/var/lib/dotward/DOTWARD.CFG'

# The beacon without a console: ready and telling what it sends, the key up on stop.
ct sh -c 'printf "\" TEST\",0,800,13,5,764,1,2,0,0\r\n" >/var/lib/dotward/DOTWARD.CFG'
ct systemctl start dotward-headless || fail "dotward-headless.service did not start"
until_true "dotward-headless tells systemd no status" \
  sh -c 'systemctl show -p StatusText --value dotward-headless | grep -q "^cycle .* to port 02FCH"'
# Hung there too: the key is put up, the keyer killed, and the unit started again.
ct sh -c 'mkdir -p /etc/systemd/system/dotward-headless.service.d &&
  printf "[Service]\nRestartSec=1\nWatchdogSec=3\n" >/etc/systemd/system/dotward-headless.service.d/test.conf &&
  systemctl daemon-reload && systemctl restart dotward-headless'
until_true "dotward-headless did not start again" systemctl is-active --quiet dotward-headless
restarts=$(ct systemctl show -p NRestarts --value dotward-headless)
until_true "the headless key never went down" sh -c "tail -n 1 $keys | grep -q ' 02FC 1\$'"
lines=$(wc -l <"$(in_root $keys)")
ct sh -c 'kill -STOP "$(systemctl show -p MainPID --value dotward-headless)"'
until_true "the hung headless keyer's key was not put up" awk -v n="$lines" "$released_after" $keys
until_true "a hung headless keyer was not started again" sh -c \
  "[ \"\$(systemctl show -p NRestarts --value dotward-headless)\" -gt $restarts ] && systemctl is-active --quiet dotward-headless"
ct systemctl stop dotward-headless
[ "$(ct tail -1 $keys | awk '{ print $3 }')" = 2 ] || fail "headless stopped key-down: $(ct tail -1 $keys)"
ct rm -rf /etc/systemd/system/dotward-headless.service.d

# Purge: no enable link; the operator's files stay in the working folder, said so.
ct rm -rf /etc/systemd/system/dotward.service.d
ct dpkg --purge dotward >"$WORK/dpkg.out" 2>&1 || fail "purge: $(cat "$WORK/dpkg.out")"
links=$(ct find /etc/systemd/system -name 'dotward*' | tr '\n' ' ')
[ -z "$links" ] || fail "purge left $links"
ct test -e /var/lib/dotward/DOTWARD.CFG && ct test -e /var/lib/dotward/DOTWARD.DEV ||
  fail "purge took the operator's DOTWARD.CFG or DOTWARD.DEV"
ct test -e /var/lib/dotward/.refused && fail "purge left the keyer's .refused mark"
grep -q '/var/lib/dotward is kept' "$WORK/dpkg.out" || fail "purge did not say what it kept: $(cat "$WORK/dpkg.out")"
echo "PASS"
