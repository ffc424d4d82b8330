#!/usr/bin/env bash
# The line editor in a real terminal: F1 does nothing, Escape clears the answer, and
# Ctrl+C ends the program with "*Break*", the key prompt and status 0.
source "$(dirname "$0")/lib.sh"

printf '[speaker]\noutput = silent\n' >"$WORK/DOTWARD.DEV"
write_config
start_keyer
wait_for ' TEST TEST'
send c
wait_for '^Enter FAST and SLOW code speeds, separated by commas'
send 2 0
sleep 0.1
send F1
sleep 0.1
send 5
wait_for 'commas 205$'
send Escape
sleep 0.2
send 7
wait_for 'commas 7$'
send C-c
wait_for 'commas 7\*Break\*$'
wait_for '^Hit any key to return to system$'
sleep 1  # keys typed during the report's pause are discarded
send x
wait_exit 0
echo "ok"
