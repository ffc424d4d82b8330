#!/usr/bin/env bash
# A disk that takes nothing for two seconds (an ext4 frozen with fsfreeze: every write to
# it waits): under the keying log while the port keys into a key log elsewhere, and under
# the key log itself. The keying goes on through the stall with its elements unchanged, and
# once the disk thaws its files get every line, each stamped when its key changed. Needs root and a
# loop device (exit 77 without).
# Arguments: the dotward binary, the source folder.
set -u
binary=$(readlink -f "$1")
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "fsfreeze needs root"
for tool in losetup mkfs.ext4 fsfreeze; do
  command -v $tool >/dev/null || skip "no $tool"
done
work=$(mktemp -d)
disk=$work/disk
keyer=
cleanup() {
  # Never leave a frozen file system behind: its writers would hang for good.
  fsfreeze -u "$disk" 2>/dev/null
  [ -n "$keyer" ] && kill -KILL "$keyer" 2>/dev/null && wait "$keyer" 2>/dev/null
  umount "$disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 32M "$work/disk.img" && mkfs.ext4 -q -F "$work/disk.img" && mkdir "$disk" ||
  skip "no ext4 image could be made"
mount -o loop "$work/disk.img" "$disk" 2>/dev/null || skip "no loop device to mount an image on"

# stalled NAME MAP KEYS SIDE: " PARIS" at 20 WPM on port 2FC, with the device map MAP, until
# it has keyed a while, then 2 s with the disk frozen, 1.5 s after; KEYS is the key log the port keys,
# SIDE ("" for none) a keying log that must hold the same lines.
stalled() {
  local name=$1 map=$2 keys=$3 side=$4
  rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
  printf '" PARIS",0,800,20,20,764,1,0,0,0\r\n' >DOTWARD.CFG
  printf "[speaker]\noutput = silent\n$map" >DOTWARD.DEV
  "$binary" </dev/null >screen.txt 2>errors.txt &
  keyer=$!
  for _ in $(seq 100); do
    [ -f "$keys" ] && [ "$(wc -l <"$keys")" -gt 10 ] && break
    sleep 0.1
  done
  [ -f "$keys" ] && [ "$(wc -l <"$keys")" -gt 10 ] ||
    { echo "FAIL: $name: never keyed"; cat errors.txt; exit 1; }
  fsfreeze -f "$disk"
  sleep 1
  local during
  during=$(cat keys.log 2>/dev/null | wc -l)
  sleep 1
  local after
  after=$(cat keys.log 2>/dev/null | wc -l)
  fsfreeze -u "$disk"
  sleep 1.5
  kill -TERM "$keyer"
  wait "$keyer"
  local status=$?
  keyer=
  [ "$status" -eq 143 ] ||
    { echo "FAIL: $name: exit status $status, not the signal's 143"; cat errors.txt; exit 1; }
  # A key log on this folder's disk went on keying while the other took nothing.
  [ "$keys" != keys.log ] || [ "$after" -gt "$during" ] ||
    { echo "FAIL: $name: the key stood still while the disk was frozen"; exit 1; }
  # Every element and gap as the timing gives them: at 20 WPM nothing between two key
  # changes is longer than a word's gap (540 ms), stall or none.
  local longest
  longest=$(awk 'NR > 1 { d = $1 - t; if (d > m) m = d } { t = $1 } END { printf "%.3f", m }' "$keys")
  awk -v m="$longest" 'BEGIN { exit !(m < 0.6) }' ||
    { echo "FAIL: $name: a key change came $longest s after the one before"; exit 1; }
  [ "$(tail -1 "$keys" | cut -d' ' -f2-)" = "02FC 0" ] ||
    { echo "FAIL: $name: the key log ends '$(tail -1 "$keys")', not the release"; exit 1; }
  if [ -n "$side" ]; then
    # The keying log got every line once the disk thawed, each stamped as the keyer wrote
    # the key (the two logs' stamps of one write are microseconds apart, a preemption apart
    # on a loaded machine; a stamp taken when the writer wrote would be up to the stall late).
    [ "$(wc -l <"$keys")" = "$(wc -l <"$side")" ] ||
      { echo "FAIL: $name: $(wc -l <"$side") keying log lines for $(wc -l <"$keys") key changes"; exit 1; }
    paste -d' ' "$keys" "$side" | awk '$3 != $6 || $1 - $4 > 0.05 || $4 - $1 > 0.05 { bad++ }
      END { exit bad > 0 }' ||
      { echo "FAIL: $name: the keying log's lines are not the key log's:"
        paste -d' ' "$keys" "$side" | awk '$3 != $6 || $1 - $4 > 0.05 || $4 - $1 > 0.05 { print NR ": " $0 }' | head
        exit 1; }
  fi
  echo "ok: $name: keyed through a 2 s stall (longest gap $longest s, $(wc -l <"$keys") lines)"
}

stalled "the keying log on the stalled disk" "[ports]\n2FC = log:keys.log\n[log]\nkeying = $disk/keying.log\n" \
  keys.log "$disk/keying.log"
stalled "the key log on the stalled disk" "[ports]\n2FC = log:$disk/keys.log\n" "$disk/keys.log" ""
