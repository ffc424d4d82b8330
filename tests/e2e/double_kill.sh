# Sourced with container.sh, $keys set: the keyer and its guardian of a running unit killed
# together from here, and when the key log saw each release.
#   double_kill UNIT GAP_MS    kill -9 of the guardian, then of the keyer GAP_MS later;
#                              prints "T0 KEY_UP PTT_OFF BACK" on the monotonic clock, the
#                              kill's time, the key log's key-up (2FC at 2), PTT off and
#                              next key-down after it ("-" for one that did not come)
double_kill() {
  local unit=$1 gap=$2 keyer guardian t0 up ptt back i
  if [ "$unit" = dotward ]; then
    keyer=$(ct cat /run/dotward/keyer.pid)
  else
    keyer=$(ct systemctl show -p MainPID --value "$unit")
  fi
  guardian=$(ct pgrep -P "$keyer") || fail "$unit: no guardian"
  t0=$(python3 -c 'import os, sys, time
g, k, gap = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
t = time.clock_gettime(time.CLOCK_MONOTONIC); os.kill(g, 9)
while time.clock_gettime(time.CLOCK_MONOTONIC) < t + gap: pass
os.kill(k, 9); print("%.6f" % t)' "$(host_pid "$guardian")" "$(host_pid "$keyer")" "$gap")
  up=$(stamp_after "$t0" 2 3)
  for ((i = 0; i < 60; i++)); do
    ptt=$(awk -v t="$t0" '$1 > t && $2 == "PTT" && $3 == 0 { print $1; exit }' "$keys")
    [ -n "$ptt" ] && break
    sleep 0.05
  done
  back=$(stamp_after "${up:-$t0}" 1 10)
  echo "$t0 ${up:--} ${ptt:--} ${back:--}"
}
