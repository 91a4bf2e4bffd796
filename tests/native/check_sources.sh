#!/bin/sh
# The R build lists its objects by hand in src/Makevars.in (R's make needs
# no GNU extensions that way); CMake and the fuzz build take every
# src/<family>/*.cpp. This check fails when the two differ, naming the file
# that one of them misses.
#
#   check_sources.sh [source root]
set -eu
root=${1:-$(dirname "$0")/../..}
cd "$root/src"
tmp=${TMPDIR:-/tmp}/perturbix-sources-$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
ls */*.cpp | sed 's/\.cpp$/.o/' | sort > "$tmp/on_disk"
tr '\\\n' '  ' < Makevars.in | tr -s ' \t=' '\n\n\n' |
  grep -E '^[A-Za-z0-9_]+/[A-Za-z0-9_]+\.o$' | sort > "$tmp/listed"
if ! cmp -s "$tmp/on_disk" "$tmp/listed"; then
  echo "sources in src/*/ (<) and objects in src/Makevars.in (>) differ:"
  diff "$tmp/on_disk" "$tmp/listed" | grep '^[<>]' || true
  exit 1
fi
echo "sources: $(wc -l < "$tmp/listed") files, in src/Makevars.in and by glob"
