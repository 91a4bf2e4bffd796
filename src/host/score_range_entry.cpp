// _calculateScores_range_run: a range of a score's baselines, for a score
// whose baselines are spread over processes or machines. Checked as
// _calculateScores_run is; the labels are shifted and restored around the
// call, and any error or interrupt is raised from this frame.
#include <cstdint>

#include "host/interrupt.h"
#include "host/run_entries.h"
#include "perturbix.h"

using namespace perturbix;

// Scores `b_` baselines starting from number `first_`, counted from 0 within the score, and writes
// them to `scores_`, which therefore has B values and not the size of the whole score. The seed is
// passed on unchanged together with first.
SEXP _calculateScores_range_run(SEXP scores_, SEXP cluster_, SEXP stability_,
                                SEXP distances_, SEXP labels_, SEXP n_,
                                SEXP k_, SEXP seed_, SEXP first_, SEXP b_,
                                SEXP beta_, SEXP permute_, SEXP by_column_,
                                SEXP threads_) {
  host::Frame f = host::frame_for("_calculateScores_range_run");
  const std::uint64_t n = host::count_arg(f, n_, 6, "n");
  const std::uint64_t k = host::count_arg(f, k_, 7, "K");
  const std::uint64_t seed = host::seed_arg(f, seed_, 8, "seed");
  const std::uint64_t first = host::count_arg(f, first_, 9, "first");
  const std::uint64_t b = host::count_arg(f, b_, 10, "B");
  const double beta = host::real_scalar(f, beta_, 11, "beta");
  const bool permute = host::flag_arg(f, permute_, 12, "permute");
  const bool by_column = host::flag_arg(f, by_column_, 13, "by_column");
  const std::uint64_t threads = host::thread_arg(f, threads_, 14, "threads");
  // Sizes are worked out before the arrays, which are checked against them: for n = 100 and K = 3,
  // 300 values for stability and distances and 9 for cluster_stability.
  const std::uint64_t nk = host::element_count(f, n, k, 3, "stability");
  const std::uint64_t kk = host::element_count(f, k, k, 2, "cluster_stability");
  double* scores = host::output_doubles(f, scores_, 1, "scores", b);
  double* cluster = host::output_doubles(f, cluster_, 2, "cluster_stability", kk);
  double* stability = host::output_doubles(f, stability_, 3, "stability", nk);
  const double* distances =
      host::input_doubles(f, distances_, 4, "distances", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 5, "labels", n, k);
  host::check_distinct(f);

  bool interrupted = false;
  if (!f.failed) {
    // Shifts the caller's labels in place. Nothing between here and the shift back may jump to R,
    // or the caller would be left with 0-based labels.
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      interrupted = run::calculateScores_columns_range(
                        scores, cluster, stability, distances, labels, n, k,
                        seed, first, b, beta, permute, by_column,
                        host::interruptible(threads)) ==
                    RunStatus::interrupted;
    });
    host::to_one_based(labels, n);
  }
  // Called with the labels restored and the lambda's frames gone, because it may not return: it
  // raises a recorded error first, then an interrupt.
  return host::status_or_interrupt(f, interrupted);
}
