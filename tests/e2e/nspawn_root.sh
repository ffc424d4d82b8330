#!/usr/bin/env bash
# Prints the path of a Debian 12 root that systemd-nspawn can boot, for the system test:
# debootstrapped once (about two minutes) into ${XDG_CACHE_HOME:-$HOME/.cache}/dotward-nspawn
# and reused; the packages the beacon's package depends on are in it, so that the .deb
# installs offline. Each run boots a copy (an overlay where the kernel has one), never this.
#   nspawn_root.sh          the root's path on stdout, made when missing
# Exit 77 with the reason on stderr where no root can be made here.
set -euo pipefail
# Never a silent end: a command that fails unexpectedly says where.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
. "$(dirname "$0")/debian_mirror.sh"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dotward-nspawn
root=$cache/bookworm-v2
# Bumped whenever the package list changes, so that an old root is made again.
stamp="v2 systemd systemd-sysv dbus tmux procps libasound2 libsndfile1 libgpiod2 libsystemd0 libkissfft-float131"
if [ -f "$root/.dotward-root" ] && [ "$(cat "$root/.dotward-root")" = "$stamp" ]; then
  echo "$root"
  exit 0
fi
command -v debootstrap >/dev/null || { echo "debootstrap is not installed" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "debootstrap needs root" >&2; exit 77; }
mirror=$(debian_mirror)
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
[ -f "$root/.dotward-root" ] && [ "$(cat "$root/.dotward-root")" = "$stamp" ] && { echo "$root"; exit 0; }
rm -rf "$root.new"
packages=$(echo "$stamp" | cut -d' ' -f2- | tr ' ' ,)
if ! debootstrap --variant=minbase --include="$packages" bookworm "$root.new" "$mirror" \
  >"$cache/debootstrap.log" 2>&1; then
  echo "debootstrap failed: $(tail -3 "$cache/debootstrap.log")" >&2
  rm -rf "$root.new"
  exit 77
fi
# A root without a machine id of its own gets one at each boot; no password for root.
: >"$root.new/etc/machine-id"
echo "$stamp" >"$root.new/.dotward-root"
rm -rf "$root"
mv "$root.new" "$root"
echo "$root"
