#!/bin/sh
# Runs the testthat suite under valgrind's memcheck, against the package
# built with R's usual flags and installed into $VALGRIND_BUILD/Rlib
# (default build-valgrind), and fails if any error that valgrind reports
# (invalid read or write, invalid free, use of uninitialised values) has a
# frame in perturbix.so, or if the suite does not run to its end (a crash).
# Errors wholly inside R or its libraries are listed but do not fail the
# run, nor do failing tests (see the note at the end). The reports are in
# $VALGRIND_BUILD/valgrind/<pid>.log, the suite's output in
# $VALGRIND_BUILD/testthat.log. The run takes about ten minutes.
#
# Note: R serves small vectors from its own pages, where memcheck cannot see
# an overrun; the testthat suite covers those by checking the elements past
# each argument's length (test-sweep.R). Larger R vectors and every buffer
# of the library come from malloc, which memcheck watches.
set -eu
cd "$(dirname "$0")/.."
build=${VALGRIND_BUILD:-build-valgrind}
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind: not installed (Debian: valgrind)" >&2
  exit 1
fi
start=$(date +%s)
make --no-print-directory BUILD="$build" rpkg
logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
out="$build/testthat.log"
# One report per process: the suite forks workers (parallel) that run the
# library too.
status=0
R -d "valgrind --tool=memcheck --log-file=$logs/%p.log --num-callers=30" \
  --vanilla --no-echo -f tools/run-testthat.R --args "$build/Rlib" \
  >"$out" 2>&1 || status=$?
sed -n '/Results/,$p' "$out"

# Error blocks: a header line, its "at"/"by" frames, then a bare "==pid==".
awk '
  /^==[0-9]+== [A-Z]/ {
    if ($0 ~ /Invalid (read|write|free)|Mismatched free|uninitialised|Source and destination overlap|has a fishy/) {
      inblock = 1; header = $0; lib = 0; next
    }
  }
  inblock && /^==[0-9]+== +(at|by) / { if ($0 ~ /perturbix/) lib = 1; next }
  inblock && /^==[0-9]+== *$/ {
    if (lib) { print "library: " header; nlib++ } else { print "R:       " header; nr++ }
    inblock = 0
  }
  END {
    printf "valgrind: %d error(s) with a frame in perturbix.so, %d elsewhere, in %d process(es)\n", nlib, nr, ARGC - 1
    exit nlib > 0
  }
' "$logs"/*.log || {
  echo "valgrind: errors in the library; see $logs" >&2
  exit 1
}
if ! grep -q "Results" "$out"; then
  echo "valgrind: the testthat suite did not run to its end (status $status); see $out" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  # Valgrind runs x87 long double arithmetic in 64 bits, so R's own sum()
  # and mean() (long double accumulators) can differ in the last bit from
  # an R outside valgrind; tests that compare bit for bit with a child R
  # process or across sessions may then fail here. They run natively in
  # make test; this target is about memory errors.
  echo "valgrind: note: some tests failed under valgrind (see $out); memory is clean"
fi
echo "valgrind: no memory error in the library; $(( $(date +%s) - start )) s"
