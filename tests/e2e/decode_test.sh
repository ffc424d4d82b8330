#!/usr/bin/env bash
# What the transmitter and the recording get: the WAV of a speaker run and the key log of
# a port run both decode back to the identifier's text. The letters are compared without
# the spaces: on a loaded machine a wait the processor was taken from stretches a gap
# (the timing itself is measured by the benchmark).
source "$(dirname "$0")/lib.sh"

# Runs the keyer redirected until the identifier's second echo, then quits: the command
# key is read after that character is keyed, so two whole identifiers were sent.
run_twice() {
  start_fed 30
  wait_until 20 "the second echo of the identifier" shows '^ PARIS PARIS'
  feed q
  wait_until 5 "the quit dialog" shows '^Quit and exit to DOS'
  feed 'y\r'
  finish_fed
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$WORK/err.txt")"
}

# Speaker at 25 WPM into a WAV recording.
printf '" PARIS",1,800,25,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = wav:beacon.wav\n' >"$WORK/DOTWARD.DEV"
run_twice
text=$("$DECODE" wav "$WORK/beacon.wav")
[[ "$text" == PARIS\ PARIS* ]] || fail "the recording decodes as '$text'"  # sample-exact

# Port at 2FC into the key log, key down 1.
printf '" PARIS",0,800,15,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$WORK/DOTWARD.DEV"
run_twice
text=$("$DECODE" keylog "$WORK/keys.log" 1)
[[ "${text// /}" == PARISPARIS* ]] || fail "the key log decodes as '$text'"
[ "$(tail -n 1 "$WORK/keys.log" | cut -d' ' -f2-)" = "02FC 2" ] || fail "the key was left down"
echo "ok"
