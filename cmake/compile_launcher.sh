#!/usr/bin/env bash
# The compiler launcher of the build (cmake/build_speed.cmake): compile_launcher.sh <ccache>
# <compiler> <arguments...>.
#
# Every compile goes through the shared compiler cache except a precompiled header's (-x
# c++-header): g++ refuses a header another clone compiled ("not used because ... not defined"),
# so each build folder compiles its own. Beside it goes <header>.gch.sum, a checksum of what the
# header was made from: its compile line with the source folder left out, the compiler, and the
# text of every header it read. The cache hashes that file in place of the precompiled header
# (its pch_external_checksum), so the compiles that use the header still reuse what
# another clone compiled, although no two precompiled headers are ever byte for byte the same.
set -euo pipefail

ccache=$1
shift

header=0 output='' depfile='' previous=''
for argument in "$@"; do
  case "$previous" in
    -x) [[ "$argument" == *-header ]] && header=1 ;;
    -o) output=$argument ;;
    -MF) depfile=$argument ;;
  esac
  previous=$argument
done

if ((!header)) || [ -z "$output" ]; then
  exec "$ccache" "$@"
fi

# A failed compile leaves no checksum behind that would vouch for an older header.
rm -f "$output.sum"
"$@"
# Without its list of headers the checksum could miss a change: the cache then hashes the
# precompiled header itself, which only costs hits.
[ -n "$depfile" ] && [ -f "$depfile" ] || exit 0

folder=${CCACHE_BASEDIR:-$PWD}
compiler=$(command -v "$1")
{
  printf '%s\n' "${@//"$folder"/.}"
  stat -L -c '%s %Y' "$compiler"
  # The dependency file: "target: first second \" and more lines of headers.
  sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' \t' '\n\n' | sed '/^$/d' |
    xargs -d '\n' sha256sum -- | while IFS= read -r line; do printf '%s\n' "${line//"$folder"/.}"; done
} | sha256sum | cut -d' ' -f1 >"$output.sum.new"
mv -f "$output.sum.new" "$output.sum"
