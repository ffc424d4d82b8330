#!/bin/bash
# make hwtest: the keyer on real Linux drivers in the virtual PC of the hardware lab (QEMU
# with Debian 12's kernel: the 8250 UART, parport_pc/ppdev, gpio-sim, a CM108 made with
# uhid), checked at the registers the emulator traces and, for GPIO lines by name and the
# CM108's reports, in the guest. Needs root, the lab built (its make_root.sh) and a few
# minutes. Exit status: 0 every check held, 1 a check failed, 2 the lab cannot be used.
# Environment: HWLAB (the lab's scripts; default ../shared/hwlab beside the repository),
# HWLAB_BUILD (its build folder), DOTWARD_BIN (default build/dotward).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
BIN=${DOTWARD_BIN:-$repo/build/dotward}

source "$here/lab.sh"
[ -x "$BIN" ] || { lab_name=hwtest; unusable "no keyer binary $BIN (make)"; }
lab_open hwtest

"$HWLAB/put_binary.sh" "$BIN" dotward || unusable "the keyer could not be copied in"
# A library the keyer links that the lab's root does not have (KissFFT) goes in beside it.
# It is written beside under another name and renamed, so that a copy cut short never
# stands in for a library; one the root has at the same path is left alone.
for lib in $(ldd "$BIN" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'); do
  "$HWLAB/run.sh" -t 20 "test -e '$lib'" && continue
  name=$(basename "$lib")
  base64 "$lib" | "$HWLAB/run.sh" -i -t 60 \
    "base64 -d >/usr/local/lib/.$name.new && mv /usr/local/lib/.$name.new /usr/local/lib/$name && ldconfig" ||
    unusable "the library $name could not be copied in"
done
"$HWLAB/run.sh" -i 'cat >/root/hw_checks.sh && chmod +x /root/hw_checks.sh' <"$here/guest_checks.sh" ||
  unusable "the checks could not be copied in"
since=$(date +%s.%N)
echo "hwtest: running the phases in the guest (about a minute)"
guest=$("$HWLAB/run.sh" -t 300 /root/hw_checks.sh) || unusable "the guest's checks did not run"
sleep 1 # the trace is flushed as it goes; a moment for the last lines
python3 "$HWLAB/trace2regs.py" "$B/run/trace.log" --dev COM2,LPT1,MARK --since "$since" >"$B/run/hwtest.regs" ||
  unusable "the trace could not be read"
printf '%s\n' "$guest" >"$B/run/hwtest.guest"
python3 "$here/check_trace.py" "$B/run/hwtest.regs" "$B/run/hwtest.guest"
