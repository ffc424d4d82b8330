#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
#   tools/deps.sh          the build and the tests (a PulseAudio server and ALSA's pulse
#                          plugin for hearing the speaker live; gnuplot for the example)
#   tools/deps.sh bench    also what the benchmark needs: for the sound card run a
#                          PulseAudio server of its own with a null sink, ALSA's pulse
#                          plugin and parec; Debian's cwdaemon to key beside DOTWARD;
#                          multimon-ng and morse2ascii (and sox, which multimon-ng reads
#                          WAV files through) to decode beside the hearing
#   tools/deps.sh foreign  also qemu-user and its binfmt handlers, to build and test for
#                          arm64 and armhf in a root of that architecture (make foreign)
#   tools/deps.sh pi       also Debian's arm64 cross toolchain and the arm64 libraries
#                          (multiarch), to build the arm64 package for the virtual Pi
#                          (make pitest)
set -eu
packages=(build-essential cmake pkg-config googletest libgtest-dev libasound2-dev
          libsndfile1-dev libgpiod-dev libsystemd-dev libkissfft-dev debhelper tmux python3 procps
          lintian debootstrap systemd-container
          pulseaudio pulseaudio-utils libasound2-plugins gnuplot-nox)
if [ "${1:-}" = bench ]; then
  packages+=(pulseaudio pulseaudio-utils libasound2-plugins cwdaemon multimon-ng morse2ascii sox)
elif [ "${1:-}" = foreign ]; then
  packages+=(qemu-user-static binfmt-support)
elif [ "${1:-}" = pi ]; then
  packages+=(g++-aarch64-linux-gnu pkgconf:arm64 libasound2-dev:arm64 libsndfile1-dev:arm64
             libgpiod-dev:arm64 libsystemd-dev:arm64 libkissfft-dev:arm64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# The arm64 libraries come from the same archive, beside this machine's (multiarch).
if [ "${1:-}" = pi ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
