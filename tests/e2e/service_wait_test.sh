#!/usr/bin/env bash
# The first start on the sample set-up refused with what to change; then a beacon whose
# serial adapter is not plugged in, under a real systemd (the Debian package
# in a booted Debian 12 container, as the operator's first day): the unit is up and waiting,
# systemctl status says for what, the journal says so once and once more when the adapter
# comes (a pseudo-terminal given modem-control lines by the test's shim, linked into the
# working folder), and keying starts at once. The message named by [message] is sent, and
# sent again after the keyer is killed and the unit restarted. A malformed map still
# fails, one line in the journal for each start.
#   service_wait_test.sh BIN SOURCES   (the package that package_test.sh left beside BIN)
# Exit 77 with the reason where no container can be booted here.
set -euo pipefail
SRC=$(readlink -f "$2")
unit=dotward-headless
CONTAINER_UNITS=$unit
source "$(dirname "$(readlink -f "$0")")/container.sh"
DEB=$(dirname "$(readlink -f "$1")")/dotward.deb
[ -f "$DEB" ] || skip "no package beside $1 (package_test.sh makes it)"
command -v c++ >/dev/null || skip "no C++ compiler for the serial shim"
boot_container "$DEB"
# The shim for the package's own (unsanitised) binary, built as plainly as it is.
c++ -std=c++20 -O1 -shared -fPIC -o "$WORK/serial_shim.so" "$SRC/tests/shim/serial_shim.cpp" -ldl
chmod 755 "$WORK"  # the beacon's user loads the shim from here
prop() { ct systemctl show -p "$1" --value $unit; }
# The keyer's own lines in the unit's journal ("dotward: ..."), from line $1 on.
said() { ct journalctl -u $unit --no-pager -o cat | tail -n +"$1" | grep '^dotward: ' || true; }
journal_end() { echo $(($(ct journalctl -u $unit --no-pager -o cat | wc -l) + 1)); }
monotonic() { python3 -c 'import time; print(time.monotonic())'; }

# The shim, a pseudo-terminal's class and a short watchdog (which the wait must keep fed).
ct sh -c "mkdir -p /etc/systemd/system/$unit.service.d &&
  printf '[Service]\nEnvironment=LD_PRELOAD=/mnt/host/serial_shim.so\nDeviceAllow=char-pts rw\nWatchdogSec=2\nRestartSec=1\nEnvironment=DOTWARD_REFUSED_RETRY=2\n' \
    >/etc/systemd/system/$unit.service.d/test.conf && systemctl daemon-reload"
# The sample set-up keys the speaker, and the container has none: refused, with the reason
# and what to change where, and nothing else.
from=$(journal_end)
ct systemctl start $unit 2>/dev/null && fail "the sample set-up started with no speaker"
ct systemctl stop $unit
want=("dotward: speaker: auto: silent: no sound card, no PC speaker: nothing will sound, and DOTWARD.CFG keys the speaker"
  "dotward: fix: name one in DOTWARD.DEV ([speaker] output = alsa:hw:0 or pcspkr), or key a port: set DOTWARD.CFG's 2nd field to 0 and its 6th to the port (764 is 2FCH), and wire it in DOTWARD.DEV ([ports] 2FC = serial:/dev/ttyUSB0)")
[ "$(said "$from" | head -2)" = "$(printf '%s\n' "${want[@]}")" ] || fail "the sample's refusal: $(said "$from")"

ct sh -c 'cd /var/lib/dotward &&
  printf "\" TEST\",0,800,20,5,764,1,2,0,0\r\n" >DOTWARD.CFG &&
  printf "[speaker]\noutput = silent\n[ports]\n2FC = serial:/var/lib/dotward/ttyKEY\n[log]\nkeying = keys.log\n[message]\nfile = beacon.txt\n" >DOTWARD.DEV &&
  printf "VVV" >beacon.txt && chown dotward:dotward DOTWARD.* beacon.txt'
keys=/var/lib/dotward/keys.log

# Not plugged in: the start succeeds, the unit stays up through a few watchdog intervals,
# its status and one journal line say what it waits for, and nothing is keyed.
from=$(journal_end)
ct systemctl start $unit || fail "a beacon waiting for its adapter did not start"
sleep 4.5
[ "$(prop ActiveState)" = active ] || fail "the waiting unit is $(prop ActiveState)"
[ "$(prop NRestarts)" = 0 ] || fail "the waiting unit was restarted $(prop NRestarts) times"
waiting="waiting for serial /var/lib/dotward/ttyKEY (port 2FCH): No such file or directory"
[ "$(prop StatusText)" = "$waiting" ] || fail "status while waiting: $(prop StatusText)"
[ "$(said "$from")" = "dotward: $waiting" ] || fail "the journal while waiting: $(said "$from")"
ct test -e $keys && fail "keyed while waiting"
# A stop while it waits ends it at once, cleanly; started again, it waits again.
ct systemctl stop $unit
[ "$(prop ActiveState) $(prop Result)" = "inactive success" ] ||
  fail "stopped while waiting: $(prop ActiveState) $(prop Result)"
from=$(journal_end)
ct systemctl start $unit || fail "the waiting beacon did not start again"
until_true "the wait is not said again" sh -c "journalctl -u $unit -o cat | tail -n +$from | grep -q '^dotward: waiting for'"

# Plugged in: a pseudo-terminal, linked where the map names the port.
ct tmux -S /tmp/pty.sock new-session -d 'sleep 600'
tty=$(ct tmux -S /tmp/pty.sock display -p '#{pane_tty}')
ct chmod 666 "$tty"
plugged=$(monotonic)
ct ln -s "$tty" /var/lib/dotward/ttyKEY
until_true "nothing keyed once the adapter was there" test -s $keys
first=$(ct head -1 $keys | awk '{ print $1 }')
awk -v a="$plugged" -v b="$first" 'BEGIN { exit !(b - a < 5) }' ||
  fail "keying started $first, the adapter came at $plugged"
want=("dotward: $waiting" "dotward: there now: serial /var/lib/dotward/ttyKEY (port 2FCH); starting")
[ "$(said "$from" | head -2)" = "$(printf '%s\n' "${want[@]}")" ] || fail "the journal: $(said "$from")"
[ "$(said "$from" | grep -c 'waiting for')" = 1 ] || fail "the wait said twice: $(said "$from")"
until_true "the message from beacon.txt is not sent" sh -c \
  "systemctl show -p StatusText --value $unit | grep -qx 'cycle .*: the message \" VVV\" to port 02FCH at 20 WPM (slow 5)'"
until_true "keying did not go on" sh -c "[ \$(wc -l <$keys) -ge 20 ]"
[ "$(prop ActiveState) $(prop NRestarts)" = "active 0" ] || fail "keying ended: $(prop ActiveState)"

# Killed and restarted: the message is read again, and sent. The start's --check rightly
# refuses a pseudo-terminal as a serial port (only the shim gives it modem lines), so the
# restart goes without it.
ct sh -c "printf '[Service]\nExecStartPre=\n' >/etc/systemd/system/$unit.service.d/nocheck.conf &&
  systemctl daemon-reload"
pid=$(prop MainPID)
from=$(journal_end)
ct systemctl kill --signal=KILL --kill-who=main $unit || fail "no keyer to kill"
ct systemctl restart $unit
[ "$(prop MainPID)" != "$pid" ] || fail "the restart kept the killed keyer's process"
until_true "the message is not sent after the restart" sh -c \
  "systemctl show -p StatusText --value $unit | grep -qx 'cycle .*: the message \" VVV\" to port 02FCH at 20 WPM (slow 5)'"
said "$from" | grep -qx 'dotward: message: 4 characters from beacon.txt' ||
  fail "the restart does not say where the message came from: $(said "$from")"

# What can never work still fails: one line a start, tried again, slowly.
ct systemctl stop $unit
ct sh -c "rm /etc/systemd/system/$unit.service.d/nocheck.conf && systemctl daemon-reload"
from=$(journal_end)
ct sh -c 'printf "[speaker]\noutput = loud\n" >/var/lib/dotward/DOTWARD.DEV'
refused=$(monotonic)
ct systemctl start $unit 2>/dev/null && fail "a malformed map started"
# The first refusal fails at once; the next waits DOTWARD_REFUSED_RETRY (2 s) before failing.
awk -v a="$refused" -v b="$(monotonic)" 'BEGIN { exit !(b - a < 2) }' || fail "the first refusal was slow"
until_true "the refused start is not tried again" sh -c "[ \$(systemctl show -p NRestarts --value $unit) -ge 2 ]"
awk -v a="$refused" -v b="$(monotonic)" 'BEGIN { exit !(b - a >= 3) }' || fail "the refusal was tried again at once"
ct test -e /var/lib/dotward/.refused || fail "no mark of the refused set-up"
ct systemctl stop $unit
# Each failed start has its one line; a start the stop cut short may have none.
# The first refusal also says how it is tried again, once.
failed=$(ct journalctl -u $unit --no-pager -o cat | tail -n +"$from" | grep -c '^Failed to start ' || true)
# (The stop step's "nothing released" after each is the release's, not a refusal.)
refusals=$(said "$from" | grep -v ': nothing released$' | grep -c 'DOTWARD.DEV:2: unknown speaker output "loud"' || true)
others=$(said "$from" | grep -v 'DOTWARD.DEV:2: ' || true)
[ "$failed" -ge 2 ] && [ "$refusals" -ge "$failed" ] && [ "$refusals" -le $((failed + 1)) ] &&
  [ "$others" = "dotward: refused: tried again every 2 s until the set-up is mended (DOTWARD_REFUSED_RETRY)" ] ||
  fail "$failed failed starts, $refusals refusals, other lines: $others"

# Whatever stands under the mark's name is never followed, truncated or waited on: a link
# to DOTWARD.CFG, a FIFO and a folder, each with the set-up refused and then mended.
cfg=$(ct cat /var/lib/dotward/DOTWARD.CFG)
mended='[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n'
for form in "ln -s DOTWARD.CFG .refused" "mkfifo .refused" "mkdir .refused"; do
  ct sh -c "cd /var/lib/dotward && rm -rf .refused && $form && chown -h dotward:dotward .refused &&
    printf '[speaker]\noutput = loud\n' >DOTWARD.DEV"
  started=$(monotonic)
  ct timeout 20 systemctl start $unit 2>/dev/null && fail "$form: a malformed map started"
  awk -v a="$started" -v b="$(monotonic)" 'BEGIN { exit !(b - a < 10) }' || fail "$form: the start was held"
  ct systemctl stop $unit
  [ "$(ct cat /var/lib/dotward/DOTWARD.CFG)" = "$cfg" ] || fail "$form: DOTWARD.CFG was changed"
  ct sh -c "printf '$mended' >/var/lib/dotward/DOTWARD.DEV"
  ct timeout 20 systemctl start $unit || fail "$form: the mended set-up did not start"
  ct systemctl stop $unit
  [ "$(ct cat /var/lib/dotward/DOTWARD.CFG)" = "$cfg" ] || fail "$form: DOTWARD.CFG was changed"
  if [ "$form" = "mkdir .refused" ]; then
    ct test -d /var/lib/dotward/.refused || fail "the folder .refused was taken away"
  else
    ct test -e /var/lib/dotward/.refused -o -L /var/lib/dotward/.refused && fail "$form: left after a start that passed"
  fi
done
echo "ok: a stray .refused blocks, follows and truncates nothing"

# A retry value out of range is said once, on the first refusal; a wait longer than the
# start's time-out extends it instead of timing out (a drop-in read after test.conf).
ct sh -c "cd /var/lib/dotward && rm -rf .refused && printf '[speaker]\noutput = loud\n' >DOTWARD.DEV &&
  printf '[Service]\nEnvironment=DOTWARD_REFUSED_RETRY=abc\n' >/etc/systemd/system/$unit.service.d/zz-retry.conf &&
  systemctl daemon-reload"
from=$(journal_end)
ct systemctl start $unit 2>/dev/null && fail "a malformed map started"
ct systemctl stop $unit
[ "$(said "$from" | grep -c 'DOTWARD_REFUSED_RETRY="abc" is not a whole number of seconds from 1 to 3600: 30 s it is')" = 1 ] ||
  fail "the retry value out of range is not said once: $(said "$from")"
ct sh -c "printf '[Service]\nEnvironment=DOTWARD_REFUSED_RETRY=4\nTimeoutStartSec=2\n' >/etc/systemd/system/$unit.service.d/zz-retry.conf &&
  systemctl daemon-reload"
from=$(journal_end)
ct timeout 20 systemctl start $unit 2>/dev/null && fail "a malformed map started"
ct systemctl stop $unit
ct journalctl -u $unit --no-pager -o cat | tail -n +"$from" | grep -i 'timed out' &&
  fail "the wait between refused tries timed the start out"
[ "$(said "$from" | grep -v ': nothing released$' | grep -c 'DOTWARD.DEV:2: ')" = 1 ] || fail "the refused try after the wait: $(said "$from")"
echo "PASS"
