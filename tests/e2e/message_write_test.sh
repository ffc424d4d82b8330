#!/usr/bin/env bash
# W writes only a file the operator may have: never the settings, the map or the message
# file the map names (by any name of them), never through a symbolic link. Each is the
# system's "Path/File access error" with the cause on stderr, the file and a link's target
# untouched; any other file is written.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

config='" TEST",0,800,15,5,764,1,2,0,0'
printf '%s\r\n' "$config" >DOTWARD.CFG
map='[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[message]\nfile = beacon.txt\n'
printf "$map" >DOTWARD.DEV
printf 'CQ' >beacon.txt
mkdir elsewhere
printf 'kept' >elsewhere/target.txt
ln -s elsewhere/target.txt link.txt
ln -s elsewhere linked
ln DOTWARD.CFG same.cfg
own="the keyer's own file, which W never writes"
# the name typed | the cause on stderr ("" when the file is written)
cases=(
  "DOTWARD.CFG|DOTWARD.CFG: $own"
  "./DOTWARD.DEV|./DOTWARD.DEV: $own (as DOTWARD.DEV)"
  "beacon.txt|beacon.txt: $own"
  "same.cfg|same.cfg: $own (as DOTWARD.CFG)"
  "link.txt|link.txt: a symbolic link, which is not followed: name the file itself (elsewhere/target.txt)"
  "linked/new.txt|linked/new.txt: the folder linked is a symbolic link, which is not followed: name the folder itself (elsewhere)"
  "mine.txt|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name cause <<<"$c"
  printf 'w' >keys.txt
  printf 'y\r%s\rqy\r' "$name" >>keys.txt  # Q ends the run where W writes
  status=0
  timeout 20 "$BIN" <keys.txt >out.txt 2>err.txt || status=$?
  if [ -z "$cause" ]; then
    [ "$status" = 0 ] || fail "$name: status $status: $(cat err.txt)"
    [ "$(cat "$name")" = $'" CQ"\r' ] || fail "$name: not written: $(cat -v "$name")"
    continue
  fi
  [ "$status" = 2 ] || fail "$name: status $status: $(cat err.txt)"
  grep -Eq '^Path/File access error in module SETTINGS' out.txt || fail "$name: no report: $(tail -3 out.txt)"
  [ "$(tail -n 1 err.txt)" = "dotward: $cause" ] || fail "$name: stderr ends '$(tail -n 1 err.txt)'"
done
printf '%s\r\n' "$config" | cmp -s - DOTWARD.CFG || fail "DOTWARD.CFG changed"
printf "$map" | cmp -s - DOTWARD.DEV || fail "DOTWARD.DEV changed"
[ "$(cat beacon.txt)" = CQ ] && [ "$(cat elsewhere/target.txt)" = kept ] || fail "a file W refused changed"
[ -e elsewhere/new.txt ] && fail "W wrote through the linked folder"
[ -L link.txt ] || fail "the link was replaced"
echo "PASS: W refused ${#cases[@]} - 1 names and wrote the one it may"
