#!/usr/bin/env bash
# Prints the path of a Debian 12 root of another architecture (arm64, armhf) with the
# project's build dependencies, for building and testing under qemu-user: debootstrapped once
# into ${XDG_CACHE_HOME:-$HOME/.cache}/dotward-foreign/bookworm-ARCH and reused (the first
# time takes some ten minutes, most of it dpkg running under emulation).
#   foreign_root.sh ARCH    the root's path on stdout, made when missing
# Exit 77 with the reason on stderr where no such root can be made or run here.
set -euo pipefail
# Never a silent end: a command that fails unexpectedly says where.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/debian_mirror.sh"
arch=${1:?usage: foreign_root.sh arm64|armhf}
case $arch in
  arm64) qemu=aarch64 ;;
  armhf) qemu=arm ;;
  *) echo "foreign_root.sh: no qemu-user set-up known for '$arch' (arm64, armhf)" >&2; exit 2 ;;
esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dotward-foreign
root=$cache/bookworm-$arch
# Bumped whenever the package list changes, so that an old root is made again.
stamp="v2 build-essential cmake pkg-config googletest libgtest-dev libasound2-dev libsndfile1-dev libgpiod-dev libsystemd-dev libkissfft-dev debhelper lintian tmux python3 procps"

# The kernel runs another architecture's programs only through a binfmt_misc handler, and
# inside the root only if the handler was registered with its interpreter open (flag F).
handler=/proc/sys/fs/binfmt_misc/qemu-$qemu
# Where qemu-user-static is installed but its handler is not registered (binfmt_misc not
# mounted when it was installed, as in a container started without systemd), register it.
if [ ! -e "$handler" ] && [ "$(id -u)" -eq 0 ] && command -v update-binfmts >/dev/null &&
  [ -e "/usr/share/binfmts/qemu-$qemu" ]; then
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  update-binfmts --enable "qemu-$qemu" >/dev/null 2>&1 || true
  [ ! -e "$handler" ] || echo "registered the binfmt_misc handler qemu-$qemu" >&2
fi
if [ ! -e "$handler" ]; then
  echo "no binfmt_misc handler for $arch ($handler): install qemu-user-static and" \
    "binfmt-support (apt-get install -y qemu-user-static binfmt-support); in a container" \
    "the host must register it" >&2
  exit 77
fi
if ! grep -qx enabled "$handler"; then
  echo "the binfmt_misc handler for $arch is disabled: update-binfmts --enable qemu-$qemu" >&2
  exit 77
fi
if ! grep -q '^flags:.*F' "$handler"; then
  echo "the binfmt_misc handler for $arch lacks the F flag, so it cannot run programs in" \
    "a root: install qemu-user-static (its handlers have it)" >&2
  exit 77
fi
if [ -f "$root/.dotward-root" ] && [ "$(cat "$root/.dotward-root")" = "$stamp" ]; then
  echo "$root"
  exit 0
fi
command -v debootstrap >/dev/null || { echo "debootstrap is not installed" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "debootstrap needs root" >&2; exit 77; }
mkdir -p "$cache"
exec 9>"$cache/.lock-$arch"
flock 9
[ -f "$root/.dotward-root" ] && [ "$(cat "$root/.dotward-root")" = "$stamp" ] && { echo "$root"; exit 0; }
rm -rf "$root.new"
packages=$(echo "$stamp" | cut -d' ' -f2-)
log=$cache/debootstrap-$arch.log
mirror=$(debian_mirror)
# The first stage unpacks a bare system on this machine, the second runs the root's own
# dpkg under emulation; then the root's apt installs the packages with their dependencies
# (debootstrap's --include does not resolve virtual packages such as perl's ABI).
if ! { debootstrap --arch="$arch" --foreign --variant=minbase bookworm "$root.new" "$mirror" &&
       chroot "$root.new" /debootstrap/debootstrap --second-stage &&
       echo "deb $mirror bookworm main" >"$root.new/etc/apt/sources.list" &&
       chroot "$root.new" apt-get update &&
       chroot "$root.new" env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y --no-install-recommends $packages &&
       chroot "$root.new" apt-get clean; } >"$log" 2>&1; then
  cp "$root.new/debootstrap/debootstrap.log" "$cache/second-stage-$arch.log" 2>/dev/null || true
  echo "the $arch root was not made (logs in $cache): $(tail -3 "$log")" >&2
  rm -rf "$root.new"
  exit 77
fi
: >"$root.new/etc/machine-id"
echo "$stamp" >"$root.new/.dotward-root"
rm -rf "$root"
mv "$root.new" "$root"
echo "$root"
