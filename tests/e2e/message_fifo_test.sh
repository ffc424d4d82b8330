#!/usr/bin/env bash
# R naming a FIFO that nobody writes: never waited on, it is the access error of a file
# that cannot be used, with the FIFO named; a key then ends the run.
source "$(dirname "$0")/lib.sh"

printf '[speaker]\noutput = silent\n' >"$WORK/DOTWARD.DEV"
write_config
mkfifo "$WORK/msg.fifo"
start_keyer
wait_for ' TEST TEST'
send r
wait_for '^File name \(include path if not in current directory\)\?$'
send msg.fifo Enter
wait_for '^Path/File access error in module ' 5
wait_for '^Hit any key to return to system'
sleep 1  # keys typed during the report's pause are discarded
send x
wait_exit 2
echo "ok"
