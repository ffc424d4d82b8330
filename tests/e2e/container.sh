# Sourced: a Debian 12 container booted with systemd as PID 1 (systemd-nspawn, the root
# from nspawn_root.sh under a throw-away overlay), the package DEB installed in it, and the
# helpers to reach it from here. Skips (exit 77) where no container can be booted.
#   start_container DEB     boots it: sets WORK, leader (the container's PID 1 here), powers
#                           off at exit; DEB is /mnt/host/dotward.deb there, not installed
#   boot_container DEB      the same, with DEB installed (dpkg -i)
#   package_argument ARG    the package a service test is given (a .deb, or make test's binary)
#   ct COMMAND...           runs a command in the container
#   until_true WHAT CMD...  polls a command in the container for 20 s, or fails with WHAT
#   host_pid PID            the process a container's process id names, as seen here
#   in_root PATH            a container's path, as seen here
#   kill_now PID            kill -9 of a container's process, from here; its monotonic time
#   in_dash WHAT            waits until the key log $keys is well into a port long dash
#   stamp_after T BYTE S    the key log's first stamp after T with port 2FC at BYTE (S s)
# `fail` prints the units' status and journal; CONTAINER_UNITS names them.
HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
CONTAINER_UNITS=${CONTAINER_UNITS:-dotward}
skip() { echo "SKIP: $*"; exit 77; }
nspawn=
container_cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true # the container powers off
    for ((i = 0; i < 100; i++)); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
  # A group empties a moment after its last process has gone.
  local group left
  for ((i = 0; i < 30; i++)); do
    left=0
    for group in "${own_cgroups[@]}"; do
      [ -d "$group" ] || continue
      find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || left=1
    done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  rm -rf "$WORK"
}

# Where the host's PID 1 is not systemd, nothing gives each container a cgroup of its own:
# containers started side by side would share one (each nspawn makes its payload and
# supervisor groups in it), and each one's systemd then fails to signal its units' groups
# ("Failed to kill control group ... Input/output error"), so that the death of a unit's
# main process leaves the rest running. Each container gets a group of its own in every
# hierarchy, below this process's own, and the nspawn process is moved in before it execs.
own_cgroups=()
make_own_cgroups() {
  [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] && return 0
  local id controllers path mount group name="dotward-container-$$-$RANDOM"
  while IFS=: read -r id controllers path; do
    if [ -z "$controllers" ]; then
      mount=$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)
    else
      mount=$(awk -v want="$controllers" '$9 == "cgroup" {
        n = split($NF, options, ","); k = split(want, wanted, ","); found = 0
        for (i = 1; i <= n; i++) for (j = 1; j <= k; j++) if (options[i] == wanted[j]) found++
        if (found == k) { print $5; exit } }' /proc/self/mountinfo)
    fi
    [ -n "$mount" ] || continue
    # A new cpu group of the real-time scheduler's accounting has no real-time time: the
    # container stays in this one.
    [[ ,$controllers, == *,cpu,* ]] && continue
    group=$mount${path%/}/$name
    mkdir "$group" 2>/dev/null || continue
    # A cpuset group takes no process until it has processors and memory nodes.
    if [ -f "$group/cpuset.cpus" ]; then
      cat "${group%/*}/cpuset.cpus" >"$group/cpuset.cpus" 2>/dev/null
      cat "${group%/*}/cpuset.mems" >"$group/cpuset.mems" 2>/dev/null
    fi
    own_cgroups+=("$group")
  done </proc/self/cgroup
}
# Moves the calling (sub)shell into the groups made above.
enter_own_cgroups() {
  local group
  for group in "${own_cgroups[@]}"; do
    echo "$BASHPID" >"$group/cgroup.procs" 2>/dev/null ||
      echo "note: not moved into $group" >&2
  done
}
fail() {
  echo "FAIL: $*" >&2
  local unit
  for unit in $CONTAINER_UNITS; do
    echo "--- $unit:" >&2
    ct systemctl status "$unit" --no-pager >&2 2>/dev/null || true
    ct journalctl -u "$unit" --no-pager -n 30 >&2 2>/dev/null || true
  done
  echo "--- processes:" >&2
  ct ps -e -o pid=,ppid=,stat=,etime=,args= 2>/dev/null | grep -v ' ps -e ' | cut -c1-110 >&2 || true
  exit 1
}
ct() { nsenter -t "$leader" -a "$@"; }
until_true() {
  local what=$1 i
  shift
  for ((i = 0; i < 200; i++)); do
    ct "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what"
}
in_root() { echo "/proc/$leader/root$1"; }
host_pid() {
  local ns p
  ns=$(readlink "/proc/$leader/ns/pid")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$ns" ] || continue
    if [ "$(awk '/^NSpid:/ { print $NF }' "$p/status" 2>/dev/null)" = "$1" ]; then
      echo "${p#/proc/}"
      return 0
    fi
  done
  return 1
}

# The package a service test is given: a .deb, or the binary of `make test` beside which
# package_test.sh left dotward.deb; false when there is none.
package_argument() {
  if [[ $1 == *.deb ]]; then
    readlink -f "$1"
  else
    local left
    left=$(dirname "$(readlink -f "$1")")/dotward.deb
    [ -f "$left" ] && echo "$left"
  fi
}

# Boots the container with DEB in /mnt/host/dotward.deb, installing nothing.
start_container() {
  local deb=$1 root why i
  [ "$(id -u)" -eq 0 ] || skip "systemd-nspawn needs root"
  command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (tools/deps.sh systemtest)"
  why=$(mktemp)
  root=$(bash "$HERE/nspawn_root.sh" 2>"$why") ||
    { local reason; reason=$(cat "$why"); rm -f "$why"; skip "no Debian root for the container: ${reason:-no reason given}"; }
  rm -f "$why"
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/dotward-system-XXXXXX")
  trap container_cleanup EXIT
  cp "$deb" "$WORK/dotward.deb"
  make_own_cgroups
  # The root is booted read-only under a throw-away overlay: the cache stays as it was.
  # CAP_IPC_LOCK, which nspawn leaves out, for the units' locked memory (see boot_container).
  (
    enter_own_cgroups 2>>"$WORK/boot.log"
    exec systemd-nspawn -q -b -D "$root" --volatile=overlay --register=no --keep-unit \
      --console=pipe --capability=CAP_IPC_LOCK --bind="$WORK:/mnt/host"
  ) </dev/null >"$WORK/boot.log" 2>&1 &
  nspawn=$!
  leader=
  for ((i = 0; i < 300; i++)); do
    kill -0 "$nspawn" 2>/dev/null || skip "the container did not boot: $(tail -3 "$WORK/boot.log")"
    leader=$(pgrep -P "$nspawn" | head -1) &&
      nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null | grep -Eq '^(running|degraded)$' &&
      break
    leader=
    sleep 0.1
  done
  [ -n "$leader" ] || skip "the container's systemd did not come up in 30 s"
}

boot_container() {
  start_container "$1"
  ct dpkg -i /mnt/host/dotward.deb >"$WORK/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.out")"
  # Where real-time priority and locked memory cannot be had through LimitRTPRIO= and
  # LimitMEMLOCK= (a machine whose PID 1 lacks CAP_SYS_RESOURCE, as a container may, cannot
  # raise the limits), both units get CAP_SYS_NICE and CAP_IPC_LOCK instead, as an
  # operator's drop-in would give them.
  if [ "$(ct awk '/^Max realtime priority/ { print $5 }' /proc/1/limits)" = 0 ] ||
    [ "$(ct awk '/^Max locked memory/ { print $5 }' /proc/1/limits)" != unlimited ]; then
    local unit
    for unit in dotward dotward-headless; do
      ct mkdir -p "/etc/systemd/system/$unit.service.d"
      printf '[Service]\nCapabilityBoundingSet=CAP_SYS_NICE CAP_IPC_LOCK\nAmbientCapabilities=CAP_SYS_NICE CAP_IPC_LOCK\n' |
        ct tee "/etc/systemd/system/$unit.service.d/nice.conf" >/dev/null
    done
    ct systemctl daemon-reload
  fi
}

# The key log (port 2FC) at $keys, a path seen from here; its stamps are the monotonic
# clock's, which the container shares.
# Waits until the port is well into the long dash: the last five lines key-down.
in_dash() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ -f "$keys" ] && [ "$(tail -n 5 "$keys" | awk '$2 == "02FC" && $3 == 1' | wc -l)" -eq 5 ] && return 0
    sleep 0.05
  done
  fail "$1: the port never went into the long dash"
}
# kill -9 of the container's process $1 from here; prints the monotonic time of the kill,
# which the key log's stamps share.
kill_now() {
  local pid
  pid=$(host_pid "$1") || fail "no process $1 in the container"
  python3 -c 'import os, sys, time
t = time.clock_gettime(time.CLOCK_MONOTONIC); os.kill(int(sys.argv[1]), 9); print("%.6f" % t)' "$pid"
}
# The first stamp after $1 at which the port was given $2, waited for $3 seconds; "" if none.
stamp_after() {
  local i stamp
  for ((i = 0; i < $3 * 20; i++)); do
    stamp=$(awk -v t="$1" -v b="$2" '$1 > t && $2 == "02FC" && $3 == b { print $1; exit }' "$keys")
    [ -n "$stamp" ] && { echo "$stamp"; return 0; }
    sleep 0.05
  done
}
