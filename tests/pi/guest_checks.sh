#!/bin/bash
# Runs in the virtual Raspberry Pi (tests/pi/pitest.sh puts it in the image with the
# package and the dependencies the guest lacks): the package installed with apt, then the
# keyer on the Pi's own drivers, GPIO17 of pinctrl-bcm2835 and the PL011's DTR and RTS
# (/dev/ttyAMA0). Each phase prints "guest at-NAME TIME" at its start (the guest's clock is
# the host's to a few ms), so that the host can cut its register trace into phases; what
# only the guest sees is printed as "guest NAME VALUE".
#   guest_checks.sh first    the package, the GPIO phases, the serial phases
#   guest_checks.sh second   after a reboot: the first open after boot, the service
set -u
here=/root/pitest
at() { echo "guest at-$1 $(date +%s.%N)"; }
# run NAME CONFIG MAP SECONDS SIGNAL: the keyer in /root/pi-NAME for SECONDS, then SIGNAL.
run() {
  local d=/root/pi-$1
  rm -rf "$d" && mkdir -p "$d" && cd "$d" || exit 1
  printf '%s\r\n' "$2" >DOTWARD.CFG
  printf "$3" >DOTWARD.DEV
  at "$1"
  dotward </dev/null >out.txt 2>err.txt &
  local pid=$!
  sleep "$4"
  echo "guest $1-kill $(date +%s.%N)"
  kill -s "$5" "$pid" 2>/dev/null
  wait "$pid"
  echo "guest $1-status $?"
  sleep 0.5 # the guardian's release, and its exit
  grep -qx dotward /proc/[0-9]*/comm 2>/dev/null && echo "guest $1-left running"
  sed "s/^/guest $1-stderr /" err.txt
  cd /root
}

first() {
  at install
  local t0=$(date +%s)
  (cd $here && apt-get install -y --no-install-recommends ./debs/*.deb ./dotward_*.deb) >$here/apt.log 2>&1
  echo "guest install-status $?"
  echo "guest install-seconds $(($(date +%s) - t0))"
  echo "guest install-state $(dpkg-query -W -f='${Status} ${Version} ${Architecture}' dotward 2>&1)"
  tail -3 $here/apt.log | sed 's/^/guest install-log /'
  echo "guest chips $(gpiodetect | tr '\n' ';')"
  # A name given to two lines (the test of an ambiguous name) by the device tree?
  echo "guest dt-twice $(gpioinfo | sed -n 's/^.*"\([^"]*\)".*$/\1/p' | sort | uniq -d | tr '\n' ' ')"

  mkdir -p /root/pi-check && cd /root/pi-check
  printf '[ports]\n2FC = gpio:GPIO17\n' >DOTWARD.DEV
  printf '%s\r\n' '" E",0,800,20,20,764,1,0,1,5' >DOTWARD.CFG
  dotward --check 2>&1 | sed 's/^/guest check /'
  cd /root

  # " PARIS" at 20 WPM (a 60 ms unit) on GPIO17, key-up level low; SIGTERM.
  run paris '" PARIS",0,800,20,20,764,1,0,0,0' '[ports]\n2FC = gpio:GPIO17\n' 8 TERM
  # In the long dash: SIGTERM, then SIGKILL (the guardian releases the line).
  run term '" E",0,800,20,20,764,1,0,1,5' '[ports]\n2FC = gpio:GPIO17\n' 3 TERM
  run kill '" E",0,800,20,20,764,1,0,1,5' '[ports]\n2FC = gpio:GPIO17\n' 3 KILL
  # A 2 s stuck-key limit inside a 10 s long dash: the guardian ends the keyer (SIGTERM).
  run stuck '" E",0,800,20,20,764,1,0,1,10' '[ports]\n2FC = gpio:GPIO17\n[safety]\nlongest_key_down = 2\n' 7 TERM
  # A name no chip has: waited for (timeout's 124), said once.
  mkdir -p /root/pi-gpio99 && cd /root/pi-gpio99
  printf '[ports]\n2FC = gpio:GPIO99\n' >DOTWARD.DEV
  printf '%s\r\n' '" E",0,800,20,20,764,1,0,1,5' >DOTWARD.CFG
  timeout 5 dotward </dev/null >/dev/null 2>err.txt
  echo "guest gpio99-status $?"
  sed 's/^/guest gpio99-stderr /' err.txt
  cd /root

  # The PL011 as the boot leaves it (9600 baud, HUPCL): the first open raises DTR and RTS
  # until the keyer's speed 0; keyed on DTR alone.
  echo "guest dtr-stty-before $(stty -F /dev/ttyAMA0 -a | grep -o 'speed [0-9]* baud')"
  sleep 0.5
  run dtr '" E",0,800,20,20,764,1,0,0,0' '[ports]\n2FC = serial:/dev/ttyAMA0\n' 4 TERM
  echo "guest dtr-stty-after $(stty -F /dev/ttyAMA0 -a | grep -o 'speed [0-9]* baud') $(stty -F /dev/ttyAMA0 -a | grep -ow -- '-\?hupcl')"
  sleep 0.5
  # After that close, at speed 0: the open raises nothing. PTT on RTS beside the key on
  # DTR, lead 100 ms, tail 300 ms; SIGKILL (the guardian drops both).
  run ptt '" E",0,800,5,5,764,1,0,0,0' \
    '[ports]\n2FC = serial:/dev/ttyAMA0\n[ptt]\nline = serial:/dev/ttyAMA0 rts\nlead = 100\ntail = 300\n' 10 KILL
  # Keyed on RTS alone; the end byte 1 (DTR) on the lines after the end.
  run rts '" E",0,800,20,20,764,2,0,0,0' '[ports]\n2FC = serial:/dev/ttyAMA0 end=1\n' 4 TERM

  # For the second boot: the service's map names the PL011, so that the quiet-ports rule
  # leaves it at speed 0 as it appears; the port itself back to the kernel's defaults.
  at reset # (a speed again raises both lines, and the close drops them)
  printf '[ports]\n2FC = serial:/dev/ttyAMA0\n' >/var/lib/dotward/DOTWARD.DEV
  stty -F /dev/ttyAMA0 9600 hupcl
  at done
}

second() {
  echo "guest boot-quiet $(systemctl is-enabled dotward-quiet-ports.service 2>&1), $(systemctl show -p Result --value dotward-quiet-ports.service 2>&1)"
  # The first open since boot: the quiet-ports rule left the port at speed 0, so nothing
  # is raised.
  run boot '" E",0,800,20,20,764,1,0,0,0' '[ports]\n2FC = serial:/dev/ttyAMA0\n' 3 TERM
  rm -f /var/lib/dotward/DOTWARD.DEV

  # The README's Pi example, as an operator types it (pitest.sh copies it out).
  at service
  bash $here/readme_pi.sh >$here/readme.out 2>&1
  echo "guest service-example-status $?"
  sed 's/^/guest service-example-out /' $here/readme.out
  local status=
  for _ in $(seq 120); do
    status=$(systemctl show -p StatusText --value dotward-headless)
    [[ $status == "cycle "* ]] && break
    sleep 0.5
  done
  echo "guest service-keying $(date +%s.%N) $status"
  # The keyer killed in its long dash.
  for _ in $(seq 60); do
    status=$(systemctl show -p StatusText --value dotward-headless)
    [[ $status == *"long dash"* ]] && break
    sleep 0.25
  done
  sleep 1
  local pid=$(systemctl show -p MainPID --value dotward-headless)
  echo "guest service-kill $(date +%s.%N) $pid $status"
  [ "${pid:-0}" -gt 1 ] && kill -9 "$pid"
  local back=
  # Back once the new keyer is up (active: it has calibrated) and keying.
  for _ in $(seq 200); do
    status=$(systemctl show -p StatusText --value dotward-headless)
    [ "$(systemctl show -p NRestarts --value dotward-headless)" -ge 1 ] &&
      [ "$(systemctl show -p ActiveState --value dotward-headless)" = active ] &&
      [[ $status == "cycle "* ]] && break
    sleep 0.1
  done
  echo "guest service-back $(date +%s.%N) $status"
  echo "guest service-restarts $(systemctl show -p NRestarts --value dotward-headless)"
  systemctl status --no-pager -n 0 dotward-headless 2>&1 | sed 's/^/guest service-status /'
  journalctl -u dotward-headless -o cat --no-pager | grep -E '^dotward: |status=|Main process' | sed 's/^/guest service-journal /'
  systemctl stop dotward-headless
  echo "guest service-stopped $(date +%s.%N) $(systemctl show -p ActiveState --value dotward-headless)"
  at done
}

"$1"
