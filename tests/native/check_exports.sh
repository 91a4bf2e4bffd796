#!/bin/sh
# The export list src/perturbix.map is the one list of what perturbix.so
# exports; this check holds the declarations and the built module to it:
#   - the C names of the map are exactly the entry points declared with
#     PERTURBIX_ENTRY in src/host;
#   - the C++ names of the map (a signature, or a pattern for templates) are
#     exactly the routines declared with PERTURBIX_API in perturbix.h;
#   - the module exports each of them and nothing else: no R_init_ routine,
#     no helper, no instantiation of the standard library that another
#     package could clash with.
# Adding an entry point or a routine is its declaration plus one line in the
# map; forgetting the map fails here.
#
#   check_exports.sh <perturbix.so> [source root]
set -eu
so=$1
root=${2:-$(dirname "$0")/../..}
map=$root/src/perturbix.map
header=$root/inst/include/perturbix.h
fail=0
tmp=${TMPDIR:-/tmp}/perturbix-exports-$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT

# The map: bare identifiers are C names; within extern "C++", a quoted
# signature names its routine, and a pattern *perturbix::name* every routine
# whose name starts with `name`.
grep -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' "$map" |
  sed 's/[[:space:];]//g' | sort -u > "$tmp/map_entries"
sed -n 's/^[[:space:]]*"perturbix::\([A-Za-z_][A-Za-z0-9_:]*\)(.*/\1/p' "$map" |
  sort -u > "$tmp/map_routines"
sed -n 's/^[[:space:]]*\*perturbix::\([A-Za-z_][A-Za-z0-9_:]*\)\*;.*/\1/p' "$map" |
  sort -u > "$tmp/map_patterns"

# The declarations, joined across lines (and macro continuations).
cat "$root"/src/host/*.h "$root"/src/host/*.cpp | tr '\\\n' '  ' |
  grep -o 'PERTURBIX_ENTRY  *SEXP  *[A-Za-z_][A-Za-z0-9_]* *(' |
  sed 's/.*SEXP *\([A-Za-z0-9_]*\).*/\1/' | sort -u > "$tmp/declared_entries"
# Routines, qualified by the namespaces within perturbix that hold them
# (run::calculateScores); a declaration may run over a few lines.
awk '
function emit(   s, parts, n, i, prefix) {
  if (!match(buf, /PERTURBIX_API +(const +)?[A-Za-z0-9_:*&]+ +[A-Za-z_][A-Za-z0-9_]* *[(<]/))
    return 0
  s = substr(buf, RSTART, RLENGTH)
  sub(/ *[(<]$/, "", s)
  n = split(s, parts, / +/)
  prefix = ""
  for (i = 2; i <= depth; i++) prefix = prefix ns[i] "::"
  print prefix parts[n]
  return 1
}
/^namespace [A-Za-z_][A-Za-z0-9_]* [{]/ { ns[++depth] = $2; next }
/^[}]  [/][/] namespace/ { depth--; next }
/^#define/ { next }
{ line = $0; sub(/[\\]$/, "", line) }
pending { buf = buf " " line; if (emit() || ++joined > 3) pending = 0; next }
/PERTURBIX_API/ { buf = line; joined = 0; pending = !emit() }
' "$header" | sort -u > "$tmp/declared_routines"

if ! cmp -s "$tmp/map_entries" "$tmp/declared_entries"; then
  echo "entry points in src/perturbix.map (<) and declared in src/host (>) differ:"
  diff "$tmp/map_entries" "$tmp/declared_entries" | grep '^[<>]' || true
  fail=1
fi
# Each declared routine is named by a signature or covered by a pattern;
# each signature and pattern names a declared routine.
: > "$tmp/covered"
while read -r routine; do
  hit=$(grep -cx "$routine" "$tmp/map_routines" || true)
  while read -r prefix; do
    case $routine in "$prefix"*) hit=1 ;; esac
  done < "$tmp/map_patterns"
  if [ "$hit" -eq 0 ]; then
    echo "routine declared in perturbix.h but not in src/perturbix.map: $routine"
    fail=1
  fi
done < "$tmp/declared_routines"
cat "$tmp/map_routines" "$tmp/map_patterns" | while read -r name; do
  grep -q "^$name" "$tmp/declared_routines" ||
    echo "src/perturbix.map names no routine of perturbix.h: $name"
done > "$tmp/stale"
if [ -s "$tmp/stale" ]; then cat "$tmp/stale"; fail=1; fi

# The module against the lists.
nm -D --defined-only "$so" | awk '{print $3}' | c++filt > "$tmp/symbols"
while read -r entry; do
  grep -qx "$entry" "$tmp/symbols" || { echo "missing entry point: $entry"; fail=1; }
done < "$tmp/map_entries"
while read -r routine; do
  grep -q "perturbix::$routine[(<]" "$tmp/symbols" ||
    { echo "missing routine: $routine"; fail=1; }
done < "$tmp/declared_routines"
entries=$(paste -sd '|' "$tmp/map_entries")
routines=$(paste -sd '|' "$tmp/declared_routines")
extra=$(grep -v -x -E "$entries" "$tmp/symbols" |
  grep -v -E "^([A-Za-z0-9_:<>*&]+ )*perturbix::($routines)[(<]" || true)
if [ -n "$extra" ]; then
  echo "exported but not documented:"; printf '  %s\n' "$extra"; fail=1
fi
[ "$fail" -eq 0 ] && echo "exports: $(wc -l < "$tmp/symbols") symbols:" \
  "$(wc -l < "$tmp/map_entries") entry points and" \
  "$(wc -l < "$tmp/declared_routines") routines, as listed"
exit "$fail"
