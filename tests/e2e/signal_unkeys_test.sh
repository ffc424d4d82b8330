#!/usr/bin/env bash
# SIGTERM in the middle of port keying: the key log's last line is the key-up byte; with
# an end byte and a PTT line, the end byte and then the PTT line dropped.
# Arguments: the dotward binary, the source folder.
# keys the port
set -u
binary=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# signal_case MAP EXPECTED: SIGTERM during the long dash; EXPECTED is the log's end.
signal_case() {
  rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
  # Port keying at 2FC (764), key down 1, key up 2, long dash on: 5 seconds of key-down.
  printf '" TEST",0,800,13,5,764,1,2,1,5\r\n' > DOTWARD.CFG
  printf "$1" > DOTWARD.DEV
  mkfifo input
  sleep 60 > input &
  holder=$!
  "$binary" < input > screen.txt 2> errors.txt &
  keyer=$!
  # Wait for the long dash: the key-down byte written again and again.
  for _ in $(seq 200); do
    [ -f keys.log ] && [ "$(grep -c ' 02FC 1$' keys.log)" -gt 20 ] && break
    sleep 0.1
  done
  kill "$holder" 2>/dev/null
  if ! [ -f keys.log ] || [ "$(grep -c ' 02FC 1$' keys.log)" -le 20 ]; then
    kill -KILL "$keyer" 2>/dev/null
    echo "FAIL: the long dash never keyed"; cat errors.txt; exit 1
  fi
  kill -TERM "$keyer"
  wait "$keyer"
  status=$?
  last=$(tail -n "$(printf '%s\n' "$2" | wc -l)" keys.log | cut -d' ' -f2- | paste -sd'|')
  [ "$last" = "$(printf '%s\n' "$2" | paste -sd'|')" ] ||
    { echo "FAIL: the key log ends '$last'"; exit 1; }
  [ "$status" -eq 143 ] || { echo "FAIL: exit status $status, not the signal's 143"; exit 1; }
  echo "ok: $last"
}

signal_case '[ports]\n2FC = log:keys.log\n' '02FC 2'
signal_case '[ports]\n2FC = log:keys.log end=0\n[ptt]\nline = log:keys.log\nlead = 10\n' \
  "$(printf '02FC 0\nPTT 0')"
