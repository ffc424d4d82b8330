#!/bin/bash
# Runs in the virtual PC (tests/hw/hwtest.sh copies it there): the keyer on the real 8250
# (COM2, /dev/ttyS1), the PC parallel port (ppdev) and a gpio-sim line, each phase opened by
# a marker byte on port 0x402 so that the host can cut the register trace into phases. Prints
# "guest NAME VALUE" lines for what only the guest can see.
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
mark 7
