# Sourced after lib.sh by the tests that kill, stop or outlive a keyer run in the
# background: its guardian found among its children, and nothing of it left running when a
# case fails.
#   children_of PID      the process's children (a keyer's only one is its guardian)
#   ended PID            gone, or a zombie waiting for a parent that does not reap
#   await SECONDS CMD... polls CMD every 10 ms until it succeeds; false after SECONDS

children_of() { cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true; }
ended() { [ ! -e /proc/"$1" ] || grep -q '^[0-9]* ([^)]*) Z' /proc/"$1"/stat 2>/dev/null; }

# A failing case leaves nothing running: this shell's own background jobs (a keyer, an
# input's holder) and their children (a keyer's guardian) are killed, then the usual cleanup.
stop_all() {
  local job
  for job in $(jobs -p); do
    kill -KILL $(children_of "$job") "$job" 2>/dev/null || true
  done
  cleanup
}
trap stop_all EXIT

await() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 100; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
