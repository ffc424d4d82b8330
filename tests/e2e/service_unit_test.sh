# The systemd units as `cmake --install` writes them (here under a prefix in a temporary
# folder, so that their commands point at this build): systemd-analyze verify passes the
# beacon's two and the serial ports' one without a word, and all three are confined to an
# exposure of 2.5 or below ("OK"); no process of the beacon's is SIGKILLed before its
# guardian could release (KillMode=control-group), and only the keyer asks for real-time
# priority. The example
# drop-ins, added to a unit, still verify.
set -euo pipefail
BIN=$(readlink -f "$1")
SRC=$(readlink -f "$2")
BUILD=$(dirname "$BIN")

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (apt-get install systemd to check the units)"
  exit 77
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-unit-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$WORK/usr" >"$WORK/install.out" 2>&1 ||
  fail "cmake --install: $(cat "$WORK/install.out")"
UNITS=$WORK/usr/lib/systemd/system
grep -qx "ExecStart=$WORK/usr/lib/dotward/dotward-session $WORK/usr/bin/dotward --service" "$UNITS/dotward.service" ||
  fail "dotward.service does not start the installed session script: $(grep ^ExecStart "$UNITS/dotward.service")"
grep -qx "ExecStart=$WORK/usr/bin/dotward --service" "$UNITS/dotward-headless.service" ||
  fail "dotward-headless.service does not start the installed keyer"

# Documentation=man: is checked with man(1), on the pages just installed.
if ! command -v man >/dev/null; then
  echo "note: man is not installed; Documentation= is left unchecked"
  sed -i '/^Documentation=man:/d' "$UNITS"/*.service
fi
verify() {
  local status=0
  MANPATH=$WORK/usr/share/man timeout 60 systemd-analyze verify "$@" >"$WORK/verify.out" 2>&1 ||
    status=$?
  if [ "$status" -ne 0 ] || [ -s "$WORK/verify.out" ]; then
    fail "systemd-analyze verify $* (status $status): $(cat "$WORK/verify.out")"
  fi
}
verify "$UNITS/dotward.service" "$UNITS/dotward-headless.service" "$UNITS/dotward-quiet-ports.service"

for unit in dotward dotward-headless dotward-quiet-ports; do
  timeout 60 systemd-analyze security --offline=true "$UNITS/$unit.service" >"$WORK/security.out" 2>&1 ||
    fail "systemd-analyze security $unit.service: $(cat "$WORK/security.out")"
  score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$WORK/security.out")
  [ -n "$score" ] || fail "no exposure level for $unit.service: $(cat "$WORK/security.out")"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' ||
    fail "$unit.service is exposed at $score: $(grep '✗' "$WORK/security.out")"
  echo "$unit.service: exposure $score"
done

for unit in dotward dotward-headless; do
  grep -qx 'KillMode=control-group' "$UNITS/$unit.service" || fail "$unit.service: KillMode is not control-group"
  grep -q '^CPUScheduling' "$UNITS/$unit.service" && fail "$unit.service sets a scheduling policy for every process"
done
grep -qx 'User=dotward' "$UNITS/dotward-quiet-ports.service" || fail "dotward-quiet-ports.service runs as root"

# A drop-in is read from the unit's .d folder beside it.
doc=$WORK/usr/share/doc/dotward
for dropin in raw-ports device; do
  mkdir -p "$WORK/$dropin"
  cp "$UNITS/dotward.service" "$WORK/$dropin/"
  mkdir "$WORK/$dropin/dotward.service.d"
  grep -v '^DeviceAllow=/dev/' "$doc/$dropin.conf" >"$WORK/$dropin/dotward.service.d/$dropin.conf"
  verify "$WORK/$dropin/dotward.service"
done
echo "PASS"
