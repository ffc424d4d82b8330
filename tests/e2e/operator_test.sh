#!/usr/bin/env bash
# One operator's session in a real terminal: every dialog once, the files it leaves, and
# Q ending the program at once with status 0. (capture-pane drops trailing blanks.)
source "$(dirname "$0")/lib.sh"

printf '[speaker]\noutput = wav:beacon.wav\n[ports]\n2FC = log:keys.log\n' >"$WORK/DOTWARD.DEV"
printf '" TEST",1,800,20,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
start_keyer
wait_for ' TEST TEST'

# Speeds, sidetone, long dash, inaudible tone; then S shows and saves them.
send c
wait_for '^Enter FAST and SLOW code speeds, separated by commas$'
send '25,8' Enter
send f
wait_for '^Enter sidetone frequency\?$'
send 700 Enter
send d
wait_for '^Do you want to send a long dash after the message\? \(Y for yes\)\?$'
send y Enter
wait_for '^Enter the desired dash length in seconds \?$'
send 1 Enter
send x s
wait_for '^Y for yes$'
screen | grep -q '^Code speeds: FAST 25 SLOW 8 WPM  Output directed to Speaker' || fail "speeds"
screen | grep -q '^Tone frequency: 32767 *$' || fail "the inaudible tone is not shown"
send y Enter
wait_for '^DOTWARD.CFG file updated'
[ "$(od -An -c "$WORK/DOTWARD.CFG" | tr -s ' ')" = "$(printf '" TEST",1,700,25,8,764,1,2,1,1\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "DOTWARD.CFG holds: $(cat -A "$WORK/DOTWARD.CFG")"

# The port menu: COM2's control register, keyed into the key log.
send p
wait_for '^Change output port \(Y for yes\)\?$'
send y Enter
wait_for '^Enter the number corresponding to your choice$'
send 2 Enter
wait_for 'Output directed to 02FCH'
for _ in $(seq 100); do [ -s "$WORK/keys.log" ] && break; sleep 0.05; done
[ -s "$WORK/keys.log" ] || fail "nothing keyed on the port after P"

# A new message of two lines; the main screen shows it.
send n
wait_for '^Enter text \(up to three lines\); use \\ instead of commas$'
send 'CQ CQ' Enter
wait_for '^MORE\? \(Y FOR YES\)$'
send y Enter
send 'DE TEST' Enter
wait_for 'MORE\? \(Y FOR YES\)$'
sleep 0.2
send n Enter
wait_for '^ CQ CQ DE TEST TEST$'

# W then R of the same file.
send w
wait_for '^Write current message to disk\? \(Y for yes\)'
send y Enter
wait_for '^Enter filename\?$'
send msg.txt Enter
for _ in $(seq 40); do [ -s "$WORK/msg.txt" ] && break; sleep 0.05; done
[ "$(cat -A "$WORK/msg.txt")" = '" CQ CQ DE TEST"^M$' ] || fail "msg.txt holds: $(cat -A "$WORK/msg.txt")"
send r
wait_for '^File name \(include path if not in current directory\)\?$'
send msg.txt Enter
wait_for '^  CQ CQ DE TEST'

# Keyboard mode: a typed letter is sent, Escape goes back to the texts.
send k
wait_for '^Keyboard mode -- Press escape to return to main program$'
send E
sleep 0.5
send Escape
sleep 0.5

# Q with a yes ends the program within a second.
send q
wait_for '^Quit and exit to DOS\? \(Y for yes\)\?$' 20
send y Enter
wait_exit 0 1
echo "ok"
