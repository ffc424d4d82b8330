#!/usr/bin/env bash
# The beacon hears itself through a real sound path: the speaker through ALSA's pulse
# plugin into a PulseAudio null sink whose monitor is the [monitor] input. Its keying is
# heard; a tone played into the sink while the key is up (a welded relay) is the carrier
# alarm, and with carrier = stop the keyer ends with status 4, its tone stopped.
source "$(dirname "$0")/lib.sh"
command -v pulseaudio >/dev/null && command -v paplay >/dev/null ||
  { echo "skipped: PulseAudio is not installed (tools/deps.sh)"; exit 77; }
[ -e /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so ] ||
  ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1 ||
  { echo "skipped: ALSA's pulse plugin is not installed (libasound2-plugins)"; exit 77; }
mkdir -p "$WORK/pulse"
export PULSE_RUNTIME_PATH="$WORK/pulse" PULSE_SERVER="unix:$WORK/pulse/native"
export PULSE_SINK=air PULSE_SOURCE=air.monitor
stop_pulse() { [ -f "$WORK/pulse/pid" ] && kill "$(cat "$WORK/pulse/pid")" 2>/dev/null || true; }
trap 'stop_pulse; cleanup' EXIT
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --log-target=file:"$WORK/pulse/log.txt" \
  -L "module-null-sink sink_name=air rate=48000 channels=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/native" 2>/dev/null || true
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "skipped: no PulseAudio server starts here"; exit 77; }

cd "$WORK"
write_config '" PARIS PARIS",1,700,20,5,764,1,2,0,0'
cat >DOTWARD.DEV <<'MAP'
[speaker]
output = alsa:pulse
[monitor]
input = alsa:pulse
log = heard.csv
carrier = stop
MAP
# The welded relay: a steady tone at the sidetone's pitch from 12 s on.
python3 - <<'PY'
import math, struct, wave
with wave.open("relay.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 700 * i / 48000)))
                           for i in range(48000 * 12)))
PY
start_fed 60
sleep 12
paplay relay.wav &
player=$!
finish_fed
kill "$player" 2>/dev/null || true
[ "$status" -eq 4 ] || fail "exit status $status, expected 4: $(cat err.txt)"
awk -F, 'NR == 2 && $4 == "yes" {ok = 1} END {exit !ok}' heard.csv ||
  fail "the first window not heard: $(cat heard.csv) $(cat err.txt)"
cut -d, -f9 heard.csv | grep -qx carrier || fail "no carrier row: $(cat heard.csv)"
grep -q 'monitor: carrier while the key is up at [0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z' err.txt ||
  fail "the journal: $(cat err.txt)"
grep -q 'monitor: carrier = stop: .*the keyer ends' err.txt || fail "the stop: $(cat err.txt)"
echo ok
