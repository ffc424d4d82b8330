#!/usr/bin/env bash
# The mirror the Debian roots are made from, as apt's sources give it: deb822 sources, a
# classic sources.list as Raspberry Pi OS has, or neither (deb.debian.org).
source "$(dirname "$0")/lib.sh"
source "$SRC/tests/e2e/debian_mirror.sh"

# name | sources.list.d/debian.sources | sources.list | mirror expected
cases=(
  "deb822|Types: deb\nURIs: http://ftp.fr.debian.org/debian\nSuites: bookworm\n||http://ftp.fr.debian.org/debian"
  "Raspberry Pi OS 64-bit||deb http://deb.debian.org/debian/ bookworm main\ndeb http://security.debian.org/debian-security bookworm-security main\n|http://deb.debian.org/debian"
  "classic with options||# deb http://old.example/debian bookworm main\ndeb [arch=arm64 signed-by=/k.gpg] http://ftp.de.debian.org/debian bookworm main\n|http://ftp.de.debian.org/debian"
  "Raspberry Pi OS 32-bit, Raspbian only||deb http://raspbian.raspberrypi.com/raspbian/ bookworm main\n|http://deb.debian.org/debian"
  "no sources at all|||http://deb.debian.org/debian"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name sources list want <<<"$c"
  apt=$WORK/${name// /-}
  mkdir -p "$apt/sources.list.d"
  [ -z "$sources" ] || printf "$sources" >"$apt/sources.list.d/debian.sources"
  [ -z "$list" ] || printf "$list" >"$apt/sources.list"
  got=$(debian_mirror "$apt") || fail "$name: debian_mirror failed"
  [ "$got" = "$want" ] || fail "$name: $got, expected $want"
  echo "ok: $name"
done
