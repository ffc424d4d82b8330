# Sourced: the hardware lab's virtual PC, found and booted for a script of the project.
#   lab_open NAME [BUILD_HINT]   NAME prefixes its messages; sets HWLAB (the lab's scripts)
#                               and B (its build folder), boots the PC when it is not up
#                               and shuts it down at exit if it was booted here
#   unusable WHY...             "NAME: the virtual PC cannot be used: WHY", exit 2
# `repo` must name the project's folder.
unusable() {
  echo "$lab_name: the virtual PC cannot be used: $*" >&2
  exit 2
}
lab_open() {
  lab_name=$1
  local candidate
  [ "$(id -u)" = 0 ] || unusable "it needs root"
  if [ -z "${HWLAB:-}" ]; then
    for candidate in "$repo/../shared/hwlab" "$repo/../../shared/hwlab"; do
      [ -x "$candidate/boot.sh" ] && HWLAB=$(cd "$candidate" && pwd) && break
    done
  fi
  [ -n "${HWLAB:-}" ] && [ -x "$HWLAB/boot.sh" ] || unusable "no lab scripts (set HWLAB to the folder of boot.sh)"
  command -v qemu-system-x86_64 >/dev/null || unusable "no qemu-system-x86_64; build the lab with $HWLAB/make_root.sh"
  B=${HWLAB_BUILD:-$HOME/.cache/hwlab}
  [ -f "$B/hwlab.img" ] || unusable "not built: no $B/hwlab.img; build it with $HWLAB/make_root.sh (about 3 minutes, as root)"
  lab_booted=0
  if ! "$HWLAB/run.sh" -t 10 true >/dev/null 2>&1; then
    echo "$lab_name: booting the virtual PC (15-25 s under TCG)" >&2
    "$HWLAB/boot.sh" >&2 || unusable "it did not boot (see $B/run/console.log)"
    lab_booted=1
  fi
  trap lab_close EXIT
}
lab_close() { [ "$lab_booted" = 1 ] && "$HWLAB/shutdown.sh" >/dev/null 2>&1; }
