# The Debian package as `make package` makes it (debian/rules: debhelper over the project's
# install rules), from a copy of the sources of its own: what it installs where (units,
# system user, working folder, console, compressed manual pages, copyright, changelog,
# sample configuration), that installing it enables and starts nothing while an upgrade
# restarts a running beacon and a purge removes the enable links, that the units name the
# files the package holds, that it depends on tmux, that the binary is hardened and that no
# program imports a 32-bit-time entry point of the C library (tools/time64_imports.sh).
# Then lintian, when it is installed, finds no error and no warning.
set -euo pipefail
SRC=$(readlink -f "$2")
# The package is left beside the binary under test for service_first_day_test.sh.
LEFT=$(dirname "$(readlink -f "$1")")/dotward.deb
rm -f "$LEFT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v dh >/dev/null || { echo "SKIP: debhelper is not installed (tools/deps.sh)"; exit 77; }
mkdir "$WORK/src"
tar -C "$SRC" --exclude='./build' --exclude='./build-*' --exclude='./.git' \
  --exclude='./debian/dotward' --exclude='./debian/.debhelper' -cf - . | tar -C "$WORK/src" -xf -
rm -f "$WORK/src/debian/debhelper-build-stamp"
(cd "$WORK/src" && make package JOBS="${JOBS:-$(nproc)}") >"$WORK/build.out" 2>&1 ||
  fail "the package was not made: $(tail -20 "$WORK/build.out")"
debs=("$WORK"/src/build/dotward_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
DEB=${debs[0]}
cp "$DEB" "$LEFT"
ROOT=$WORK/root
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -e "$DEB" "$WORK/control"

# Where everything goes.
for path in usr/bin/dotward usr/bin/dotward-console usr/lib/dotward/dotward-session; do
  [ -x "$ROOT/$path" ] || fail "no program $path"
done
for path in lib/systemd/system/dotward.service lib/systemd/system/dotward-headless.service \
  usr/lib/sysusers.d/dotward.conf usr/share/dotward/DOTWARD.CFG \
  usr/share/doc/dotward/copyright usr/share/doc/dotward/changelog.gz \
  usr/share/doc/dotward/raw-ports.conf usr/share/doc/dotward/device.conf; do
  [ -f "$ROOT/$path" ] || fail "no file $path"
done
# The serial ports' speed 0 at boot and plug-in: the helper, its rule and unit name it.
[ -x "$ROOT/usr/lib/dotward/dotward-quiet-ports" ] || fail "no program dotward-quiet-ports"
grep -q 'RUN+="/usr/lib/dotward/dotward-quiet-ports $devnode"' \
  "$ROOT/usr/lib/udev/rules.d/60-dotward-quiet-ports.rules" 2>/dev/null ||
  fail "no udev rule running dotward-quiet-ports"
grep -qx 'ExecStart=/usr/lib/dotward/dotward-quiet-ports' \
  "$ROOT/lib/systemd/system/dotward-quiet-ports.service" 2>/dev/null ||
  fail "dotward-quiet-ports.service starts something else"
cmp -s "$ROOT/usr/share/dotward/DOTWARD.CFG" "$SRC/examples/DOTWARD.CFG" ||
  fail "the sample configuration differs from examples/DOTWARD.CFG"
grep -Eq '^u dotward ' "$ROOT/usr/lib/sysusers.d/dotward.conf" || fail "sysusers.d makes no user dotward"
grep -Eqx 'd /var/lib/dotward 0750 dotward dotward -' "$ROOT/usr/lib/tmpfiles.d/dotward.conf" ||
  fail "tmpfiles.d makes no working folder /var/lib/dotward for dotward, 0750"

# Manual pages: gzip -9n, holding the page of the sources.
for page in dotward.1 dotward-console.1; do
  gz=$ROOT/usr/share/man/man1/$page.gz
  [ -f "$gz" ] || fail "no compressed manual page $page.gz"
  [ ! -e "$ROOT/usr/share/man/man1/$page" ] || fail "$page is also there uncompressed"
  gzip -dc "$gz" | cmp -s - "$SRC/man/$page" || fail "$page.gz is not man/$page"
  # No name or time stamp in the header (-n): a rebuild gives the same bytes.
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] || fail "$page.gz keeps a name or time"
done

# Copyright in the machine-readable form; a changelog whose entry is this version.
head -1 "$ROOT/usr/share/doc/dotward/copyright" |
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
version=$(dpkg-deb -f "$DEB" Version)
gzip -dc "$ROOT/usr/share/doc/dotward/changelog.gz" | head -1 | grep -q "^dotward ($version) " ||
  fail "the changelog's first entry is not $version"

# The control file: a real maintainer address, descriptions within lintian's limits.
maintainer=$(dpkg-deb -f "$DEB" Maintainer)
[ "$maintainer" = "DOTWARD developers <dotward@dotward.org>" ] || fail "maintainer: $maintainer"
grep -qF "$maintainer" "$SRC/README.md" || fail "the README does not name the maintainer's address"
# dotward.service runs the keyer under tmux: the package cannot do without it.
dpkg-deb -f "$DEB" Depends | tr ',' '\n' | grep -Eqx ' *tmux( \(.*\))? *' ||
  fail "tmux is not a dependency: $(dpkg-deb -f "$DEB" Depends)"
summary=$(dpkg-deb -f "$DEB" Description | head -1)
[ ${#summary} -le 80 ] || fail "the short description is ${#summary} characters long"
long=$(dpkg-deb -f "$DEB" Description | tail -n +2 | awk 'length > 79')
[ -z "$long" ] || fail "extended description lines too long: $long"

# The units run the files the package holds, and nothing is enabled or started on install.
grep -qx 'ExecStart=/usr/lib/dotward/dotward-session /usr/bin/dotward --service' \
  "$ROOT/lib/systemd/system/dotward.service" || fail "dotward.service starts something else"
grep -qx 'ExecStart=/usr/bin/dotward --service' "$ROOT/lib/systemd/system/dotward-headless.service" ||
  fail "dotward-headless.service starts something else"
grep -q "cp /usr/share/dotward/DOTWARD.CFG" "$ROOT/lib/systemd/system/dotward.service" ||
  fail "the first start does not take the sample configuration from /usr/share/dotward"
[ ! -e "$ROOT/etc/systemd" ] || fail "the package enables a unit"
grep -q 'systemd-sysusers .*dotward.conf' "$WORK/control/postinst" || fail "postinst makes no user"
grep -q 'systemd-tmpfiles .*--create dotward.conf' "$WORK/control/postinst" ||
  fail "postinst makes no working folder"
# The user before the folder that it owns.
[ "$(grep -n 'systemd-sysusers .*dotward.conf' "$WORK/control/postinst" | cut -d: -f1)" -lt \
  "$(grep -n 'systemd-tmpfiles .*--create' "$WORK/control/postinst" | cut -d: -f1)" ] ||
  fail "postinst makes the working folder before its user"
restart=$(grep "deb-systemd-invoke try-restart" "$WORK/control/postinst" || true)
[[ $restart == *"'dotward-headless.service'"* && $restart == *"'dotward.service'"* ]] ||
  fail "an upgrade does not restart a running beacon"
purge=$(grep "deb-systemd-helper purge" "$WORK/control/postrm" || true)
[[ $purge == *"'dotward-headless.service'"* && $purge == *"'dotward.service'"* ]] ||
  fail "a purge leaves the enable links"
# (An upgrade enables again only what was enabled: deb-systemd-helper was-enabled.)
if grep -Eq 'systemctl.*(enable|start)|deb-systemd-invoke +(start|restart)' "$WORK/control/postinst" ||
  grep -B3 'deb-systemd-helper enable' "$WORK/control/postinst" | grep -q 'if deb-systemd-helper debian-installed' &&
  ! grep -B1 'deb-systemd-helper enable' "$WORK/control/postinst" | grep -q 'was-enabled'; then
  fail "postinst enables or starts a unit"
fi

# Hardened: bound at start with a read-only relocation table, position-independent,
# checked string functions and a stack protector.
dynamic=$(readelf -d "$ROOT/usr/bin/dotward")
grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "not linked with -z now"
readelf -lW "$ROOT/usr/bin/dotward" | grep -q GNU_RELRO || fail "not linked with -z relro"
[ "$(readelf -h "$ROOT/usr/bin/dotward" | awk '/Type:/ { print $2 }')" = DYN ] || fail "not a PIE"
symbols=$(readelf --dyn-syms -W "$ROOT/usr/bin/dotward")
grep -q '__[a-z_]*_chk' <<<"$symbols" || fail "no fortified function calls"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
# No 32-bit-time entry point of the C library in any program: on a 32-bit machine (armhf)
# a checked function can bypass _TIME_BITS=64 and read a timeout as two halves.
for program in "$ROOT"/usr/bin/* "$ROOT"/usr/lib/dotward/*; do
  readelf -h "$program" >/dev/null 2>&1 || continue
  imports=$(bash "$SRC/tools/time64_imports.sh" "$program" 2>&1) || fail "$imports"
done

if ! command -v lintian >/dev/null; then
  echo "SKIP: the package's contents pass; lintian is not installed (apt-get install lintian)"
  exit 77
fi
lintian --allow-root --fail-on error,warning "$DEB" >"$WORK/lintian.out" 2>&1 ||
  fail "lintian: $(cat "$WORK/lintian.out")"
echo "PASS"
