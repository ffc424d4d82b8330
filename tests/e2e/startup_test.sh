#!/usr/bin/env bash
# Start-up in a real terminal: without DOTWARD.CFG the fatal report and a key end the
# program with status 2 and its cause below the report; with one, the main screen and the
# identifier being sent, with no notice on the screen.
source "$(dirname "$0")/lib.sh"

printf '[speaker]\noutput = silent\n' >"$WORK/DOTWARD.DEV"

# No configuration file.
start_keyer
wait_for 'Hit any key to return to system'
screen >"$WORK/report.txt"
grep -q '^DOTWARD' "$WORK/report.txt" || fail "no banner"
grep -q '^calibrating loop timing' "$WORK/report.txt" || fail "no calibration line"
grep -Eq '^File not found in module SETTINGS at address [0-9A-F]{4}:[0-9A-F]{4}$' \
  "$WORK/report.txt" || fail "no fatal report line"
# An empty row between the report and the key prompt.
awk '/^File not found/ { getline; if ($0 != "") exit 1; getline; if ($0 !~ /^Hit any key/) exit 1 }' \
  "$WORK/report.txt" || fail "report rows"
grep -q 'CURRENT CONFIGURATION' "$WORK/report.txt" && fail "main screen after a fatal error"
grep -q '^dotward:' "$WORK/report.txt" && fail "a notice on the screen being drawn"
sleep 1  # keys typed during the report's pause are discarded
send x
wait_exit 2
# The cause, once, after the report and its key, with the terminal given back.
wait_for '^dotward: DOTWARD.CFG: No such file or directory$'
[ "$(screen | grep -c '^dotward:')" -eq 1 ] || fail "the cause is not written once: $(screen)"
screen | awk '/^Hit any key/ { seen = 1 } /^dotward: DOTWARD.CFG/ { exit !seen }' ||
  fail "the cause is not below the report"
tmux -L "$SOCK" kill-server
# kill-server returns before the server has gone: a session started on the same socket at
# once may reach the dying server. The second terminal gets a server of its own.
SOCK=$SOCK-2

# A known configuration: the main screen rows, then the identifier echoed.
rm -f "$WORK/exit_status"
printf '" TEST",1,800,20,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
start_keyer
wait_for ' TEST TEST'
screen >"$WORK/main.txt"
expected=(
  "DOTWARD"
  ""
  "CURRENT CONFIGURATION:"
  "Identifier string =  TEST"
  "Code speeds: FAST 20 SLOW 5 WPM  Output directed to Speaker"
  "Tone frequency: 800"
  "computer speed factor = "
  ""
  "This is the message that will be transmitted:"
  " TEST"
  ""
  "AVAILABLE KEYBOARD COMMANDS:"
  "D = add or remove long dash after message"
  "N = enter New message;  C = Change speed;  K = allow Keyboard input"
  "R = Read disk file;  W = Write disk file;  I = change Identifier string"
  "A = Audible tone;  X = inaudible tone;  F = change Frequency (speaker output)"
  "P = change output Port;  S = Save current configuration to disk;  Q = Quit"
)
for i in "${!expected[@]}"; do
  got=$(sed -n "$((i + 1))p" "$WORK/main.txt" | sed 's/ *$//')
  want=${expected[$i]}
  if [ "$want" = "computer speed factor = " ]; then
    [[ "$got" =~ ^computer\ speed\ factor\ =\ \ [0-9]+$ ]] || fail "row $((i + 1)): '$got'"
  else
    [ "$got" = "$want" ] || fail "row $((i + 1)): '$got', expected '$want'"
  fi
done
sed -n 18p "$WORK/main.txt" | grep -q '^ TEST TEST' || fail "the echo does not start below the help lines"
echo "ok"
