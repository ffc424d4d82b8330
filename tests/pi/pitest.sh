#!/bin/bash
# make pitest: the arm64 package on a Raspberry Pi's own drivers, in the Pi lab's virtual
# Raspberry Pi 3B (QEMU raspi3b under TCG with Debian 12's arm64 kernel and device tree:
# pinctrl-bcm2835's GPIO17, the PL011 UART's DTR and RTS, systemd), checked at the
# registers the emulator traces and, for the service, in the guest. The package is built
# on this machine with Debian's cross toolchain (tools/deps.sh pi), installed in the guest
# with apt beside the dependencies it lacks (downloaded here: the guest has no network).
# Needs root, the lab built (its build.sh) and some four minutes. The lab's image is made
# again with the package in it (its root keeps /root/pitest); the guest runs apart from any
# other, in build-pi/run.
# Exit status: 0 every check held, 1 a check failed, 2 the lab cannot be used.
# Environment: PILAB (the lab's scripts; default ../shared/pilab beside the repository),
# PILAB_BUILD (its build folder), JOBS. Logs and traces are left in build-pi/.
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-pi
PILAB_RUN=$out/run
source "$here/pilab.sh"
pi_find pitest
mkdir -p "$PILAB_RUN"

# The package, cross-built from a copy of the sources.
bash "$repo/tools/deps.sh" pi >"$out/deps.log" 2>&1 ||
  unusable "the cross toolchain is not installed: $(tail -3 "$out/deps.log")"
t0=$(date +%s.%N)
rm -rf "$out/src" "$out"/dotward_*.deb && mkdir -p "$out/src"
tar -C "$repo" --exclude='./build' --exclude='./build-*' --exclude='./.git' --exclude='./beacon' \
  --exclude='./debian/dotward' --exclude='./debian/.debhelper' -cf - . | tar -C "$out/src" -xf -
rm -f "$out/src/debian/debhelper-build-stamp"
if ! (cd "$out/src" && dpkg-checkbuilddeps -a arm64 &&
  DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} noautodbgsym nocheck" \
    dpkg-architecture -a arm64 -c debian/rules binary DOTWARD_DEB_DIR="$out") >"$out/build.log" 2>&1; then
  echo "FAIL: the arm64 package was not made: $(tail -5 "$out/build.log")" >&2
  exit 1
fi
deb=$(ls "$out"/dotward_*_arm64.deb)
echo "pitest: $(basename "$deb") cross-built in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }') s"

# The package's dependencies, and theirs, that the guest lacks (its own dpkg status says).
rm -rf "$out/overlay" && mkdir -p "$out/overlay/root/pitest/debs"
has=$(awk '/^Package:/ { p = $2 } /^Status:.*installed$/ { print p }' "$PILAB_BUILD/rootfs/var/lib/dpkg/status" | sort -u)
# Names of a Depends or Pre-Depends field, the first of each choice.
depends() { tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/ //g' | grep . || true; }
names=() seen=" " todo=$(dpkg-deb -f "$deb" Depends Pre-Depends | sed 's/^[A-Za-z-]*://' | depends)
while [ -n "$todo" ]; do
  next=
  for p in $todo; do
    [[ $seen == *" $p "* ]] || grep -qx "$p" <<<"$has" && continue
    seen+="$p "
    # An architecture-independent package has no arm64 candidate.
    if apt-cache show --no-all-versions "$p:arm64" 2>/dev/null | grep -qx 'Architecture: arm64'; then
      names+=("$p:arm64")
      fields=$(apt-cache show --no-all-versions "$p:arm64")
    else
      names+=("$p")
      fields=$(apt-cache show --no-all-versions "$p" 2>/dev/null)
    fi
    next+=" $(sed -n 's/^\(Pre-\)\?Depends: //p' <<<"$fields" | depends | tr '\n' ' ')"
  done
  todo=$next
done
if [ ${#names[@]} -gt 0 ]; then
  (cd "$out/overlay/root/pitest/debs" && apt-get download "${names[@]}") >"$out/download.log" 2>&1 ||
    unusable "the guest's missing dependencies were not downloaded: $(tail -3 "$out/download.log")"
fi
echo "pitest: the guest lacks ${#names[@]} packages the package needs: ${names[*]}"
cp "$deb" "$out/overlay/root/pitest/"
install -m 0755 "$here/guest_checks.sh" "$out/overlay/root/pitest/checks.sh"
# The README's Pi example: the block after the line that opens its Pi section.
awk '/^On a Raspberry Pi DOTWARD/ { seen = 1 } seen && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$repo/README.md" >"$out/overlay/root/pitest/readme_pi.sh"
[ -s "$out/overlay/root/pitest/readme_pi.sh" ] || { echo "FAIL: no example in the README's Pi section" >&2; exit 1; }
# (A folder left by an earlier run in the lab's root would be copied into the image again.)
rm -rf "$PILAB_BUILD/rootfs/root/pitest"
pi_load "$out/overlay"

# Two boots: the first installs the package and keys; the second, on the same disk, starts
# with the quiet-ports rule applied at boot and runs the service.
for phase in first second; do
  if [ $phase = first ]; then pi_boot; else pi_boot --keep-disk; fi
  echo "pitest: $phase boot: the phases in the guest (about $([ $phase = first ] && echo two minutes || echo a minute))"
  $P run --timeout 600 -- "/root/pitest/checks.sh $phase" >"$out/guest-$phase.txt" 2>&1 ||
    unusable "the guest's checks did not run: $(tail -3 "$out/guest-$phase.txt")"
  sleep 1 # the trace is flushed as it goes; a moment for the last lines
  rm -rf "$out/trace-$phase" && mkdir -p "$out/trace-$phase"
  cp "$PILAB_RUN/trace.log" "$PILAB_RUN/trace-state.json" "$out/trace-$phase/" ||
    unusable "no trace of the $phase boot"
done
pi_down
python3 "$here/check_trace.py" "$PILAB" "$out"
