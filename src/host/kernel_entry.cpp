// _stability_matrix_columns_run: the kernel of an R matrix, on threads,
// stopped by Ctrl-C.
#include <climits>
#include <cstdint>

#include "host/entry_points.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

// Returns the kernel as a new n by K R matrix and reports through `seen_` whether NaN turned up in
// the distances (first value) or the stabilities (second). Unpacking only records an error in f,
// so it is raised from here, before the result is allocated.
SEXP _stability_matrix_columns_run(SEXP distances_, SEXP n_, SEXP k_,
                                   SEXP beta_, SEXP threads_, SEXP seen_) {
  host::Frame f = host::frame_for("_stability_matrix_columns_run");
  const std::uint64_t n = host::count_arg(f, n_, 2, "n");
  const std::uint64_t k = host::count_arg(f, k_, 3, "K");
  const double beta = host::real_scalar(f, beta_, 4, "beta");
  const std::uint64_t threads = host::thread_arg(f, threads_, 5, "threads");
  const std::uint64_t nk = host::element_count(f, n, k, 1, "distances");
  const double* distances =
      host::input_doubles(f, distances_, 1, "distances", nk);
  double* seen_out = host::output_doubles(f, seen_, 6, "seen", 2);
  host::check_distinct(f);
  // Rf_allocMatrix takes its dimensions as int, so a larger n or K could not survive the casts
  // below. The check is skipped when an earlier one has already failed.
  if (!f.failed && (n > INT_MAX || k > INT_MAX))
    host::fail(f, "argument 2 (n) and 3 (K) must each be at most %d", INT_MAX);
  host::raise_if_failed(f);
  host::when_out_of_memory(
      f,
      "point_stability() ran out of memory for its work on %llu threads "
      "(a few rows of K values each); free memory, or pass threads = 1 or "
      "fewer rows of d at a time",
      static_cast<unsigned long long>(threads));

  // The result, left uninitialised: the kernel writes every entry.
  SEXP out = Rf_protect(Rf_allocMatrix(REALSXP, static_cast<int>(n),
                                       static_cast<int>(k)));
  double* stability = REAL(out);
  bool interrupted = false;
  bool distances_nan = false, stability_nan = false;
  // The lambda only stores the outcome. R's error and interrupt are jumps that skip C++
  // destructors, so both wait until the lambda has returned.
  host::guarded(f, [&] {
    interrupted = host::stopped(run::stability_matrix_columns(
        stability, distances, n, k, beta, host::interruptible(threads),
        &distances_nan, &stability_nan));
  });
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  // Reached only by a finished run, so an error or an interrupt leaves the caller's `seen` as it
  // was.
  seen_out[0] = distances_nan ? 1.0 : 0.0;
  seen_out[1] = stability_nan ? 1.0 : 0.0;
  Rf_unprotect(1);
  return out;
}
