# The systemd unit of examples/ passes systemd-analyze verify without a word, with its
# ExecStart pointed at the binary under test and its manual page found in the sources.
set -euo pipefail
BIN=$(readlink -f "$1")
SRC=$(readlink -f "$2")

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (apt-get install systemd to check the unit)"
  exit 0
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-unit-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Documentation=man:dotward(1) is checked with man(1): the page from the sources.
mkdir -p "$WORK/man/man1"
cp "$SRC/man/dotward.1" "$WORK/man/man1/"
sed "s|^ExecStart=.*|ExecStart=$BIN|" "$SRC/examples/dotward.service" >"$WORK/dotward.service"
if ! command -v man >/dev/null; then
  echo "note: man is not installed; Documentation= is left unchecked"
  sed -i '/^Documentation=man:/d' "$WORK/dotward.service"
fi
grep -q "^ExecStart=$BIN\$" "$WORK/dotward.service" || { echo "FAIL: the unit has no ExecStart"; exit 1; }

status=0
MANPATH=$WORK/man timeout 20 systemd-analyze verify "$WORK/dotward.service" >"$WORK/out" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ] || [ -s "$WORK/out" ]; then
  echo "FAIL: systemd-analyze verify (status $status):"
  cat "$WORK/out"
  exit 1
fi
echo "PASS"
