#!/usr/bin/env bash
# Checks that a program imports no 32-bit-time entry point of the C library.
# Where time_t was 32 bits (armhf), glibc 2.34 added a 64-bit-time twin beside every call
# that takes or gives a time (__ppoll64 beside ppoll, __clock_gettime64 beside
# clock_gettime, ...), and _TIME_BITS=64 redirects the headers to the twins. A header that
# bypasses the redirection leaves the old name imported, and the old call reads the
# program's 64-bit timespec as two 32-bit halves: glibc 2.36's checked (fortified) ppoll is
# one such. The list of old names is the C library's own: each name whose twin it exports.
#   time64_imports.sh PROGRAM [LIBC]
# LIBC: the C library the program runs with; by default the one of PROGRAM's architecture
# in the usual multiarch and cross folders. Exit 0: none imported (or a machine whose time
# was always 64 bits, which has no twins); 1: names them; 2: cannot tell.
set -euo pipefail
program=${1:?usage: time64_imports.sh PROGRAM [LIBC]}
libc=${2:-}
say() { echo "time64_imports: $*" >&2; }
command -v readelf >/dev/null || { say "readelf is not installed (binutils)"; exit 2; }
header=$(readelf -h "$program" 2>/dev/null) || { say "$program is not an ELF program"; exit 2; }
class=$(awk '/Class:/ { print $2 }' <<<"$header")
if [ -z "$libc" ]; then
  case $(awk -F: '/Machine:/ { sub(/^ +/, "", $2); print $2 }' <<<"$header") in
    ARM) triplet=arm-linux-gnueabihf; grep -q 'hard-float' <<<"$header" || triplet=arm-linux-gnueabi ;;
    AArch64) triplet=aarch64-linux-gnu ;;
    "Advanced Micro Devices X86-64") triplet=x86_64-linux-gnu ;;
    "Intel 80386") triplet=i386-linux-gnu ;;
    *) triplet=$(gcc -dumpmachine 2>/dev/null || echo unknown) ;;
  esac
  for candidate in "/lib/$triplet/libc.so.6" "/usr/lib/$triplet/libc.so.6" "/usr/$triplet/lib/libc.so.6"; do
    [ -f "$candidate" ] && libc=$candidate && break
  done
  [ -n "$libc" ] || { say "no C library for $triplet found (give it as the second argument)"; exit 2; }
fi

# The twins: defined, versioned GLIBC_2.34 or later, named _[_]NAME64 or _[_]NAME_time64;
# the old name is NAME where the library exports it too.
exported=$(readelf --dyn-syms -W "$libc" | awk '$7 != "UND" && NF >= 8 { print $8 }')
old=$(awk -F'@+' '
  { name = $1; version = $2 }
  version ~ /^GLIBC_2\.(3[4-9]|[4-9][0-9])/ && name ~ /^_+[A-Za-z0-9_]+(_time64|64)$/ {
    base = name; sub(/^_+/, "", base); sub(/(_time64|64)$/, "", base); twin[base] = 1 }
  { plain[name] = 1 }
  END { for (b in twin) if (b in plain) print b }' <<<"$exported" | sort)
if [ -z "$old" ]; then
  if [ "$class" = ELF32 ]; then
    say "$libc has no 64-bit-time twins (not a 32-bit glibc 2.34 or later): cannot judge a 32-bit program by it"
    exit 2
  fi
  echo "time64_imports: $(basename "$program"): time is 64 bits on this machine, no old entry points"
  exit 0
fi
imported=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" && NF >= 8 { sub(/@.*/, "", $8); print $8 }' | sort -u)
found=$(comm -12 <(echo "$old") <(echo "$imported"))
if [ -n "$found" ]; then
  echo "time64_imports: $(basename "$program") imports 32-bit-time entry points:" $found
  exit 1
fi
echo "time64_imports: $(basename "$program"): no 32-bit-time entry point among $(wc -l <<<"$imported") imports ($(wc -l <<<"$old") old names known)"
