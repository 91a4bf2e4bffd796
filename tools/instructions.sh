#!/bin/sh
# Instructions each routine executes, on this tree and on another revision,
# counted by callgrind (bench/instruction_ops.cpp, one call each at a fixed
# size). Load on a shared machine moves times by up to two times; it does
# not move these counts, so they tell whether a change made a routine do
# more work. Usage: tools/instructions.sh REV [BUILD]  (make instructions
# BASE=REV). The other revision's sources come from `git archive`, so the
# working tree is never touched. Only the public header's routines are
# called: a revision whose header lacks one fails to build the driver.
set -eu
rev=${1:?usage: tools/instructions.sh REV [BUILD]}
build=${2:-build}
here=$(pwd)
out=$here/$build/instructions
jobs=${JOBS:-2}
command -v valgrind >/dev/null || { echo "instructions: valgrind is not installed"; exit 1; }
command -v callgrind_annotate >/dev/null || { echo "instructions: callgrind_annotate is missing"; exit 1; }
base_sha=$(git rev-parse --short "$rev")
mkdir -p "$out"
rm -rf "$out/base-src"
mkdir -p "$out/base-src"
git archive "$base_sha" | tar -x -C "$out/base-src"

# Both libraries as `make native` builds them, without tests, benchmarks
# or the R module.
build_core() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DPERTURBIX_R_MODULE=OFF \
    -DPERTURBIX_TESTS=OFF -DPERTURBIX_BENCHMARKS=OFF -DPERTURBIX_PYTHON=OFF \
    >/dev/null
  cmake --build "$2" -j "$jobs" --target perturbix_core >/dev/null
}
build_core "$out/base-src" "$out/base-build"
build_core "$here" "$out/this-build"

# The driver, compiled with the flags the library is, against each tree's
# header and library.
driver() {  # source dir, build dir, program
  lib=$(find "$2" -maxdepth 1 -name 'libperturbix*.a' | head -n 1)
  g++ -std=c++17 -O2 -ffp-contract=off -Wall -Wextra -I"$1/inst/include" \
    "$here/bench/instruction_ops.cpp" "$lib" -pthread -o "$3"
}
driver "$out/base-src" "$out/base-build" "$out/ops-base"
driver "$here" "$out/this-build" "$out/ops-this"

count() {  # program, op
  valgrind --tool=callgrind --toggle-collect='*run_op*' \
    --callgrind-out-file="$out/cg.out" "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$out/cg.out" 2>/dev/null |
    awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }'
}

printf '%-16s %16s %16s %8s\n' routine "$base_sha" "this tree" ratio
for op in kernel scores0 scores1 scores2 scores3 scores_run1 \
          linkage_random linkage_sorted medoid_random medoid_sorted \
          sort1 sort2 image; do
  a=$(count "$out/ops-base" "$op")
  b=$(count "$out/ops-this" "$op")
  awk -v op="$op" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-16s %16.0f %16.0f %8.3f\n", op, a, b, b / a }'
done
