#!/usr/bin/env bash
# The speaker's recording is plain PCM WAV that Python's wave module reads: format tag 1,
# 16 kHz mono 16-bit, its header's length the samples in the file, after a clean end and
# after SIGKILL (valid up to the last write), and the Morse it holds decodes.
source "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
cd "$WORK"
printf '" TEST",1,800,20,5,764,1,2,0,0\r\n' >DOTWARD.CFG
printf '[speaker]\noutput = silent\nrecord = rec.wav\n' >DOTWARD.DEV

# Prints the format tag, channels, sample width, rate and frames, as the wave module and
# the header's own bytes say; fails when the header's data length is not the file's.
read_wav() {
  python3 - "$1" <<'PY'
import os, struct, sys, wave
path = sys.argv[1]
with open(path, "rb") as f:
    head = f.read(44)
tag = struct.unpack_from("<H", head, 20)[0]
with wave.open(path, "rb") as w:
    frames = w.getnframes()
    print(tag, w.getnchannels(), w.getsampwidth(), w.getframerate(), frames, w.getcomptype())
    if len(w.readframes(frames)) != 2 * frames:
        sys.exit("fewer samples than the header says")
if os.path.getsize(path) != 44 + 2 * frames:
    sys.exit("the header's length is not the file's: %d bytes, %d frames" % (os.path.getsize(path), frames))
PY
}

# Runs the keyer until the recording holds `seconds` of sound, then sends it `signal`.
record_then() {
  local signal=$1 seconds=$2 i
  rm -f rec.wav
  "$BIN" </dev/null >out.txt 2>err.txt &
  local pid=$!
  for ((i = 0; i < 600; i++)); do
    [ "$(stat -c %s rec.wav 2>/dev/null || echo 0)" -gt $((32000 * seconds + 44)) ] && break
    sleep 0.05
  done
  kill -s "$signal" "$pid"
  wait "$pid" 2>/dev/null || true
}

for signal in TERM KILL; do
  record_then "$signal" 1
  got=$(read_wav rec.wav) || fail "after SIG$signal the wave module refuses the recording: $got"
  read -r tag channels width rate frames comptype <<<"$got"
  [ "$tag $channels $width $rate $comptype" = "1 1 2 16000 NONE" ] ||
    fail "after SIG$signal: format tag, channels, width, rate, compression: $got"
  [ "$frames" -ge 16000 ] || fail "after SIG$signal: only $frames frames"
done
# The sound recorded is the identifier, sent twice.
record_then TERM 4
decoded=$("$DECODE" wav rec.wav 2>/dev/null || true)
[[ "${decoded// /}" == *TEST* ]] || fail "the recording decodes to '$decoded'"
# sox, where it is installed, reads it as plain PCM too.
if command -v soxi >/dev/null; then
  [ "$(soxi -e rec.wav)" = "Signed Integer PCM" ] || fail "sox reads: $(soxi rec.wav)"
fi
echo "ok"
