#!/usr/bin/env bash
# Texts from the map and from files that hold bytes a terminal acts on (a title set, the
# screen cleared, the cursor moved), through every path that shows them: the wait's line
# on the console, stderr, --check, the redirected screen on a terminal, and the screen
# itself. None reaches the terminal raw: each is escaped (\x1B) or shown as its PC glyph.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

# A map's words end at blanks (CR among them): its names hold the rest.
hostile=$'\e]0;owned\a\e[2J'
escaped='\x1B]0;owned\x07\x1B[2J'
raw() { LC_ALL=C grep -c $'\e]0;owned\|\e\[2J\|\f' "$1" || true; }
printf '" TEST",0,800,15,5,764,1,2,0,0\r\n' >DOTWARD.CFG

# Rows: how the text is shown | the map | the command (run in a pseudo-terminal, its
# bytes in the typescript) | what must be shown instead
cases=(
  "the wait's line on the console|[speaker]\noutput = silent\n[ports]\n2FC = gpio:X${hostile}\n|timeout 2 '$BIN'|waiting for gpio X${escaped} (port 2FCH): no GPIO line is named \"X${escaped}\""
  "--check's report and stderr|[speaker]\noutput = silent\n[ports]\n2FC = gpio:X${hostile}\n|'$BIN' --check|no GPIO line is named \"X${escaped}\""
  "a file device's name on stderr|[speaker]\noutput = silent\n[ports]\n2FC = log:${hostile}/k.log\n|'$BIN'|log ${escaped}/k.log: No such file or directory"
  "a map error on stderr|[speaker]\noutput = ${hostile}\n|'$BIN'|unknown speaker output \"${escaped}\""
)
for c in "${cases[@]}"; do
  IFS='|' read -r what map command want <<<"$c"
  printf "$map" >DOTWARD.DEV
  script -qfec "$command </dev/null" typescript >/dev/null 2>&1 || true
  [ "$(raw typescript)" = 0 ] || fail "$what: raw bytes reached the terminal: $(cat -v typescript)"
  grep -qF -- "$want" typescript || fail "$what: no '$want' in: $(cat -v typescript)"
done

# A message file's control bytes on the redirected screen, that screen a terminal: glyphs
# (ESC as ←; BEL rings, CR ends the line and FF clears, as the console acts on them).
printf '"CQ%s\r\fDE"' "$hostile" >msg.txt
printf '[speaker]\noutput = silent\n[ports]\n2FC = log:k.log\n[message]\nfile = msg.txt\n' >DOTWARD.DEV
script -qfec "timeout 3 '$BIN' </dev/null" typescript >/dev/null 2>&1 || true
[ "$(raw typescript)" = 0 ] || fail "the redirected screen: raw bytes reached the terminal: $(cat -v typescript)"
grep -qF 'CQ←]0;owned←[2J' typescript || fail "the redirected screen: no glyphs: $(cat -v typescript)"

# The screen on the terminal: the message's ESC a glyph, the title never set.
printf '"CQ\e]0;owned\e[2J DE"' >msg.txt
tmux -L "$SOCK" -f /dev/null new-session -d -s main -x 80 -y 25 \
  "cd '$WORK' && '$BIN'; sleep 60"
wait_for 'AVAILABLE KEYBOARD COMMANDS' 10
screen | grep -qF ' CQ←]0;owned←[2J DE TEST' || fail "the screen does not show the message's glyphs"
title=$(tmux -L "$SOCK" display-message -p -t main '#{pane_title}')
[ "$title" != owned ] || fail "the message set the pane's title"
echo "PASS: ${#cases[@]} paths and the screen show hostile texts escaped or as glyphs"
