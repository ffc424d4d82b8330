#!/usr/bin/env bash
# Files the keyer writes while keying: a FIFO in any of their places, or a folder of the
# path that is a symbolic link, is refused at start and by --check, with or without a
# reader, and nothing waits on it or is written through the link; on a disk that fills
# (a 64 KiB tmpfs, root only) the key log's last line is whole, the WAV output says "No
# space left on device", and a recording beside it, or the keying log, stops with a notice
# while the beacon keys on.
# keys the port
source "$(dirname "$0")/lib.sh"
cd "$WORK"
printf '" TEST",0,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG
mkfifo keys.fifo
mkdir elsewhere
ln -s elsewhere via
why="a FIFO, not a regular file: writing to it can block the keyer"
# device map | the reason given
cases=(
  "[speaker]\noutput = silent\n[ports]\n2FC = log:keys.fifo\n|port 2FCH: log keys.fifo: $why"
  "[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[ptt]\nline = log:keys.fifo\n|PTT line: log keys.fifo: $why"
  "[speaker]\noutput = silent\n[ports]\n2FC = log:via/k.log\n|port 2FCH: log via/k.log: the folder via is a symbolic link, which is not followed: name the folder itself (elsewhere)"
  "[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[log]\nkeying = keys.fifo\n|keying log keys.fifo: $why"
  "[speaker]\noutput = wav:keys.fifo\n[ports]\n2FC = log:k.log\n|speaker: wav keys.fifo: $why"
  "[speaker]\noutput = silent\nrecord = keys.fifo\n[ports]\n2FC = log:k.log\n|speaker: recording keys.fifo: $why"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r map reason <<<"$entry"
  printf "$map" >DOTWARD.DEV
  for reader in none present; do
    what="$reason, reader $reader"
    reader_pid=
    if [ "$reader" = present ]; then
      cat keys.fifo >read.txt &
      reader_pid=$!
    fi
    status=0
    timeout 10 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "$what: status $status (124: it hung): $(cat err.txt)"
    [ "$(cat err.txt)" = "dotward: $reason" ] || fail "$what: stderr: $(cat err.txt)"
    [ -s out.txt ] && fail "$what: it drew: $(head -3 out.txt)"
    status=0
    timeout 10 "$BIN" --check >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "$what: --check status $status (124: it hung)"
    [ "$(cat err.txt)" = "dotward: $reason" ] || fail "$what: --check stderr: $(cat err.txt)"
    if [ -n "$reader_pid" ]; then
      # The reader still waits for a writer: one that opens and closes (read-write, which
      # never waits) ends it with nothing read.
      exec 4<>keys.fifo
      exec 4>&-
      wait "$reader_pid"
      [ -s read.txt ] && fail "$what: the FIFO was written: $(head -c 80 read.txt)"
    fi
    [ -e k.log ] || [ -e elsewhere/k.log ] && fail "$what: a key log was made"
  done
done

mkdir disk
if ! mount -t tmpfs -o size=64k dotward-e2e "$WORK/disk" 2>/dev/null; then
  echo "SKIP (the full-disk half): no 64 KiB tmpfs can be mounted here"
  echo "ok"
  exit 0
fi
trap 'umount -l "$WORK/disk" 2>/dev/null || true; cleanup' EXIT
fill() { head -c "$1" /dev/zero >disk/filler 2>/dev/null || true; }

# The key log fills the disk: the keying's run-time error, and a whole last line.
fill $((60 * 1024))
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:disk/keys.log\n' >DOTWARD.DEV
status=0
timeout 60 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
[ "$status" -eq 2 ] || fail "key log on a full disk: status $status: $(tail -3 out.txt)"
grep -q '^Device unavailable in module KEYING' out.txt || fail "no report: $(tail -3 out.txt)"
grep -q 'port 2FCH: log disk/keys.log: No space left on device' out.txt err.txt ||
  fail "the full disk is not named: $(tail -3 out.txt; cat err.txt)"
[ -s disk/keys.log ] || fail "nothing was logged before the disk filled"
[ "$(tail -c 1 disk/keys.log | od -An -c | tr -d ' ')" = '\n' ] || fail "a torn line: $(tail -c 30 disk/keys.log)"
rm -f disk/keys.log disk/filler

# The WAV output fills it: "No space left on device", not an I/O error.
fill $((40 * 1024))
printf '" TEST",1,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG
printf '[speaker]\noutput = wav:disk/beacon.wav\n' >DOTWARD.DEV
status=0
timeout 60 "$BIN" </dev/null >out.txt 2>err.txt || status=$?
[ "$status" -eq 2 ] || fail "WAV on a full disk: status $status: $(tail -3 out.txt)"
grep -q 'wav disk/beacon.wav: No space left on device' out.txt err.txt ||
  fail "the full disk is not named: $(tail -3 out.txt; cat err.txt)"
rm -f disk/beacon.wav disk/filler

# A recording beside the WAV output fills it: said once, and the beacon keys on.
fill $((40 * 1024))
printf '[speaker]\noutput = wav:beacon.wav\nrecord = disk/rec.wav\n' >DOTWARD.DEV
"$BIN" </dev/null >out.txt 2>err.txt &
pid=$!
stopped() { grep -q 'recording to disk/rec.wav stopped: No space left on device' err.txt; }
wait_until 30 "the recording's notice" stopped
before=$(stat -c %s beacon.wav)
keyed_on() { kill -0 "$pid" 2>/dev/null && [ "$(stat -c %s beacon.wav)" -ge $((before + 64000)) ]; }
wait_until 15 "keying on after the recording stopped" keyed_on
kill -TERM "$pid"
wait "$pid" || true
[ "$(grep -c 'recording to' err.txt)" -eq 1 ] || fail "not said once: $(cat err.txt)"
rm -f disk/rec.wav disk/filler

# The keying log finds the disk full: said once, and the port keys on.
fill $((64 * 1024))
printf '" TEST",0,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[log]\nkeying = disk/keying.log\n' >DOTWARD.DEV
rm -f keys.log
"$BIN" </dev/null >out.txt 2>err.txt &
pid=$!
stopped() { grep -q 'keying log disk/keying.log stopped: No space left on device; keying goes on without it' err.txt; }
wait_until 30 "the keying log's notice" stopped
keyed_on() { kill -0 "$pid" 2>/dev/null && [ "$(wc -l <keys.log)" -ge 20 ]; }
wait_until 15 "keying on after the keying log stopped" keyed_on
kill -TERM "$pid"
wait "$pid" || true
[ "$(grep -c 'keying log' err.txt)" -eq 1 ] || fail "not said once: $(cat err.txt)"
echo "ok"
