# Sourced: `debian_mirror [APT-DIR]` prints the Debian mirror that apt uses here (APT-DIR,
# /etc/apt by default), from deb822 sources (Debian 12) or a classic sources.list (Raspberry
# Pi OS, older Debian), else deb.debian.org. Only a mirror of Debian itself counts:
# Raspbian's archive and Raspberry Pi's own are not one.
debian_mirror() {
  local apt=${1:-/etc/apt} found
  found=$({
    sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/\{0,1\}$/\1/p' "$apt"/sources.list.d/*.sources
    sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\(http[^ ]*\/debian\)\/\{0,1\} .*/\2/p' \
      "$apt/sources.list" "$apt"/sources.list.d/*.list
  } 2>/dev/null | head -1 || true)
  echo "${found:-http://deb.debian.org/debian}"
}
