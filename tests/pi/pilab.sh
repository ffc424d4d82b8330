# Sourced: the virtual Raspberry Pi 3B of the Pi lab (QEMU raspi3b, Debian 12's arm64
# kernel), found, loaded and booted for a script of the project.
#   pi_find NAME           NAME prefixes its messages; sets PILAB (the lab's scripts),
#                          PILAB_BUILD (its build folder) and P (its client, pilab.py)
#   pi_load OVERLAY        the lab's image made again with OVERLAY copied over its root
#   pi_boot [--keep-disk]  boots the guest in $PILAB_RUN (shut down at exit)
#   pi_down                shuts it down
#   unusable WHY...        "NAME: the virtual Pi cannot be used: WHY", exit 2
# `repo` must name the project's folder and PILAB_RUN a folder for the running guest.
unusable() {
  echo "$lab_name: the virtual Pi cannot be used: $*" >&2
  exit 2
}
pi_find() {
  lab_name=$1
  local candidate
  [ "$(id -u)" = 0 ] || unusable "it needs root"
  if [ -z "${PILAB:-}" ]; then
    for candidate in "$repo/../shared/pilab" "$repo/../../shared/pilab"; do
      [ -x "$candidate/boot.sh" ] && PILAB=$(cd "$candidate" && pwd) && break
    done
  fi
  [ -n "${PILAB:-}" ] && [ -x "$PILAB/boot.sh" ] || unusable "no lab scripts (set PILAB to the folder of boot.sh)"
  command -v qemu-system-aarch64 >/dev/null || unusable "no qemu-system-aarch64; build the lab with $PILAB/build.sh"
  export PILAB_BUILD=${PILAB_BUILD:-${XDG_CACHE_HOME:-$HOME/.cache}/pilab}
  [ -f "$PILAB_BUILD/out/sd.img" ] && [ -f "$PILAB_BUILD/rootfs/var/lib/dpkg/status" ] ||
    unusable "not built: no $PILAB_BUILD/out/sd.img; build it with $PILAB/build.sh (about 3 minutes, as root)"
  P="python3 $PILAB/pilab.py"
  export PILAB_RUN
  pi_booted=0
  trap pi_down EXIT
}
pi_load() {
  PILAB_OVERLAY=$1 "$PILAB/build.sh" --no-apt >"$PILAB_RUN/load.log" 2>&1 ||
    unusable "the image was not made again with the overlay: $(tail -3 "$PILAB_RUN/load.log")"
}
pi_boot() {
  pi_down
  echo "$lab_name: booting the virtual Pi (about 20 s under TCG)" >&2
  "$PILAB/boot.sh" "$@" >"$PILAB_RUN/boot.log" 2>&1 || unusable "it did not boot (see $PILAB_RUN/console.log)"
  pi_booted=1
  # The phases are cut at the guest's clock, which boot.sh steps to this machine's; a ping
  # garbled by console output can leave it unset: stepped again until it is within 50 ms.
  local offset _
  for _ in 1 2 3 4; do
    offset=$($P clock 2>/dev/null | sed -n 's/^guest-host \([-+][0-9.]*\) ms.*/\1/p')
    [ -n "$offset" ] && awk -v o="$offset" 'BEGIN { exit !(o < 50 && o > -50) }' && return 0
    $P clock --set >>"$PILAB_RUN/boot.log" 2>&1
  done
  unusable "its clock could not be set to this machine's (guest-host ${offset:-unknown} ms)"
}
pi_down() {
  if [ "${pi_booted:-0}" = 1 ] || { [ -f "$PILAB_RUN/qemu.pid" ] && kill -0 "$(cat "$PILAB_RUN/qemu.pid")" 2>/dev/null; }; then
    "$PILAB/shutdown.sh" >/dev/null 2>&1
  fi
  pi_booted=0
}
