#!/usr/bin/env bash
# The clock-paced spin loop (the default) keying the port into a key log: the text
# decodes, and the dot lies near the calibration's bound, 0 to 5.5 % short of 1.2/w (the
# bound here is loose, for a loaded machine; the benchmark measures the figures). The
# paced loop sleeps rather than spins, so this test need not run alone.
source "$(dirname "$0")/lib.sh"

printf '" PARIS",0,800,15,5,764,1,2,0,0\r\n' >"$WORK/DOTWARD.CFG"
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:keys.log\n[timing]\nloop = clock\n' \
  >"$WORK/DOTWARD.DEV"
(cd "$WORK" && { sleep 10; printf 'q'; sleep 0.5; printf 'y\r'; } | "$BIN" >"$WORK/out.txt")

text=$("$DECODE" keylog "$WORK/keys.log" 1)
[[ "${text// /}" == PARISPARIS* ]] || fail "the key log decodes as '$text'"
# The median key-down period shorter than two dots, against 1.2/15 s.
ratio=$(awk 'prev != "" && byte == 1 { print ($1 - prev) / 0.08 } { prev = $1; byte = $3 }' \
  "$WORK/keys.log" | awk '$1 < 2' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v r="$ratio" 'BEGIN { exit !(r >= 0.85 && r <= 1.02) }' ||
  fail "the dot is $ratio of 1.2/w, outside 0.85 to 1.02"
echo "ok"
