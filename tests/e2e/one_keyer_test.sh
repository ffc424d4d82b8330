#!/usr/bin/env bash
# What an unwatched beacon meets: a second keyer started in its working folder or on the
# device it keys refuses at once (status 1, the holder named) and leaves the first keying;
# a held key fills the keyboard's 15-key buffer and no more, so a command key is answered
# soon after; speeds that leave no waits are said on stderr and by --check; under
# --unattended a run-time error's report reaches stderr.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
here=$(pwd -P)

device_map() { printf "$1" >DOTWARD.DEV; }
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# --- A second keyer in the same folder, then one elsewhere on the first's key log.
printf '" TEST",0,800,20,5,764,1,2,0,0\r\n' >DOTWARD.CFG
device_map "[speaker]\noutput = silent\n[ports]\n2FC = log:$here/keys.log\n"
start_fed  # no time limit: $fed_pid is the keyer itself
wait_until 10 "the first keyer's key log" grep -qs ' 02FC ' keys.log
owner="dotward $fed_pid"

status=0
"$BIN" </dev/null >second.out 2>second.err || status=$?
[ "$status" -eq 1 ] || fail "second keyer here: status $status: $(cat second.err)"
[ "$(cat second.err)" = "dotward: $here is in use by $owner" ] ||
  fail "second keyer here: '$(cat second.err)'"
[ -s second.out ] && fail "the second keyer drew its screen"

mkdir elsewhere
cp DOTWARD.CFG DOTWARD.DEV elsewhere/
status=0
(cd elsewhere && exec "$BIN" </dev/null >out.txt 2>err.txt) || status=$?
[ "$status" -eq 1 ] || fail "second keyer on the key log: status $status: $(cat elsewhere/err.txt)"
[ "$(cat elsewhere/err.txt)" = "dotward: $here/keys.log is in use by $owner" ] ||
  fail "second keyer on the key log: '$(cat elsewhere/err.txt)'"
[ -s elsewhere/out.txt ] && fail "the keyer elsewhere drew its screen"
# --check says so, failing only where the run would refuse.
"$BIN" --check >check.txt 2>&1 || fail "--check in the running keyer's folder failed: $(cat check.txt)"
grep -qx "working folder: in use by $owner" check.txt || fail "--check here: $(cat check.txt)"
status=0
(cd elsewhere && exec "$BIN" --check) >check.txt 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "--check on a held device: status $status"
grep -qx "dotward: $here/keys.log is in use by $owner" check.txt || fail "--check elsewhere: $(cat check.txt)"

# The first keys on, its log its own, and ends as it was told.
before=$(lines keys.log)
grown() { [ "$(lines keys.log)" -gt "$before" ]; }
wait_until 10 "the first keyer keying on" grown
feed q
wait_until 10 "the quit dialog" shows '^Quit and exit to DOS'
feed 'y\n'
finish_fed
[ "$status" -eq 0 ] || fail "the first keyer ended with $status: $(cat err.txt)"
grep -Evq '^[0-9]+\.[0-9]{9} 02FC [0-3]$' keys.log && fail "a foreign line in the key log"
# Its lock ends with it: the folder is free again.
status=0
timeout 3 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
[ "$status" -eq 124 ] || fail "a keyer after the first one's end: status $status: $(cat err.txt)"

# --- Two keyers elsewhere recording the speaker to one WAV file: the second is refused.
mkdir w1 w2
for d in w1 w2; do
  printf '" TEST",1,800,20,5,764,1,2,0,0\r\n' >$d/DOTWARD.CFG
  printf '[speaker]\noutput = wav:%s/beacon.wav\n' "$here" >$d/DOTWARD.DEV
done
(cd w1 && exec "$BIN" < <(sleep 30) >out.txt 2>err.txt) &
recorder=$!
wait_until 10 "the first recording" test -s beacon.wav
status=0
(cd w2 && exec "$BIN" </dev/null >out.txt 2>err.txt) || status=$?
[ "$status" -eq 1 ] || fail "second keyer on the WAV file: status $status: $(cat w2/err.txt)"
[ "$(cat w2/err.txt)" = "dotward: $here/beacon.wav is in use by dotward $recorder" ] ||
  fail "second keyer on the WAV file: '$(cat w2/err.txt)'"
kill "$recorder"
wait "$recorder" || true

# --- Speeds that give no waits: said at start-up and by --check; keyed all the same.
device_map '[speaker]\noutput = silent\n'
for fast in -5 99999 1e30; do
  printf '" TEST",1,800,%s,5,764,1,2,0,0\r\n' "$fast" >DOTWARD.CFG
  shown=$fast
  [ "$fast" != 1e30 ] || shown='1E\+30'  # as the screen writes it, for the pattern
  notice="code speed FAST $shown WPM gives a dot of -?[0-9]+ loops: keyed without waits"
  "$BIN" --check >check.txt 2>&1 || true
  grep -Eqx "DOTWARD.CFG: $notice" check.txt || fail "--check at FAST $fast: $(cat check.txt)"
  timeout 2 "$BIN" </dev/null >out.txt 2>err.txt || true
  grep -Eqx "dotward: $notice" err.txt || fail "no notice at FAST $fast: $(cat err.txt)"
done

# --- Under --unattended in a terminal, a run-time error's report reaches stderr as well.
printf '" TEST",1,800,0,5,764,1,2,0,0\r\n' >DOTWARD.CFG
tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
  "cd '$WORK' && '$BIN' --unattended 2>unattended.err; echo \$? > '$WORK/exit_status'; sleep 60"
wait_exit 2 15
grep -Eqx 'dotward: Division by zero in module [A-Z]+ at address [0-9A-F]{4}:[0-9A-F]{4}' \
  unattended.err || fail "--unattended: stderr '$(cat unattended.err)'"
tmux -L "$SOCK" kill-server 2>/dev/null || true
rm -f exit_status

# --- A held key: 3000 repeats fold into one waiting key.
printf '" TEST",1,800,60,5,764,1,2,0,0\r\n' >DOTWARD.CFG
start_keyer
wait_for ' TEST TEST'
send -l "$(printf 'z%.0s' $(seq 3000))"
# Fifteen characters at 60 WPM take about three seconds; three thousand, ten minutes.
sleep 8
send q
wait_for '^Quit and exit to DOS' 3
send y Enter
wait_exit 0
echo "ok"
