#!/usr/bin/env bash
# A key held down while the keyer sends (3000 repeats at once), then Q: the repeats fold
# into one waiting key, so the quit question follows within a character or two, where a
# buffer that drops the newest key would never ask it and one that keeps every repeat
# would ask it a dozen characters later.
source "$(dirname "$0")/lib.sh"

printf '[speaker]\noutput = silent\n' >"$WORK/DOTWARD.DEV"
write_config
start_keyer
wait_for ' TEST TEST'
send -l "$(printf 'z%.0s' {1..3000})"
send Q
wait_for '^Quit and exit to DOS\? \(Y for yes\)\?' 6
send y Enter
wait_exit 0
echo "ok"
