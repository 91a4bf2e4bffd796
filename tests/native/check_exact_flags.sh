#!/bin/sh
# A user's value-changing flags (-ffast-math, -Ofast, -ffp-contract=fast,
# -funsafe-math-optimizations) change no result:
#   1. CMake refuses them, with a message naming the flag;
#   2. the R package built with them in CXXFLAGS and CXX17FLAGS gives the
#      bits of the CMake-built module (built with the project's flags);
#   3. the R package refuses a link that would add crtfastmath.o.
# Usage: check_exact_flags.sh SOURCE_DIR MODULE (the CMake-built perturbix.so)
set -eu
src=$1
module=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# 1. CMake.
for flag in -ffast-math -Ofast -ffp-contract=fast -funsafe-math-optimizations; do
  if cmake -S "$src" -B "$tmp/cmake" -DCMAKE_CXX_FLAGS="-O2 $flag" \
       -DPERTURBIX_TESTS=OFF -DPERTURBIX_BENCHMARKS=OFF -DPERTURBIX_R_MODULE=OFF \
       >"$tmp/cmake.log" 2>&1; then
    echo "CMake accepted CMAKE_CXX_FLAGS=$flag"; fail=1
  elif ! grep -q "CMAKE_CXX_FLAGS holds $flag" "$tmp/cmake.log"; then
    echo "CMake refused $flag without naming it:"; cat "$tmp/cmake.log"; fail=1
  fi
  rm -rf "$tmp/cmake"
done

# 2. The R package under the user's worst flags.
(cd "$tmp" && R CMD build --no-build-vignettes --no-manual "$src" >build.log 2>&1) ||
  { cat "$tmp/build.log"; exit 1; }
tarball=$(ls "$tmp"/perturbix_*.tar.gz)
bad="-O3 -ffast-math -Ofast -ffp-contract=fast -funsafe-math-optimizations"
printf 'CXXFLAGS = %s\nCXX17FLAGS = %s\n' "$bad" "$bad" > "$tmp/Makevars.fast"
mkdir "$tmp/lib"
if ! MAKEFLAGS=-j${JOBS:-2} R_MAKEVARS_USER="$tmp/Makevars.fast" \
     R CMD INSTALL --no-multiarch --no-test-load --library="$tmp/lib" "$tarball" \
     >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"; exit 1
fi
grep -q -- "-ffast-math.*-fno-fast-math.*-ffp-contract=off" "$tmp/install.log" ||
  { echo "the exact flags do not follow the user's on the compile line"; fail=1; }

cat > "$tmp/compare.R" <<'REOF'
args <- commandArgs(TRUE)
library(perturbix, lib.loc = args[1])
fast <- getLoadedDLLs()[["perturbix"]]
exact <- dyn.load(args[2], local = TRUE)
call_both <- function(name, make_args) {
  a <- make_args(); b <- make_args()
  do.call(.Call, c(list(getNativeSymbolInfo(name, fast)), a))
  do.call(.Call, c(list(getNativeSymbolInfo(name, exact)), b))
  identical(a, b)
}
set.seed(1)
ok <- TRUE
for (k in c(2L, 5L, 8L, 17L, 40L)) {
  n <- 3000L
  d <- runif(n * k, 0, 3)
  d[sample.int(n * k, 50)] <- 1e-300
  labels <- rep_len(seq_len(k), n)
  for (flags in list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE), c(FALSE, FALSE)))
    ok <- ok && call_both("_calculateScores", function() list(
      double(5), double(k * k), double(n * k), d, labels, n, k, 7L, 5L, 1.3,
      flags[1], flags[2]))
}
x <- matrix(rnorm(600), ncol = 2)
pd <- as.double(dist(x)); n <- 300L; k <- 4L; labels <- rep_len(1:4, n)
ok <- ok && call_both("_calculateAverageLinkageDistances", function() list(
  double(n * k), labels, n, k, pd))
ok <- ok && call_both("_calculateRepresentativeDistances", function() list(
  double(n * k), labels, n, k, pd))
ok <- ok && call_both("_make_stability_image", function() list(
  double(80 * 60), 80L, 60L, 0, 0, 0, 0, as.double(t(x[1:6, ])), 6L, 2, double(80),
  double(60), 0.1))
if (!ok) { cat("results differ under -ffast-math\n"); quit(status = 1) }
cat("identical results under", Sys.getenv("BAD"), "\n")
REOF
BAD="$bad" Rscript --vanilla "$tmp/compare.R" "$tmp/lib" "$module" || fail=1

# 3. A link that would add crtfastmath.o.
printf 'LDFLAGS = -ffast-math\n' > "$tmp/Makevars.link"
mkdir "$tmp/lib2"
if MAKEFLAGS=-j${JOBS:-2} R_MAKEVARS_USER="$tmp/Makevars.link" \
     R CMD INSTALL --no-multiarch --library="$tmp/lib2" "$tarball" \
     >"$tmp/link.log" 2>&1; then
  echo "the package installed with LDFLAGS = -ffast-math"; fail=1
elif ! grep -q "crtfastmath.o" "$tmp/link.log"; then
  echo "the install failed without saying why:"; tail -20 "$tmp/link.log"; fail=1
fi

[ "$fail" -eq 0 ] && echo "exact under fast-math flags: CMake refuses them, R undoes them"
exit "$fail"
