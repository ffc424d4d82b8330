#!/usr/bin/env bash
# dotward --hear: recordings rendered from a key log of this folder's keying (noise, a
# receiver's delay and pitch, any rate, the first of two channels) judged window by window;
# off the air, a carrier and another text are alarms; a file it cannot read is named with
# its reason, status 2 and no table.
source "$(dirname "$0")/lib.sh"
RENDER=$(dirname "$BIN")/dotward_hear_render
cd "$WORK"
write_config '" PARIS",0,800,20,5,764,1,2,0,0'
header='from_s,to_s,keyed_s,heard,snr_db,sent_at_s,wpm,pitch_hz,alarm,text'
text=" PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS"
"$RENDER" keylog "$text" 20 5000 2FC 1 2 >keys.log
"$RENDER" keylog " CQ CQ DE XX9XYZ XX9XYZ K CQ CQ DE XX9XYZ XX9XYZ K CQ CQ DE XX9XYZ K" 20 5000 2FC 1 2 >other.log
"$RENDER" keylog "$text" 20 5000 300 1 2 >port300.log

# Runs --hear; leaves the status in $status, stdout in out.txt, stderr in err.txt.
hear() {
  status=0
  "$BIN" --hear "$1" --sent "$2" >out.txt 2>err.txt || status=$?
}

# Each keyed window heard: at 0 dB, 48 kHz, two channels, a receiver 0.3 s behind at 640 Hz.
"$RENDER" wav keys.log 2FC 1 good.wav snr=0 delay=0.3 pitch=640 rate=48000 channels=2
hear good.wav keys.log
[ "$status" -eq 0 ] || fail "a good recording: status $status: $(cat out.txt err.txt)"
[ "$(head -n 1 out.txt)" = "$header" ] || fail "the header: $(head -n 1 out.txt)"
rows=$(tail -n +2 out.txt | awk -F, '$3 > 0.5' | wc -l)
[ "$rows" -ge 3 ] || fail "only $rows keyed windows: $(cat out.txt)"
tail -n +2 out.txt | awk -F, '$3 > 0.5 && $4 != "yes" {bad = 1} END {exit bad}' ||
  fail "a keyed window not heard: $(cat out.txt)"
[ ! -s err.txt ] || fail "stderr on a good recording: $(cat err.txt)"

# Not heard, a carrier while the key is up, another text: status 1 and the alarm named.
"$RENDER" wav keys.log 2FC 1 quiet.wav snr=-60
"$RENDER" wav keys.log 2FC 1 carrier.wav snr=10 carrier=20
"$RENDER" wav other.log 2FC 1 other.wav snr=10
for c in "quiet.wav" "carrier.wav carrier" "other.wav wrong"; do
  set -- $c
  hear "$1" keys.log
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1: $(cat out.txt err.txt)"
  [ -z "${2:-}" ] || cut -d, -f9 out.txt | grep -qx "$2" || fail "$1: no $2 alarm: $(cat out.txt)"
  [ "${2:-}" = carrier ] || ! cut -d, -f4 out.txt | grep -qx yes ||
    fail "$1: a window heard: $(cat out.txt)"
done

# Files it cannot read: named with the reason, status 2, nothing on stdout.
printf 'not a recording\n' >text.wav
: >empty.wav
head -c 20000 good.wav >cut.wav
mkdir folder.wav
for c in "text.wav keys.log text.wav: not a recording" \
         "empty.wav keys.log empty.wav: not a recording" \
         "cut.wav keys.log cut.wav: cut off" \
         "folder.wav keys.log folder.wav: Is a directory" \
         "missing.wav keys.log missing.wav: No such file or directory" \
         "good.wav missing.log missing.log: No such file or directory" \
         "good.wav port300.log port300.log: a key log of port 0300, not of port 02FC" \
         "good.wav text.wav text.wav:1: not a key log line"; do
  set -- $c
  recording=$1 log=$2
  shift 2
  hear "$recording" "$log"
  [ "$status" -eq 2 ] || fail "$recording $log: status $status, expected 2: $(cat err.txt)"
  [ ! -s out.txt ] || fail "$recording $log: rows on stdout: $(cat out.txt)"
  grep -qF "dotward: $*" err.txt || fail "$recording $log: stderr says: $(cat err.txt)"
done

# The settings name the key: without DOTWARD.CFG there is nothing to compare with.
rm DOTWARD.CFG
hear good.wav keys.log
[ "$status" -eq 2 ] && [ ! -s out.txt ] && grep -q 'DOTWARD.CFG' err.txt ||
  fail "without DOTWARD.CFG: status $status: $(cat err.txt)"
echo ok
