#!/usr/bin/env bash
# --check and a start agree: what --check refuses, a start refuses before anything is drawn
# (status 1) or ends with its run-time error (status 2) at the first dot; what it passes
# runs (or waits for a device not there yet). Each row runs both in a folder of its own,
# the rows side by side.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

speaker() { printf '" TEST",1,%s,15,5,764,1,2,0,0' "$1"; }
port='" TEST",0,800,15,5,764,1,2,0,0'
silent='[speaker]\noutput = silent\n'
long=$(head -c 100000 /dev/zero | tr '\0' E)
# config | device map | --check status | the start's status (124: still running after
# the time limit) | a line of the start's stderr or stream, "" for none
cases=(
  "$(speaker 800)|$silent|0|124|"
  "$(speaker 37)|$silent|0|124|"
  "$(speaker 32767)|$silent|0|124|"
  "$(speaker 0)|$silent|0|124|"
  "$(speaker -1)|$silent|1|2|Illegal function call in module"
  "$(speaker 36)|$silent|1|2|Illegal function call in module"
  "$(speaker 32768)|$silent|1|2|Overflow in module"
  "$(speaker 1E+09)|$silent|1|2|Overflow in module"
  # The sidetone never sounds on a port.
  "\" TEST\",0,36,15,5,764,1,2,0,0|${silent}[ports]\n2FC = log:k.log\n|0|124|"
  "\"$long\",1,800,15,5,764,1,2,0,0|$silent|1|2|dotward: DOTWARD.CFG: the identifier (field 1) is 100000 characters long, more than the 32767 a text may hold"
  "$port|${silent}[ports]\n2FC = log:k.log\n|0|124|"
  "$port|${silent}[ports]\n2FC = serial:/nonexistent/ttyUSB9\n|0|124|dotward: waiting for serial /nonexistent/ttyUSB9 (port 2FCH): No such file or directory"
  "$port|${silent}[ports]\n2FC = cm108:/dev/null\n|1|1|dotward: cm108 /dev/null:3 (port 2FCH): not a hidraw device (a mem device)"
  "$port|${silent}[ports]\n2FC = cm108:plain.txt\n|1|1|dotward: cm108 plain.txt:3 (port 2FCH): not a hidraw device (not a character device)"
  "$port|${silent}[ports]\n2FC = serial:plain.txt\n|1|1|dotward: serial plain.txt (port 2FCH): not a character device (not a tty)"
  "$port|${silent}[ports]\n2FC = serial:/dev/null\n|1|1|dotward: serial /dev/null (port 2FCH): not a tty (a mem device)"
  "$port|${silent}[ports]\n2FC = cm108:/dev/hidraw0:3:4\n|1|1|dotward: DOTWARD.DEV:4: \"cm108\" takes a device and at most one GPIO"
  "$port|${silent}[ports]\n2FC = gpio:gpiochip0\n|1|1|dotward: DOTWARD.DEV:4: \"gpio:gpiochip0\" names a chip without its line"
  "$port|${silent}[ports]\n2FC = log:\"a b.log\"end=3\n|1|1|dotward: DOTWARD.DEV:4: end= is glued to the quoted name"
  "$port|${silent}[ptt]\nline = serial:plain.txt rts\n[ports]\n2FC = log:k.log\n|1|1|dotward: the PTT line serial plain.txt: not a character device (not a tty)"
)
for i in "${!cases[@]}"; do
  IFS='|' read -r config map _ <<<"${cases[$i]}"
  mkdir "row$i"
  printf '%s\r\n' "$config" >"row$i/DOTWARD.CFG"
  printf "$map" >"row$i/DOTWARD.DEV"
  echo 'not a tty' >"row$i/plain.txt"
  (
    cd "row$i"
    status=0
    "$BIN" --check >check.txt 2>&1 || status=$?
    echo "$status" >check_status
    status=0
    timeout 4 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
    echo "$status" >start_status
  ) &
done
wait
for i in "${!cases[@]}"; do
  IFS='|' read -r _ map check start line <<<"${cases[$i]}"
  row="row $i ($map)"
  got_check=$(cat "row$i/check_status") got_start=$(cat "row$i/start_status")
  [ "$got_check" = "$check" ] || fail "$row: --check status $got_check, expected $check: $(tail -2 "row$i/check.txt")"
  [ "$got_start" = "$start" ] || fail "$row: start status $got_start, expected $start: $(tail -2 "row$i/err.txt")"
  # Both fail or both go on: the service's --check before each start stops exactly what
  # the start would.
  { [ "$check" = 0 ] && [ "$start" = 124 ]; } || { [ "$check" != 0 ] && [ "$start" != 124 ]; } ||
    fail "$row: the table itself disagrees"
  if [ -n "$line" ]; then
    grep -qF -- "$line" "row$i/err.txt" "row$i/out.txt" || fail "$row: no '$line': $(tail -2 "row$i/err.txt")"
  fi
  if [ "$start" = 1 ]; then
    [ -s "row$i/out.txt" ] && fail "$row: refused, yet drew the screen"
  fi
done
echo "PASS: --check and the start agree on ${#cases[@]} set-ups"
