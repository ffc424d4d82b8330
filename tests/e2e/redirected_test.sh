#!/usr/bin/env bash
# Redirected mode, as under a service manager or a script: keys from a pipe, the screen
# as a plain stream in a file, the beacon keying, and the ends of the input.
# keys the port
source "$(dirname "$0")/lib.sh"
cd "$WORK"
printf '" TEST",0,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >DOTWARD.DEV

# Keys piped in while it keys; Q and a yes end it with status 0.
start_fed 30
wait_until 15 "the second echo of the identifier" shows '^ TEST TEST'
feed q
wait_until 5 "the quit dialog" shows '^Quit and exit to DOS\? \(Y for yes\)\? '
feed 'y\n'
finish_fed
[ "$status" -eq 0 ] || fail "exit status $status: $(cat err.txt)"
head -n 3 out.txt | grep -q '^calibrating loop timing$' || fail "no calibration line: $(head -3 out.txt)"
grep -q '^Code speeds: FAST 15 SLOW 5 WPM  Output directed to 02FCH$' out.txt || fail "no display"
grep -q '^ TEST TEST' out.txt || fail "no echo"
grep -q '^Quit and exit to DOS? (Y for yes)? y$' out.txt || fail "no quit dialog"
grep -q $'\x1b' out.txt && fail "terminal control sequences in a redirected stream"
decoded=$("$DECODE" keylog keys.log 1)
[[ "${decoded// /}" == TESTTEST* ]] || fail "key log: $decoded"

# The input ends at a prompt: "Input past end of file", no wait for a key, the error's
# status 2.
rm -f keys.log
start_fed 30
wait_until 10 "the main screen" shows '^AVAILABLE KEYBOARD COMMANDS:'
feed c
exec 3>&-
finish_fed
[ "$status" -eq 2 ] || fail "exit status $status at the end of input"
grep -Eq '^Input past end of file in module CORE +at address [0-9A-F]{4}:[0-9A-F]{4}$' out.txt ||
  fail "no report: $(tail -5 out.txt)"
grep -q 'Hit any key' out.txt && fail "a redirected report waits for a key"
[ "$(tail -n 1 keys.log | cut -d' ' -f2-)" = "02FC 2" ] || fail "the key was left down"

# Input from /dev/null: no key ever comes, and the beacon goes on keying.
rm -f keys.log
"$BIN" </dev/null >out.txt 2>err.txt &
pid=$!
keying() { kill -0 "$pid" 2>/dev/null && [ "$(grep -c ' 02FC 1$' keys.log 2>/dev/null)" -ge 4 ]; }
wait_until 15 "keying on with input from /dev/null" keying
kill -TERM "$pid"
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "with input from /dev/null the beacon stopped (status $status)"
[ "$(grep -c ' 02FC 1$' keys.log)" -ge 4 ] || fail "nothing keyed with input from /dev/null"
[ "$(tail -n 1 keys.log | cut -d' ' -f2-)" = "02FC 2" ] || fail "SIGTERM left the key down"
echo "ok"
