#!/bin/sh
# Runs both test suites under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   1. The core and the GoogleTest suite, built with the sanitizers into
#      $SANITIZE_BUILD (default build-asan), run by ctest. The flags travel
#      in CXXFLAGS/LDFLAGS, which CMake reads when it first configures a
#      build, so the install-and-find_package test's own project gets them
#      too.
#   2. The R package, compiled with the same flags through a generated user
#      Makevars and installed into $SANITIZE_BUILD/Rlib; the testthat suite
#      then runs in an R with the compiler's ASan runtime preloaded. R itself
#      is not instrumented and keeps memory until exit by design, so leak
#      detection is off; every other report aborts the run.
#
# UndefinedBehaviorSanitizer also checks float-to-integer conversions that
# overflow (not part of gcc's -fsanitize=undefined). The install skips its
# load test (an R without the preloaded runtime cannot load the module).
# Any report fails the script. Environment: SANITIZE_BUILD, SANITIZE_CXX
# (default g++, whose runtime is preloaded into R), JOBS.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${SANITIZE_BUILD:-build-asan}
cxx=${SANITIZE_CXX:-g++}
jobs=${JOBS:-2}
san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
# Line tables are all the reports need; GCC's tracking of variable
# locations through the unrolled kernels would triple the build's time.
flags="$san -fno-omit-frame-pointer -g -fno-var-tracking-assignments"

# allocator_may_return_null: a request too large for the ASan allocator
# throws std::bad_alloc, as it would without ASan, instead of aborting.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)

echo "== native: core and GoogleTest suite with $cxx $san"
# A cache made with other flags would silently keep them.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q -- "$flags" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
CXX=$cxx CXXFLAGS="$flags" LDFLAGS="$san" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DPERTURBIX_R_MODULE=OFF -DPERTURBIX_BENCHMARKS=OFF -DPERTURBIX_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs"
CXX=$cxx CXXFLAGS="$flags" LDFLAGS="$san" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== R: package built with $san, testthat with the ASan runtime preloaded"
runtime=$($cxx -print-file-name=libasan.so)
case "$runtime" in
  /*) ;;
  *) echo "sanitize: $cxx has no libasan.so" >&2; exit 1 ;;
esac
rlib="$build/Rlib"
mkdir -p "$rlib"
makevars="$root/$build/Makevars.asan"
cat > "$makevars" <<EOF
CXXFLAGS = -O1 $flags
CXX17FLAGS = -O1 $flags
LDFLAGS = $san
EOF
(cd "$build" && R CMD build --no-build-vignettes --no-manual "$root" >/dev/null)
version=$(sed -n 's/^Version: *//p' DESCRIPTION)
R_MAKEVARS_USER="$makevars" \
  R CMD INSTALL --no-multiarch --no-test-load --preclean --library="$rlib" \
    "$build/perturbix_$version.tar.gz"
# The installed module must really carry the instrumentation.
if ! nm -D "$rlib/perturbix/libs/perturbix.so" | grep -q __asan_; then
  echo "sanitize: $rlib/perturbix/libs/perturbix.so is not instrumented" >&2
  exit 1
fi
PERTURBIX_SANITIZE=1 LD_PRELOAD="$runtime" \
  Rscript tools/run-testthat.R "$rlib"

echo "== sanitize: clean in $(( $(date +%s) - start )) s"
