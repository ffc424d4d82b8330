#!/bin/bash
# Runs in the virtual PC (tests/hw/hwtest.sh copies it there): the keyer on the real 8250
# (COM2, /dev/ttyS1), the PC parallel port (ppdev) and a gpio-sim line, each phase opened by
# a marker byte on port 0x402 so that the host can cut the register trace into phases; then
# gpio-sim lines by their names and a CM108/CM119 fake (the lab's cm108_fake.py, whose log
# has every report the keyer wrote). Prints "guest NAME VALUE" lines for what only the guest
# can see.
set -u
mark() { printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=$((0x402)) count=1 conv=notrunc status=none; }
# run NAME CONFIG MAP SECONDS SIGNAL: the keyer in /root/hw-NAME for SECONDS, then SIGNAL.
run() {
  local d=/root/hw-$1
  rm -rf "$d" && mkdir -p "$d" && cd "$d" || exit 1
  printf '%s\r\n' "$2" >DOTWARD.CFG
  printf "[speaker]\noutput = silent\n$3" >DOTWARD.DEV
  /usr/local/bin/dotward </dev/null >out.txt 2>err.txt &
  local pid=$!
  sleep "$4"
  [ -n "${BEFORE_KILL:-}" ] && eval "$BEFORE_KILL"
  kill -s "$5" "$pid"
  wait "$pid"
  echo "guest $1-status $?"
  sleep 0.5 # the guardian's release, and its exit
  pgrep -x dotward >/dev/null && echo "guest $1-left running"
  sed "s/^/guest $1-stderr /" err.txt
  cd /root
}
pkill -x dotward 2>/dev/null
# The port as a fresh boot leaves it: a speed, HUPCL. stty's own open raises the lines here,
# before the first marker.
stty -F /dev/ttyS1 9600 hupcl

mark 1 # the first open, at a speed; key values 1 (DTR) and 2 (RTS); SIGTERM
run first '" E",0,800,20,20,764,1,2,0,0' '[ports]\n2FC = serial:/dev/ttyS1\n' 3 TERM
echo "guest first-stty $(stty -F /dev/ttyS1 -a | grep -o 'speed [0-9]* baud') $(stty -F /dev/ttyS1 -a | grep -ow -- '-\?hupcl')"

mark 2 # the second open, at speed 0; an end byte 0; SIGTERM
run second '" E",0,800,20,20,764,1,2,0,0' '[ports]\n2FC = serial:/dev/ttyS1 end=0\n' 3 TERM

mark 3 # PTT on RTS beside the DTR key (values 1/0), lead 100 ms, tail 300 ms; SIGKILL
run ptt '" E",0,800,5,5,764,1,0,0,0' \
  '[ports]\n2FC = serial:/dev/ttyS1\n[ptt]\nline = serial:/dev/ttyS1 rts\nlead = 100\ntail = 300\n' 10 KILL

mark 4 # the parallel port: the key on data bit 0, PTT on bit 7; SIGKILL in the long dash
run lpt '" E",0,800,20,20,888,1,0,1,5' \
  '[ports]\n378 = parport:/dev/parport0\n[ptt]\nline = parport:/dev/parport0 bit=7\nlead = 20\n' 3 KILL

mark 5 # a GPIO line (gpio-sim); SIGKILL in the long dash
bash /root/tests/gpio_sim_test.sh >/root/hw-gpio-setup.txt 2>&1
C=/sys/kernel/config/gpio-sim/hwlab
CHIP=$(cat $C/bank0/chip_name)
V=/sys/devices/platform/$(cat $C/dev_name)/$CHIP/sim_gpio0/value
BEFORE_KILL='echo "guest gpio-before-kill $(cat $V)"' \
  run gpio '" E",0,800,20,20,764,1,2,1,5' "[ports]\n2FC = gpio:$CHIP:0\n" 3 KILL
echo "guest gpio-after-kill $(cat $V)"

mark 6 # SIGKILL on the serial port: the guardian's release (RTS), then its copy closed last
run guardian '" E",0,800,20,20,764,1,2,0,0' '[ports]\n2FC = serial:/dev/ttyS1\n' 3 KILL

mark 7 # the keyer and its guardian SIGKILLed together in the long dash: DTR left up
d=/root/hw-double
rm -rf $d && mkdir -p $d && cd $d
printf '%s\r\n' '" E",0,800,20,20,764,1,2,1,5' >DOTWARD.CFG
printf '[speaker]\noutput = silent\n[ports]\n2FC = serial:/dev/ttyS1\n' >DOTWARD.DEV
/usr/local/bin/dotward </dev/null >out.txt 2>err.txt &
pid=$!
sleep 3
kill -KILL "$(pgrep -P $pid)" $pid
wait $pid
echo "guest double-status $?"
sleep 0.3
mark 8 # the units' stop step, dotward --release: its open raises nothing, the key-up 2 (RTS)
/usr/local/bin/dotward --release 2>release.txt
echo "guest double-release-status $?"
sed 's/^/guest double-release /' release.txt
cd /root
mark 9

# The rest is seen in the guest alone (no port register moves).
# A GPIO line by its name (gpio-sim names its lines key0 to key3): --check shows where it was
# found; keyed through the name; SIGKILL in the long dash.
V1=/sys/devices/platform/$(cat $C/dev_name)/$CHIP/sim_gpio1/value
mkdir -p /root/hw-named && cd /root/hw-named && printf '[speaker]\noutput = silent\n[ports]\n2FC = gpio:key1\n' >DOTWARD.DEV
printf '%s\r\n' '" E",0,800,20,20,764,1,2,1,5' >DOTWARD.CFG
/usr/local/bin/dotward --check 2>&1 | sed 's/^/guest named-check /'
cd /root
BEFORE_KILL='echo "guest named-before-kill $(cat $V1)"' \
  run named '" E",0,800,20,20,764,1,2,1,5' '[ports]\n2FC = gpio:key1\n' 3 KILL
echo "guest named-after-kill $(cat $V1)"
# A second simulated chip that also names a line key3, and a name no chip has: refused at
# start-up, naming the lines.
D=/sys/kernel/config/gpio-sim/hwlab-dup
if [ ! -d $D ]; then
  mkdir $D $D/bank0 && echo 2 >$D/bank0/num_lines && mkdir $D/bank0/line1 &&
    echo key3 >$D/bank0/line1/name && echo 1 >$D/live
fi
# (A name no chip has is waited for: timeout's 124.)
for name in key3 nosuch; do
  mkdir -p /root/hw-$name && cd /root/hw-$name
  printf '[speaker]\noutput = silent\n[ports]\n2FC = gpio:%s\n' $name >DOTWARD.DEV
  printf '%s\r\n' '" E",0,800,20,20,764,1,2,1,5' >DOTWARD.CFG
  timeout 5 /usr/local/bin/dotward </dev/null >/dev/null 2>err.txt
  echo "guest name-$name-status $?"
  sed "s/^/guest name-$name-stderr /" err.txt
  /usr/local/bin/dotward --check 2>&1 | grep '^port 2FCH' | sed "s/^/guest name-$name-check /"
  cd /root
done
# A chip whose driver loads late (a third gpio-sim chip, made while the keyer waits) brings
# the name: keyed within 2 s of the chip appearing.
L=/sys/kernel/config/gpio-sim/hwlab-late
mkdir -p /root/hw-late && cd /root/hw-late && rm -f ./*
printf '[speaker]\noutput = silent\n[ports]\n2FC = gpio:latekey\n' >DOTWARD.DEV
printf '%s\r\n' '" E",0,800,20,20,764,1,2,1,5' >DOTWARD.CFG
/usr/local/bin/dotward </dev/null >out.txt 2>err.txt &
LATE_PID=$!
sleep 2
mkdir $L $L/bank0 && echo 1 >$L/bank0/num_lines && mkdir $L/bank0/line0 &&
  echo latekey >$L/bank0/line0/name && echo 1 >$L/live
came=$(awk '{ print $1 }' /proc/uptime)
LV=/sys/devices/platform/$(cat $L/dev_name)/$(cat $L/bank0/chip_name)/sim_gpio0/value
for _ in $(seq 500); do [ "$(cat $LV)" = 1 ] && break; sleep 0.01; done
echo "guest late-keyed-after $(awk -v came="$came" '{ printf "%.2f", $1 - came }' /proc/uptime)"
kill -TERM $LATE_PID
wait $LATE_PID
echo "guest late-status $?"
sed 's/^/guest late-stderr /' err.txt
echo 0 >$L/live && rmdir $L/bank0/line0 $L/bank0 $L
cd /root
# A GPIO chip removed while its line is the PTT line (a fourth gpio-sim chip taken down):
# the key up at once, the loss said, status 2.
G=/sys/kernel/config/gpio-sim/hwlab-gone
mkdir -p /root/hw-gpiogone && cd /root/hw-gpiogone && rm -f ./*
mkdir $G $G/bank0 && echo 1 >$G/bank0/num_lines && echo 1 >$G/live
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = gpio:%s:0\nlead = 20\ntail = 300\n' \
  "$(cat $G/bank0/chip_name)" >DOTWARD.DEV
printf '%s\r\n' '" PARIS PARIS PARIS",0,800,20,20,764,1,0,0,0' >DOTWARD.CFG
/usr/local/bin/dotward --unattended </dev/null >out.txt 2>err.txt &
GONE_PID=$!
sleep 4
echo "guest gpiogone-removed $(awk '{ print $1 }' /proc/uptime)"
echo 0 >$G/live
wait $GONE_PID
echo "guest gpiogone-status $?"
rmdir $G/bank0 $G
sed 's/^/guest gpiogone-stderr /' err.txt
sed 's/^/guest gpiogone-keys /' keys.log
cd /root

# A CM108 interface (a uhid fake that logs every report with the guest's monotonic time):
# the PTT line on cm108:auto beside a logged key (same clock), lead 100 ms, tail 300 ms;
# SIGKILL.
fake() { # fake NAME ARGS...: starts a fake, sets FAKE_PID and FAKE_NODE
  local name=$1
  shift
  /root/tests/cm108_fake.py /root/hw-$name.fake "$@" >/root/hw-$name.node &
  FAKE_PID=$!
  for _ in $(seq 100); do [ -s /root/hw-$name.node ] && break; sleep 0.1; done
  FAKE_NODE=$(cat /root/hw-$name.node)
}
# A CM108 interface plugged in late: cm108:auto with none present is waited for (--check
# says so and passes), then the PTT line is keyed within 2 s of the node appearing.
mkdir -p /root/hw-cm108late && cd /root/hw-cm108late && rm -f ./*
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = cm108:auto\n' >DOTWARD.DEV
printf '%s\r\n' '" E",0,800,20,20,764,1,0,0,0' >DOTWARD.CFG
/usr/local/bin/dotward --check >check.txt 2>&1
echo "guest cm108late-check-status $?"
sed 's/^/guest cm108late-check /' check.txt
/usr/local/bin/dotward </dev/null >out.txt 2>err.txt &
LATE_PID=$!
sleep 2
fake cm108late
echo "guest cm108late-came $(awk '{ print $1 }' /proc/uptime)"
sleep 4
kill -TERM $LATE_PID
wait $LATE_PID
echo "guest cm108late-status $?"
kill -TERM "$FAKE_PID" && wait "$FAKE_PID"
sed 's/^/guest cm108late-stderr /' err.txt
sed 's/^/guest cm108late-fake /' /root/hw-cm108late.fake
cd /root
fake cm108
CM108_PID=$FAKE_PID
echo "guest cm108-node $FAKE_NODE"
mkdir -p /root/hw-cm108 && cd /root/hw-cm108
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = cm108:auto\n' >DOTWARD.DEV
printf '%s\r\n' '" E",0,800,5,5,764,1,0,0,0' >DOTWARD.CFG
/usr/local/bin/dotward --check 2>&1 | sed 's/^/guest cm108-check /'
cd /root
run cm108 '" E",0,800,5,5,764,1,0,0,0' \
  '[ports]\n2FC = log:keys.log\n[ptt]\nline = cm108:auto\nlead = 100\ntail = 300\n' 10 KILL
sed 's/^/guest cm108-keys /' /root/hw-cm108/keys.log
# The same PTT line by its node, SIGKILL in the long dash: PTT up when the guardian drops it.
run cm108kill '" E",0,800,20,20,764,1,0,1,5' \
  "[ports]\n2FC = log:keys.log\n[ptt]\nline = cm108:$FAKE_NODE:3\nlead = 20\n" 3 KILL
sed 's/^/guest cm108kill-keys /' /root/hw-cm108kill/keys.log
# A CM108 unplugged while keying (the fake destroyed, as a USB pull removes the hidraw
# node): the key goes up at once, the loss is said, and the keyer ends with status 2.
fake cm108gone
mkdir -p /root/hw-cm108gone && cd /root/hw-cm108gone && rm -f ./*
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[ptt]\nline = cm108:%s:3\nlead = 20\ntail = 300\n' \
  "$FAKE_NODE" >DOTWARD.DEV
printf '%s\r\n' '" PARIS PARIS PARIS",0,800,20,20,764,1,0,0,0' >DOTWARD.CFG
/usr/local/bin/dotward --unattended </dev/null >out.txt 2>err.txt &
GONE_PID=$!
sleep 4
kill -TERM "$FAKE_PID" && wait "$FAKE_PID"
wait $GONE_PID
echo "guest cm108gone-status $?"
sed 's/^/guest cm108gone-stderr /' err.txt
sed 's/^/guest cm108gone-keys /' keys.log
sed 's/^/guest cm108gone-fake /' /root/hw-cm108gone.fake
cd /root
# A CM119 beside it, keyed on its GPIO4 as a port (the long dash, SIGKILL); with two
# present, cm108:auto is refused, naming both.
fake cm119 --pid 013a --gpios 8
CM119_PID=$FAKE_PID
echo "guest cm119-node $FAKE_NODE"
run cm119 '" E",0,800,20,20,764,1,0,1,5' "[ports]\n2FC = cm108:$FAKE_NODE:4\n" 3 KILL
# The stuck-key limit reads the pin back (the chip's input report): a 2 s limit ends the
# keyer (SIGTERM from its guardian) inside the long dash, before the TERM of run.
echo "guest cm119stuck-from $(awk '{ print $1 }' /proc/uptime)"
run cm119stuck '" E",0,800,20,20,764,1,0,1,5' \
  "[ports]\n2FC = cm108:$FAKE_NODE:4\n[safety]\nlongest_key_down = 2\n" 6 TERM
mkdir -p /root/hw-cm108auto && cd /root/hw-cm108auto
printf '[speaker]\noutput = silent\n[ports]\n2FC = cm108:auto\n' >DOTWARD.DEV
printf '%s\r\n' '" E",0,800,20,20,764,1,0,1,5' >DOTWARD.CFG
timeout 10 /usr/local/bin/dotward </dev/null >/dev/null 2>err.txt
echo "guest cm108auto-status $?"
sed 's/^/guest cm108auto-stderr /' err.txt
cd /root
kill -TERM "$CM119_PID" "$CM108_PID" 2>/dev/null
wait "$CM119_PID" "$CM108_PID"
# A CM108's GPIO3 as the key at 20 WPM, each report a control transfer the fake answers:
# the elements are timed from each write's start, and no report repeats the pin's level.
# The keying log beside it stamps each write as the keyer makes it, on the same clock.
fake cm108key
run cm108key '" PARIS",0,800,20,20,764,1,0,0,0' \
  "[ports]\n2FC = cm108:$FAKE_NODE:3\n[log]\nkeying = keys.log\n" 8 TERM
kill -TERM "$FAKE_PID" 2>/dev/null
wait "$FAKE_PID"
sed 's/^/guest cm108key-fake /' /root/hw-cm108key.fake
sed 's/^/guest cm108key-keys /' /root/hw-cm108key/keys.log
sed 's/^/guest cm108-fake /' /root/hw-cm108.fake
sed 's/^/guest cm119-fake /' /root/hw-cm119.fake

# A sound card whose driver loads while a service waits for it: the unit's device list,
# resolved among the drivers loaded at its start, denies the card. The keyer says so and
# ends with status 3; the restart reaches the card and plays.
modprobe -r snd-aloop snd-pcm snd-timer snd 2>/dev/null
echo "guest alsalate-loaded-before $(grep -cw alsa /proc/devices)"
A=/root/hw-alsalate
rm -rf $A && mkdir -p $A
printf '%s\r\n' '" E",1,800,20,20,764,1,2,0,0' >$A/DOTWARD.CFG
printf '[speaker]\noutput = alsa:hw:Loopback,0,0\n' >$A/DOTWARD.DEV
systemctl reset-failed hw-alsalate 2>/dev/null
# The journal is kept on the lab's disk from boot to boot: this run's lines only.
alsalate_since=$(date +%s)
systemd-run --quiet --unit=hw-alsalate -p Type=notify -p NotifyAccess=all -p Restart=on-failure \
  -p RestartSec=1 -p DevicePolicy=closed -p 'DeviceAllow=char-alsa rw' -p WorkingDirectory=$A \
  /usr/local/bin/dotward --unattended
sleep 2
modprobe snd-aloop
for _ in $(seq 60); do
  systemctl show -p StatusText --value hw-alsalate | grep -q '^cycle ' && break
  sleep 0.5
done
echo "guest alsalate-restarts $(systemctl show -p NRestarts --value hw-alsalate)"
echo "guest alsalate-state $(systemctl show -p ActiveState --value hw-alsalate)"
echo "guest alsalate-status $(systemctl show -p StatusText --value hw-alsalate)"
systemctl stop hw-alsalate
journalctl -u hw-alsalate --since "@$alsalate_since" -o cat --no-pager | grep -E '^dotward: |status=' | sed 's/^/guest alsalate-journal /'

# The beacon hears itself: the speaker into snd-aloop's playback side, [monitor] on its
# capture side. Both through ALSA's plug layer: the loopback takes the format of the side
# opened first (the capture, at 8000 Hz), and the plug layer converts the other.
M=/root/hw-monitor
rm -rf $M && mkdir -p $M && cd $M
printf '%s\r\n' '" VVV DE DOTWARD BEACON TEST",1,700,20,20,764,1,2,0,0' >DOTWARD.CFG
printf '[speaker]\noutput = alsa:plughw:Loopback,0,0\n[monitor]\ninput = alsa:plughw:Loopback,1,0\nlog = heard.csv\n' >DOTWARD.DEV
timeout -s TERM 35 /usr/local/bin/dotward </dev/null >out.txt 2>err.txt
echo "guest monitor-status $?"
sed 's/^/guest monitor-row /' heard.csv
sed 's/^/guest monitor-stderr /' err.txt
cd /root
