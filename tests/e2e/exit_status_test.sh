#!/usr/bin/env bash
# Redirected, as under a service manager: the exit status tells a run-time error (2) from
# the operator's Q (0) and a malformed device map (1); an error from the operating system
# leaves its cause as the last line on stderr, once; notices on stderr say what stands
# behind the speaker and the configured port, and warn of a port with nothing behind it.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

port_config() { printf '" TEST",0,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG; }
device_map() { printf "$1" >DOTWARD.DEV; }

# Runs the keyer with no keys to come (it ends only by itself): $status, out.txt, err.txt.
run_alone() {
  status=0
  timeout 20 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
}

# Runs the keyer until stderr shows /$1/, then answers Q with y.
run_until_quit() {
  start_fed 30
  wait_until 15 "stderr never showed /$1/" grep -Eq -- "$1" err.txt
  feed q
  wait_until 5 "the quit dialog" shows '^Quit and exit to DOS'
  feed 'y\n'
  finish_fed
}

expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1: $(cat err.txt)"; }

# The report on the stream; on stderr the report as one line (the module unpadded), then
# the cause as stderr's last line and its only cause.
expect_report() {
  local what=$1 report=$2 cause=$3 line
  expect_status 2 "$what"
  grep -Eq "^$report in module [A-Z]+ +at address [0-9A-F]{4}:[0-9A-F]{4}" out.txt ||
    fail "$what: no report: $(tail -3 out.txt)"
  line="^dotward: $report in module [A-Z]+ at address [0-9A-F]{4}:[0-9A-F]{4}\$"
  [ "$(grep -cE -- "$line" err.txt)" -eq 1 ] || fail "$what: the report is not on stderr once: $(cat err.txt)"
  if [ -n "$cause" ]; then
    [ "$(tail -n 1 err.txt)" = "dotward: $cause" ] || fail "$what: stderr ends '$(tail -n 1 err.txt)'"
    [ "$(grep -cF -- "$cause" err.txt)" -eq 1 ] || fail "$what: the cause is not written once"
    tail -n 2 err.txt | head -n 1 | grep -Eq -- "$line" || fail "$what: the report is not just before the cause"
  else
    tail -n 1 err.txt | grep -Eq -- "$line" || fail "$what: a cause for the system's own error: $(cat err.txt)"
  fi
  return 0
}

# Run-time errors: status 2, and the operating system's side of those that have one.
device_map '[speaker]\noutput = silent\n'
run_alone
expect_report "no DOTWARD.CFG" "File not found" "DOTWARD.CFG: No such file or directory"

mkdir DOTWARD.CFG
run_alone
expect_report "DOTWARD.CFG a folder" "Path/File access error" "DOTWARD.CFG: Is a directory"
rmdir DOTWARD.CFG

printf '" TEST",1,800,0,5,764,1,2,0,0\r\n' >DOTWARD.CFG
run_alone
expect_report "speed 0" "Division by zero" "code speed FAST 0 WPM, as DOTWARD.CFG or the C command set it"

port_config
# A port that is not there yet is waited for; one under a file never can be.
device_map '[speaker]\noutput = silent\n[ports]\n2FC = serial:/dev/null/ttyUSB9\n'
run_alone
expect_report "a serial port that cannot exist" "Device unavailable" \
  "port 2FCH: serial /dev/null/ttyUSB9: Not a directory"

# A serial port that is a plain file can never key: refused before anything is drawn.
echo 'not a tty' >plain.txt
device_map '[speaker]\noutput = silent\n[ports]\n2FC = serial:plain.txt\n'
run_alone
expect_status 1 "a serial port that is a plain file"
[ "$(cat err.txt)" = 'dotward: serial plain.txt (port 2FCH): not a character device (not a tty)' ] ||
  fail "a serial port that is a plain file: $(cat err.txt)"
[ -s out.txt ] && fail "a serial port that is a plain file drew the screen"

# A malformed device map: status 1, its message, nothing drawn.
device_map '[ports]\n2FC = nonsense:x\n'
run_alone
expect_status 1 "a malformed map"
[ "$(cat err.txt)" = 'dotward: DOTWARD.DEV:2: unknown device "nonsense:x" (serial, parport, gpio, cm108, raw or log)' ] ||
  fail "malformed map: $(cat err.txt)"
[ -s out.txt ] && fail "a malformed map drew the screen"

# Q: status 0. The notices: the speaker at start-up, the configured port on its first
# write, each once and nothing else.
device_map '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n'
run_until_quit 'port 2FCH'
expect_status 0 "Q"
grep -q '^Quit and exit to DOS? (Y for yes)? y$' out.txt || fail "no quit dialog"
printf 'dotward: speaker: silent\ndotward: port 2FCH: log keys.log\n' | cmp -s - err.txt ||
  fail "notices: $(cat err.txt)"

# The decimal address of DOTWARD.CFG written in the map: a warning, once, and nothing keyed.
device_map '[speaker]\noutput = silent\n[ports]\n764 = log:keys764.log\n'
run_until_quit 'has no device'
expect_status 0 "Q with the port unwired"
printf 'dotward: speaker: silent\ndotward: %s\n' \
  'port 2FCH has no device: nothing will be keyed; DOTWARD.DEV addresses are hexadecimal' |
  cmp -s - err.txt || fail "unwired port: $(cat err.txt)"
grep -q '^ T' out.txt || fail "the keying did not go on after the warning"
[ -e keys764.log ] && fail "a port that was never written was opened"
echo "ok"
