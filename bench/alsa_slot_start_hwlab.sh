#!/usr/bin/env bash
# Slot starts heard through a real ALSA driver: in the hardware lab's virtual PC (Debian 12's
# kernel, snd-aloop), the release binary keys "E" on 2 s slots (require_sync = no) into
# hw:Loopback,0,0, and `dotward_bench onsets` records the cable's other end, hw:Loopback,1,0,
# printing the UTC time each cycle's first tone is heard, two ways: at the read (the wall
# clock less the capture's snd_pcm_delay) and on the capture's own sample clock placed by
# the earliest read (which takes out snd-aloop's 4 ms position steps and the reader's
# wake-up). Each is compared with its slot start. A second run has a PTT line with a lead
# of 50 ms: its tones come the lead after the slot start, the line's rise (its key log)
# at it. Prints a Markdown table. Needs root and the lab built (its make_root.sh); exit
# status 2 when the lab cannot be used. Not part of make test.
#
#   bash bench/alsa_slot_start_hwlab.sh DOTWARD DOTWARD_BENCH [SECONDS]
# Environment: HWLAB (the lab's scripts; default ../shared/hwlab beside the repository),
# HWLAB_BUILD (its build folder), PRIORITY (the map's [timing] priority, default normal).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
BIN=$(readlink -f "${1:-}")
BENCH=$(readlink -f "${2:-}")
SECONDS_PER_RUN=${3:-50}

[ -x "$BIN" ] && [ -x "$BENCH" ] || { echo "usage: $0 DOTWARD DOTWARD_BENCH [SECONDS]" >&2; exit 2; }
source "$repo/tests/hw/lab.sh"
lab_open alsa_slot_start_hwlab
"$HWLAB/put_binary.sh" "$BIN" dotward >&2 || unusable "the keyer could not be copied in"
"$HWLAB/put_binary.sh" "$BENCH" dotward_bench >&2 || unusable "the bench could not be copied in"

# In the guest: one run, LEAD_MS or "none"; prints "onset READ_STAMP PEAK CLOCK_STAMP" and
# "ptt UTC" lines (the key log's monotonic times moved to UTC).
guest_run='
set -u
modprobe snd-aloop || exit 3
lead=$1 seconds=$2 priority=$3
d=/root/slot-start-$lead; rm -rf $d; mkdir -p $d; cd $d
printf "\"E\",1,800,20,5,764,1,2,0,0\r\n" >DOTWARD.CFG
printf "[speaker]\noutput = alsa:hw:Loopback,0,0\n[schedule]\nperiod = 2\nrequire_sync = no\n[timing]\npriority = %s\n" "$priority" >DOTWARD.DEV
[ "$lead" != none ] && printf "[ptt]\nline = log:ptt.log\nlead = %s\ntail = 300\n" "$lead" >>DOTWARD.DEV
dotward_bench onsets hw:Loopback,1,0 $((seconds + 5)) 200 >onsets.txt 2>onsets.err &
rec=$!
sleep 3
dotward </dev/null >out.txt 2>err.txt &
keyer=$!
sleep "$seconds"; kill -TERM $keyer; wait $keyer
wait $rec
cat onsets.err err.txt >&2
grep -v "^#" onsets.txt | sed "s/^/onset /"
grep -c "^# overrun" onsets.txt | sed "s/^/overruns /"
off=$(python3 -c "import time; print(\"%.6f\" % (time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)))")
[ -f ptt.log ] && awk -v off="$off" "\$2 == \"PTT\" && \$3 == 1 { printf \"ptt %.6f\n\", \$1 + off }" ptt.log
exit 0
'

# Prints "median / min / max (N cycles)" of the values (ms) on stdin.
summary() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "no cycles"; exit }
          printf "%.3f / %.3f / %.3f (%d cycles)\n", v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}
# Each UTC time in column COLUMN of the lines tagged TAG against the nearest even second, less LEAD.
against_slots() {  # TAG COLUMN LEAD
  awk -v tag="$1" -v c="$2" -v lead="$3" '$1 == tag { s = 2 * int(($c + 1) / 2); printf "%.6f\n", ($c - s) * 1000 - lead }'
}

"$HWLAB/run.sh" -i 'cat >/root/slot_start.sh' <<<"$guest_run" || unusable "the run could not be copied in"
out=$(mktemp -d "${TMPDIR:-/tmp}/dotward-hwlab-slots-XXXXXX")
for lead in none 50; do
  "$HWLAB/run.sh" -t $((SECONDS_PER_RUN + 60)) "bash /root/slot_start.sh $lead $SECONDS_PER_RUN ${PRIORITY:-normal}" \
    >"$out/$lead.txt" 2>"$out/$lead.err" || unusable "the run with lead $lead failed in the guest (see $out)"
done
echo "| ALSA into snd-aloop in the virtual PC (TCG), 2 s slots, priority = ${PRIORITY:-normal}, ms, median / min / max | |"
echo "|---|---:|"
echo "| first tone heard − slot start, on the capture's sample clock | $(against_slots onset 4 0 <"$out/none.txt" | summary) |"
echo "| first tone heard − slot start, stamped at the read | $(against_slots onset 2 0 <"$out/none.txt" | summary) |"
echo "| with [ptt] lead 50: first tone heard − slot start − 50 ms, sample clock | $(against_slots onset 4 50 <"$out/50.txt" | summary) |"
echo "| with [ptt] lead 50: first tone heard − slot start − 50 ms, at the read | $(against_slots onset 2 50 <"$out/50.txt" | summary) |"
echo "| with [ptt] lead 50: PTT rise (key log) − slot start | $(against_slots ptt 2 0 <"$out/50.txt" | summary) |"
# The line rises where the keyer expects its first tone heard, so this is the sound path's
# own error, without the keyer's lateness in handing it over.
echo "| with [ptt] lead 50: first tone heard (sample clock) − PTT rise − 50 ms | $(awk '
  { s = 2 * int(($NF + 1) / 2) }
  $1 == "ptt" { rise[s] = $2 }
  $1 == "onset" { heard[s] = $4 }
  END { for (s in heard) if (s in rise) printf "%.6f\n", (heard[s] - rise[s]) * 1000 - 50 }' "$out/50.txt" | summary) |"
echo "| the capture's own delay: stamped at the read − sample clock | $(awk '$1 == "onset" { printf "%.6f\n", ($2 - $4) * 1000 }' "$out/none.txt" "$out/50.txt" | summary) |"
echo "capture overruns: $(awk '$1 == "overruns" { printf "%s ", $2 }' "$out/none.txt" "$out/50.txt"); raw lines in $out" >&2
