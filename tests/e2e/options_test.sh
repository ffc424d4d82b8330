#!/usr/bin/env bash
# The command line: --help, --version, an unknown argument, and --check on a table of
# device maps: what each port address and the speaker resolve to, the one the settings
# use, whether it can be opened, and the exit status; nothing keyed, nothing created.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

status_of() { status=0; "$BIN" "$@" >out.txt 2>err.txt || status=$?; }

status_of --help
[ "$status" -eq 0 ] || fail "--help: status $status"
for part in '^Usage: dotward \[--unattended \| --service \| --check \[--service\] \| --release \| --help \| --version\]$' 'DOTWARD.CFG' 'DOTWARD.DEV' \
  '^Exit status:' '^  2 ' 'Q answered with Y and Enter'; do
  grep -Eq -- "$part" out.txt || fail "--help lacks /$part/: $(cat out.txt)"
done
[ -s err.txt ] && fail "--help wrote to stderr"

status_of --version
version=$(sed -n 's/^project(dotward VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
[ "$status" -eq 0 ] && [ "$(cat out.txt)" = "dotward $version" ] || fail "--version: $(cat out.txt)"

for args in "--bogus" "-h" "DOTWARD.CFG" "--check --now" "--unattended now" "--service --unattended" "--check --check"; do
  # shellcheck disable=SC2086
  status_of $args
  [ "$status" -eq 1 ] || fail "'$args': status $status"
  [ -s out.txt ] && fail "'$args' wrote to stdout"
  tail -n 1 err.txt | grep -q '^Usage: dotward ' || fail "'$args': no usage line: $(cat err.txt)"
done
[ -e DOTWARD.CFG ] && fail "an argument ran the keyer"

# --check: DOTWARD.CFG keys port 2FC (764) unless the case gives its own.
mkdir folder
echo 'not a tty' >plain.txt
printf '"CQ"\r\nDE TEST \001\001\032 not read' >msg.txt
port='" TEST",0,800,15,5,764,1,2,0,0'
log_map='[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n'
# A pseudo-terminal's slave, held open while the cases run.
exec 4< <(exec python3 -c 'import os, pty, time; m, s = pty.openpty(); print(os.ttyname(s), flush=True); time.sleep(30)' 2>/dev/null)
pty_holder=$!
read -r pts <&4
speaker='" TEST",1,800,15,5,764,1,2,0,0'
# config | device map | status | a line of stdout (or of stderr on failure)
cases=(
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n3FC = log:other.log\n|0|port 2FCH: log k.log: can be created  <- DOTWARD.CFG"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n3FC = serial:/nonexistent/tty\n|0|port 3FCH: serial /nonexistent/tty: No such file or directory"
  "$port|[speaker]\noutput = silent\n[ports]\n764 = log:k.log\n|1|dotward: port 2FCH has no device: nothing will be keyed; DOTWARD.DEV addresses are hexadecimal"
  "$port|[speaker]\noutput = silent\n[ports]\n764 = log:k.log\n|1|dotward: fix: wire it in DOTWARD.DEV: [ports] 2FC = serial:/dev/ttyUSB0 (or parport:, gpio:, log:FILE), or choose a wired port with P and save it with S"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:/nonexistent/ttyUSB9\n|0|port 2FCH: serial /nonexistent/ttyUSB9: No such file or directory: not there yet, the keyer waits for it  <- DOTWARD.CFG"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = parport:/nonexistent/parport7\n|0|port 2FCH: parport /nonexistent/parport7: No such file or directory: not there yet, the keyer waits for it  <- DOTWARD.CFG"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = cm108:/nonexistent/hidraw9\n|0|port 2FCH: cm108 /nonexistent/hidraw9:3: No such file or directory: not there yet, the keyer waits for it  <- DOTWARD.CFG"
  # A line name no chip carries yet is waited for where the settings key it, refused elsewhere.
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = gpio:DOTWARD_TEST_LINE\n|0|port 2FCH: gpio DOTWARD_TEST_LINE: no GPIO line is named \"DOTWARD_TEST_LINE\": not there yet, the keyer waits for it  <- DOTWARD.CFG"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n3FC = gpio:DOTWARD_TEST_LINE\n|1|dotward: DOTWARD.DEV: port 3FCH: gpio:DOTWARD_TEST_LINE: no GPIO line is named \"DOTWARD_TEST_LINE\""
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:plain.txt/tty\n|1|dotward: port 2FCH: serial plain.txt/tty: Not a directory"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:plain.txt\n|1|not a character device (not a tty)"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:/dev/null\n|1|not a tty (a mem device)"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:/dev/tty\n|1|port 2FCH: serial /dev/tty: not opened, since opening raises DTR and RTS; crw-rw-rw- root:$(stat -c %G /dev/tty): a terminal, not a serial port: it has no modem lines to key"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = serial:$pts\n|1|: a pseudo-terminal, not a serial port: it has no modem lines to key"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:folder\n|1|dotward: port 2FCH: log folder: Is a directory"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:/nonexistent/k.log\n|1|dotward: port 2FCH: log /nonexistent/k.log: No such file or directory"
  "$port|[speaker]\noutput = wav:folder\n[ports]\n2FC = log:k.log\n|1|dotward: speaker: wav folder: Is a directory"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[log]\nkeying = folder\n|1|dotward: keying log folder: Is a directory"
  "$speaker|[speaker]\noutput = wav:rec.wav\nrecord = also.wav\n|0|speaker: wav rec.wav: can be created; recorded to also.wav: can be created  <- DOTWARD.CFG"
  "$speaker|[speaker]\noutput = silent\n|0|speaker: silent: sounds nothing  <- DOTWARD.CFG"
  "$speaker|[speaker]\noutput = alsa:nonexistent_pcm\n|1|dotward: speaker: alsa nonexistent_pcm: "
  "$speaker|[speaker]\noutput = alsa:hw:31\n|0|speaker: alsa hw:31: No such file or directory: not there yet, the keyer waits for it  <- DOTWARD.CFG"
  "$port|[ports]\n2FC = nonsense:x\n|1|dotward: DOTWARD.DEV:2: unknown device \"nonsense:x\" (serial, parport, gpio, cm108, raw or log)"
  "$speaker|[speaker]\noutput = wav:rec.wav\n[ptt]\nline = log:ptt.log\nhold = cycle\n|0|PTT line: raised by the speaker's tones (lead 50 ms, tail 500 ms, held a cycle)"
  "\" TEST\",1,25000,15,5,764,1,2,0,0|[speaker]\noutput = wav:rec.wav\n[ptt]\nline = log:ptt.log\n|1|dotward: PTT line: nothing raises it: the sidetone of 25000 Hz is above hearing, and only audible tones raise it"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[ptt]\nline = log:ptt.log\nlead = 20\n|0|PTT line: raised by the keying of port 2FCH (lead 20 ms, tail 500 ms)"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[schedule]\nperiod = 30\noffset = 10\n|0|schedule: every 30 s from 00:00 UTC, offset 10 s, only on a synchronised clock (estimated error at most 100 ms)"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[schedule]\nperiod = 30\nrequire_sync = no\n|0|clock: "
  "$port|[speaker]\noutput = silent\n[schedule]\noffset = 10\n|1|dotward: DOTWARD.DEV:3: [schedule] needs a period (whole seconds, 1 to 86400)"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[message]\nfile = msg.txt\n|0|message file msg.txt: 15 characters: \" CQ\\r\\nDE TEST \\x01\\x01\""
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[message]\nfile = none.txt\n|1|dotward: message file none.txt: File not found (No such file or directory)"
  "|[speaker]\noutput = silent\n|1|dotward: DOTWARD.CFG: No such file or directory (File not found)"
  # Speeds that cannot key sensibly, each named with its field; 100 WPM is the fastest.
  "\" TEST\",0,800,0,5,764,1,2,0,0|$log_map|1|dotward: DOTWARD.CFG: code speed FAST 0 WPM: the keyer would stop with \"Division by zero\""
  "\" TEST\",0,800,13,0,764,1,2,0,0|$log_map|1|dotward: DOTWARD.CFG: code speed SLOW 0 WPM: the keyer would stop with \"Division by zero\" at the first \"<\""
  "\" TEST\",1,800,99999,5,764,1,2,0,0|[speaker]\noutput = silent\n|1|dotward: DOTWARD.CFG: code speed FAST 99999 WPM is above 100 WPM: a dot of 0.012 ms, too short to key a transmitter"
  "\" TEST\",0,800,13,-5,764,1,2,0,0|$log_map|1|dotward: DOTWARD.CFG: code speed SLOW -5 WPM is negative: the port would key without waits, the speaker stop with \"Illegal function call\""
  "\" TEST\",0,800,100,.5,764,1,2,0,0|$log_map|0|port 2FCH: log k.log: can be created  <- DOTWARD.CFG"
  # Keying never writes into the settings or the map.
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:DOTWARD.CFG\n|1|dotward: port 2FCH: log DOTWARD.CFG: DOTWARD.CFG itself: keying would write into it"
  "$port|[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[log]\nkeying = ./DOTWARD.DEV\n|1|dotward: keying log ./DOTWARD.DEV: DOTWARD.DEV itself: keying would write into it"
  "$port|[speaker]\noutput = silent\nrecord = $WORK/DOTWARD.CFG\n[ports]\n2FC = log:k.log\n|1|dotward: speaker: recording $WORK/DOTWARD.CFG: DOTWARD.CFG itself: keying would write into it"
  # Map text in a message is shown escaped, one line.
  "$port|[ports]\n2FC = log:k.log end=1 end=2\n|1|dotward: DOTWARD.DEV:2: end= is given twice: \"end=1\" and \"end=2\""
  "$port|\xef\xbb\xbf[ports]\n2FC = modem:\x1b[2J\n|1|dotward: DOTWARD.DEV:2: unknown device \"modem:\\x1B[2J\" (serial, parport, gpio, cm108, raw or log)"
  "\" TEST\",0,800,15,5,99999,1,2,0,0|[speaker]\noutput = silent\n|1|dotward: DOTWARD.CFG: port address 99999 is out of range (Overflow)"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r config map want_status want_line <<<"$entry"
  rm -f DOTWARD.CFG
  [ -n "$config" ] && printf '%s\r\n' "$config" >DOTWARD.CFG
  printf "$map" >DOTWARD.DEV
  status_of --check
  what="--check with $(tr '\n' ' ' <DOTWARD.DEV)"
  [ "$status" -eq "$want_status" ] || fail "$what: status $status: $(cat out.txt err.txt)"
  grep -qF -- "$want_line" out.txt err.txt || fail "$what: no '$want_line' in: $(cat out.txt err.txt)"
  if [ "$want_status" -eq 0 ]; then
    tail -n 1 out.txt | grep -Eqx 'the configured output is usable( once it is there: the keyer waits for it)?' ||
      fail "$what: $(tail -1 out.txt)"
    grep -q 'not there yet' out.txt && ! tail -n 1 out.txt | grep -q 'waits' && fail "$what: $(tail -1 out.txt)"
    [ -s err.txt ] && fail "$what: stderr: $(cat err.txt)"
  else
    # One reason, and for a set-up that keys nothing the fix on a second line.
    grep -v '^dotward: fix: ' err.txt | wc -l | grep -qx 1 || fail "$what: not one reason: $(cat err.txt)"
    [ "$(wc -l <err.txt)" -le 2 ] || fail "$what: more than a reason and its fix: $(cat err.txt)"
  fi
  for made in k.log other.log rec.wav also.wav ptt.log; do
    [ -e "$made" ] && fail "$what: --check left $made behind"
  done
done

kill "$pty_holder" 2>/dev/null || true
exec 4<&-

# Devices this user may not open, checked as an unprivileged user (root may open anything).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$WORK"
  mkdir -m 755 locked
  mknod -m 600 ttylocked c 5 0  # /dev/tty's node, open to root alone
  mknod -m 660 ttygroup c 5 0 && chgrp dialout ttygroup 2>/dev/null || chgrp daemon ttygroup
  group=$(stat -c %G ttygroup)
  printf '%s\r\n' "$port" >DOTWARD.CFG
  as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$BIN" --check; }
  for entry in "log:locked/k.log|dotward: port 2FCH: log locked/k.log: Permission denied" \
    "serial:ttylocked|crw------- root:root: Permission denied" \
    "serial:ttygroup|crw-rw---- root:$group: Permission denied (the group $group may open it: add this user to it)"; do
    IFS='|' read -r device want_line <<<"$entry"
    printf '[speaker]\noutput = silent\n[ports]\n2FC = %s\n' "$device" >DOTWARD.DEV
    status=0
    as_nobody >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "--check as nobody with $device: status $status: $(cat out.txt err.txt)"
    grep -qF -- "$want_line" out.txt err.txt || fail "--check as nobody with $device: $(cat out.txt err.txt)"
  done
fi

# The built-in wiring, every address listed, the serial ports not opened.
rm -f DOTWARD.DEV
printf '%s\r\n' "$port" >DOTWARD.CFG
status_of --check
grep -qx 'DOTWARD.DEV: none, the built-in wiring' out.txt || fail "built-in wiring: $(cat out.txt)"
for address in 3FCH 2FCH 3ECH 2ECH 378H 3BCH 278H; do
  grep -q "^port $address: " out.txt || fail "built-in wiring: no $address: $(cat out.txt)"
done
grep -q '^port 2FCH: serial /dev/ttyS1: .*  <- DOTWARD.CFG$' out.txt || fail "no mark: $(cat out.txt)"
# What the settings key first, below the two files; the ports they do not key after the speaker.
sed -n 3p out.txt | grep -q '^port 2FCH: .*  <- DOTWARD.CFG$' || fail "the keyed port is not first: $(cat out.txt)"
sed -n 4p out.txt | grep -q '^speaker: ' || fail "the speaker is not next: $(cat out.txt)"
grep -q '^speaker: auto: ' out.txt || fail "no speaker line: $(cat out.txt)"
echo "ok"
