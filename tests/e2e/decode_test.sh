#!/usr/bin/env bash
# What the transmitter and the recording get: the WAV of a speaker run and the key log of
# a port run both decode back to the identifier's text.
source "$(dirname "$0")/lib.sh"

run_for() {  # seconds; the keyer runs redirected, fed by a pipe kept open
  (cd "$WORK" && { sleep "$1"; printf 'q'; sleep 0.5; printf 'y\r'; } | "$BIN" >"$WORK/out.txt")
}

# Speaker at 25 WPM into a WAV recording.
printf '" PARIS",1,800,25,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = wav:beacon.wav\n' >"$WORK/DOTWARD.DEV"
run_for 6
text=$("$DECODE" wav "$WORK/beacon.wav")
[[ "$text" == PARIS\ PARIS* ]] || fail "the recording decodes as '$text'"

# Port at 2FC into the key log, key down 1.
printf '" PARIS",0,800,25,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n' >"$WORK/DOTWARD.DEV"
run_for 6
text=$("$DECODE" keylog "$WORK/keys.log" 1)
[[ "$text" == PARIS\ PARIS* ]] || fail "the key log decodes as '$text'"
[ "$(tail -n 1 "$WORK/keys.log" | cut -d' ' -f2-)" = "02FC 2" ] || fail "the key was left down"
echo "ok"
