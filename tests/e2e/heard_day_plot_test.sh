#!/usr/bin/env bash
# The example picture of a day: examples/heard_day.gp draws a window table that --hear
# wrote (heard windows and, from a recording off the air, windows not heard) into a PNG.
source "$(dirname "$0")/lib.sh"
command -v gnuplot >/dev/null || { echo "skipped: gnuplot is not installed (gnuplot-nox)"; exit 77; }
RENDER=$(dirname "$BIN")/dotward_hear_render
cd "$WORK"
write_config '" PARIS",0,800,20,5,764,1,2,0,0'
"$RENDER" keylog " PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS" 20 100 2FC 1 2 >keys.log
"$RENDER" wav keys.log 2FC 1 good.wav snr=5
"$RENDER" wav keys.log 2FC 1 quiet.wav snr=-60
"$BIN" --hear good.wav --sent keys.log >heard.csv || fail "--hear on a good recording"
"$BIN" --hear quiet.wav --sent keys.log | tail -n +2 >>heard.csv || true
[ "$(wc -l <heard.csv)" -ge 5 ] || fail "a short table: $(cat heard.csv)"
gnuplot -e "log='heard.csv'; out='day.png'" "$SRC/examples/heard_day.gp" 2>plot.err ||
  fail "gnuplot: $(cat plot.err)"
[ "$(head -c 8 day.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG came out"
[ ! -s plot.err ] || fail "gnuplot warned: $(cat plot.err)"
echo ok
