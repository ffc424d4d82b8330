#!/usr/bin/env bash
# Starts the DOTWARD beacon in a detached tmux session of 80x25, in its working folder, so
# that an operator can attach to its screen at any time, use the command keys and detach
# again (Ctrl-b d) while it goes on keying.
#
#   dotward-tmux.sh [-s SESSION] [-L SOCKET] [-f TMUX-CONF] [-b DOTWARD] [WORKING-FOLDER]
#
#   -s SESSION  the tmux session's name (default dotward)
#   -L SOCKET   a tmux server of its own (tmux -L SOCKET); attach with the same -L
#   -f TMUX-CONF  the configuration of a tmux server that this starts (tmux -f)
#   -b DOTWARD  the program (default: dotward on the PATH)
#   WORKING-FOLDER  where DOTWARD.CFG (and DOTWARD.DEV) lie (default: the current folder)
#
# Attach: tmux attach -t dotward      Stop: attach and press Q, answer Y;
# or tmux kill-session -t dotward, which hangs up the program: it puts the key up first.
#
# At boot, from the beacon user's crontab:
#   @reboot /usr/share/doc/dotward/dotward-tmux.sh /var/lib/dotward
#
# When the program ends (Q, or a fatal error report answered with a key) the session
# ends with it.
set -euo pipefail

session=dotward
server=()
conf=()
program=dotward
usage() {
  echo "usage: $0 [-s SESSION] [-L SOCKET] [-f TMUX-CONF] [-b DOTWARD] [WORKING-FOLDER]" >&2
  exit 2
}
while getopts 's:L:f:b:h' option; do
  case $option in
    s) session=$OPTARG ;;
    L) server=(-L "$OPTARG") ;;
    f) conf=(-f "$OPTARG") ;;
    b) program=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
folder=${1:-.}

command -v tmux >/dev/null || { echo "$0: tmux is not installed" >&2; exit 1; }
folder=$(cd "$folder" && pwd) || { echo "$0: no working folder $1" >&2; exit 1; }
if ! path=$(command -v "$program"); then
  echo "$0: cannot find the program $program" >&2
  exit 1
fi
[[ $path == /* ]] || path=$PWD/$path
if [ ! -f "$folder/DOTWARD.CFG" ]; then
  echo "$0: $folder has no DOTWARD.CFG; the beacon would stop at once" >&2
  exit 1
fi
if tmux "${server[@]}" has-session -t "=$session" 2>/dev/null; then
  echo "$0: the tmux session $session is already running" >&2
  exit 1
fi

# The program draws an 80-column, 25-row screen: the window keeps that size whatever
# the size of the terminal that attaches (window-size manual). Both commands go to the
# server together, so the option is set even if the program ends at once.
tmux "${server[@]}" "${conf[@]}" new-session -d -s "$session" -x 80 -y 25 -c "$folder" \
  "exec $(printf '%q' "$path")" \; set-option -w -t "$session" window-size manual
echo "DOTWARD started in tmux session $session ($folder); attach with:" \
  "tmux ${server[*]}${server:+ }attach -t $session"
