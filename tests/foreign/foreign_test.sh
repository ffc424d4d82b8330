#!/usr/bin/env bash
# The project built and tested on another architecture (arm64, armhf: a Raspberry Pi's) in
# a Debian 12 root of that architecture under qemu-user (make foreign ARCH=...): the sanitizer
# build with no warning, its unit, scenario and fuzz-replay tests, then the package test
# (the release build as a Debian package, lintian-clean), no 32-bit-time entry point in the
# release binary and its guardian idle. With E2E=1 the end-to-end tests run too, though
# emulation cannot judge some of them (listed at the end): each count says passed, failed,
# skipped and failed-but-not-judged apart.
#   foreign_test.sh ARCH [SOURCES]   SOURCES: this checkout by default
# Exit 0 when everything that counts passed, 1 when a test failed, 77 with the reason
# where this machine cannot run the other architecture (or this user cannot enter a root).
# Emulation is slow: the first run makes the root (some ten minutes), each run then builds
# twice, each build tens of minutes where a native one takes a few, and runs the tests many
# times slower than natively. Figures and logs are left in build-foreign/ARCH/.
set -euo pipefail
arch=${1:?usage: foreign_test.sh arm64|armhf [SOURCES]}
src=$(readlink -f "${2:-$(dirname "$0")/../..}")
jobs=${JOBS:-4}
here=$(dirname "$(readlink -f "$0")")
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the root is entered with chroot, which needs root"; exit 77; }
why=$(mktemp)
root=$(bash "$here/foreign_root.sh" "$arch" 2>"$why") ||
  { status=$?; echo "SKIP: no $arch root: $(cat "$why")"; rm -f "$why"; exit $status; }
rm -f "$why"

# A fresh copy of the sources in the root (the package build writes into its tree).
out=$src/build-foreign/$arch
rm -rf "$out" "$root/dotward"
mkdir -p "$out" "$root/dotward"
tar -C "$src" --exclude='./build' --exclude='./build-*' --exclude='./.git' \
  --exclude='./debian/dotward' --exclude='./debian/.debhelper' --exclude='./beacon' -cf - . |
  tar -C "$root/dotward" -xf -
rm -f "$root/dotward/debian/debhelper-build-stamp"

# Run in the root through chroot, in a mount namespace of its own: /dev, /proc and /sys
# mounted there vanish with it. Not a container: in a PID namespace of its own the kernel
# hides from /proc/locks a lock whose taker has ended, which the lock tests look at.
cat >"$root/dotward/.foreign-run.sh" <<'IN'
set -uo pipefail
cd /dotward
out=/dotward/build-foreign
mkdir -p "$out"
# LeakSanitizer cannot run under qemu-user (it stops the threads through ptrace).
export ASAN_OPTIONS=detect_leaks=0 LSAN_OPTIONS=detect_leaks=0
figure() { echo "$1" | tee -a "$out/summary.txt"; }
# What emulation cannot judge, whatever it shows (see the note at the end): the paced
# loop's timing, the memory a process takes (the emulator's own counts), the service tests'
# container (systemd is not booted there).
unjudged=" e2e.paced_keying_test e2e.memory_test e2e.service_first_day_test e2e.service_wait_test e2e.service_faults_test "
# tally LOG WHAT: WHAT's counts in a ctest log, passed, failed, skipped (status 77) and
# failed but not judged under emulation apart, with the names; status 1 when a test that
# counts failed or none ran.
tally() {
  local result status=0
  result=$(awk -v unjudged="$unjudged" '
    /Test +#[0-9]+: / {
      name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
      if ($0 ~ / Passed /) passed++
      else if ($0 ~ /Skipped|Not Run/) { skipped++; s = s " " name }
      else if (index(unjudged, " " name " ")) { emulated++; e = e " " name }
      else { failed++; f = f " " name }
    }
    END {
      printf "%d passed, %d failed, %d skipped, %d failed that emulation cannot judge\n",
        passed, failed, skipped, emulated
      if (f != "") print "  failed:" f
      if (s != "") print "  skipped:" s
      if (e != "") print "  cannot be judged under emulation:" e
      exit failed > 0 || passed + skipped + emulated == 0
    }' "$1") || status=1
  figure "$2: $result"
  return $status
}
# What the build and the tests need beyond the root's first packages (once; a few minutes).
bash tools/deps.sh >"$out/deps.log" 2>&1 || { echo "tools/deps.sh failed:"; tail -5 "$out/deps.log"; exit 1; }
t0=$(date +%s)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DDOTWARD_SANITIZE=ON -DDOTWARD_TESTS=ON \
  -DDOTWARD_TEST_TIME_SCALE=4 >"$out/build.log" 2>&1 && cmake --build build-test -j "$JOBS" >>"$out/build.log" 2>&1
built=$?
t1=$(date +%s)
figure "build (sanitizers, -j$JOBS): $((t1 - t0)) s, $(grep -c 'warning:' "$out/build.log") warnings, $(grep -c 'note:' "$out/build.log") notes$([ $built -eq 0 ] || echo ", FAILED")"
[ $built -eq 0 ] || { tail -30 "$out/build.log"; exit 1; }
ctest --test-dir build-test -j "$JOBS" -E '^e2e\.' --output-on-failure >"$out/ctest.log" 2>&1
tally "$out/ctest.log" "unit, scenario and fuzz-replay tests ($(($(date +%s) - t1)) s)"
tested=$?
t2=$(date +%s)
# The package test outside ctest, so that its time limit (set for a native machine) does
# not apply.
JOBS=$JOBS bash tests/e2e/package_test.sh build-test/dotward . >"$out/package.log" 2>&1
packaged=$?
t3=$(date +%s)
figure "package test (release build, package, lintian): $([ $packaged -eq 0 ] && echo passed || echo FAILED), $((t3 - t2)) s"
[ $packaged -eq 0 ] || tail -20 "$out/package.log"
[ $packaged -ne 0 ] || cp build-test/dotward.deb "$out/dotward_$(dpkg --print-architecture).deb"
# The release binary as packaged: no 32-bit-time entry point of the C library, and the
# guardian's stuck-key wait idle (a wait that returns at once burns a core).
release=0
if [ $packaged -eq 0 ]; then
  rm -rf "$out/release" && dpkg-deb -x build-test/dotward.deb "$out/release"
  imports=$(bash tools/time64_imports.sh "$out/release/usr/bin/dotward" 2>&1) || release=1
  figure "$imports"
  idle=$(bash tests/foreign/guardian_idle.sh "$out/release/usr/bin/dotward" 10 2>&1) || release=1
  figure "guardian with a stuck-key limit, key up: $idle"
fi
e2e=0
if [ -n "${E2E:-}" ]; then
  # The package test ran above with no time limit; the service tests take the package it
  # left (-FS: not made again as their fixture). Each limit is four times the native one.
  ctest --test-dir build-test -j "$JOBS" -R '^e2e\.' -E '^e2e\.package_test$' -FS debian_package \
    --output-on-failure >"$out/e2e.log" 2>&1
  tally "$out/e2e.log" "end-to-end tests ($(($(date +%s) - t3)) s)"
  e2e=$?
fi
[ $tested -eq 0 ] && [ $packaged -eq 0 ] && [ $release -eq 0 ] && [ $e2e -eq 0 ]
IN
status=0
mkdir -p "$root/dotward/build-foreign"
nice unshare --mount --fork /bin/sh -c 'root=$1 out=$2; shift 2
  mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
  mount -t sysfs sysfs "$root/sys" && mount --bind "$out" "$root/dotward/build-foreign" &&
  exec chroot "$root" "$@"' sh "$root" "$out" \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM="${TERM:-xterm}" \
  JOBS="$jobs" E2E="${E2E:-}" /bin/bash /dotward/.foreign-run.sh || status=$?
echo "$arch: $([ $status -eq 0 ] && echo passed || echo FAILED) (logs in $out)"
cat <<'NOTE'
Under qemu-user these cannot be judged, whatever they show:
  LeakSanitizer (off: detect_leaks=0); a guardian killed alone stays a zombie (qemu-user
  does not pass SA_NOCLDWAIT to the kernel); timing of port keying and of the paced loop
  (the sanitized binary runs many times slower); the memory a process takes; the service
  tests (no systemd booted in the root: make systemtest, make pitest, or on the board).
NOTE
rm -rf "$root/dotward"
exit $status
