// _calculateScores and _score (on the calling thread, the matrices row
// after row), _calculateScores_run and _calculateScores_range_run (on
// threads, in R's column layout, stopped by Ctrl-C): scoring a clustering
// against shuffled baselines, every one from one unpacking.
#include <vector>

#include "host/entry_points.h"
#include "host/interrupt.h"
#include "host/scoring_args.h"
#include "perturbix.h"

using namespace perturbix;

using host::ScoringScalars;
using host::scoring_scalars;

// Scores on the calling thread with no interrupt hook, so Ctrl-C has no effect until the call
// returns. Results go into the caller's `scores_`, `cluster_` and `stability_`, and the return
// value carries only the status.
SEXP _calculateScores(SEXP scores_, SEXP cluster_, SEXP stability_,
                      SEXP distances_, SEXP labels_, SEXP n_, SEXP k_,
                      SEXP seed_, SEXP b_, SEXP beta_, SEXP permute_,
                      SEXP by_column_) {
  host::Frame f = host::frame_for("_calculateScores");
  // The last argument is the position of n. The other scalars follow it, so seed is named as
  // argument 8 and by_column as 12 in messages.
  const ScoringScalars s = scoring_scalars(f, n_, k_, seed_, b_, beta_,
                                           permute_, by_column_, 6);
  const std::uint64_t n = s.n, k = s.k, b = s.b;
  const std::uint64_t nk = host::element_count(f, n, k, 3, "stability");
  const std::uint64_t kk = host::element_count(f, k, k, 2, "cluster_stability");
  double* scores = host::output_doubles(f, scores_, 1, "scores", b);
  double* cluster =
      host::output_doubles(f, cluster_, 2, "cluster_stability", kk);
  double* stability = host::output_doubles(f, stability_, 3, "stability", nk);
  const double* distances =
      host::input_doubles(f, distances_, 4, "distances", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 5, "labels", n, k);
  host::check_distinct(f);

  if (!f.failed) {
    // The routine indexes clusters from 0 and R from 1. The shift is in place, so its undoing
    // stands after host::guarded, where it also runs when the routine has failed.
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      calculateScores<RawIn>(scores, cluster, stability, distances, labels, n,
                             k, s.seed, b, s.beta, s.permute, s.by_column);
    });
    host::to_one_based(labels, n);
  }
  return host::status_result(f);
}

// Returns only the mean of the B baseline scores. It takes no output arrays, so the scalars start
// at argument 3, right after distances and labels.
SEXP _score(SEXP distances_, SEXP labels_, SEXP n_, SEXP k_, SEXP seed_,
            SEXP b_, SEXP beta_, SEXP permute_, SEXP by_column_) {
  host::Frame f = host::frame_for("_score");
  const ScoringScalars s = scoring_scalars(f, n_, k_, seed_, b_, beta_,
                                           permute_, by_column_, 3);
  const std::uint64_t n = s.n, k = s.k, b = s.b;
  const std::uint64_t nk = host::element_count(f, n, k, 1, "distances");
  const double* distances =
      host::input_doubles(f, distances_, 1, "distances", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 2, "labels", n, k);
  host::check_distinct(f);

  double mean = 0.0;
  if (!f.failed) {
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      // Held inside the lambda for two reasons: a failed allocation is recorded in f, and the
      // memory is freed before real_result can raise that error by R's jump.
      std::vector<double> scores(b, 0.0);
      // The two null pointers stand where _calculateScores passes its cluster_stability and
      // stability arrays, which this entry has no place for.
      calculateScores<RawIn>(scores.data(), nullptr, nullptr, distances,
                             labels, n, k, s.seed, b, s.beta, s.permute,
                             s.by_column);
      double sum = 0.0;
      for (std::uint64_t i = 0; i < b; ++i) sum += scores[i];
      mean = sum / static_cast<double>(b);
    });
    // Runs before the result is made, so the caller sees 1-based labels again even when the score
    // failed and `mean` is still 0.
    host::to_one_based(labels, n);
  }
  return host::real_result(f, mean);
}

namespace {

// _calculateScores_run and _calculateScores_range_run: one unpacking, one
// call. `first_` is null for the whole score (its baselines from the first).
SEXP score_run(const char* entry, SEXP scores_, SEXP cluster_, SEXP stability_,
               SEXP distances_, SEXP labels_, SEXP n_, SEXP k_, SEXP seed_,
               SEXP b_, SEXP beta_, SEXP permute_, SEXP by_column_,
               SEXP threads_, SEXP first_) {
  // `entry` is the name of the calling entry point, so that both share this code while each keeps
  // its own name in the frame.
  host::Frame f = host::frame_for(entry);
  const host::ScoringScalars s = host::scoring_scalars(
      f, n_, k_, seed_, b_, beta_, permute_, by_column_, 6);
  const std::uint64_t n = s.n, k = s.k, b = s.b;
  const std::uint64_t threads = host::thread_arg(f, threads_, 13, "threads");
  // Null here is a C++ null from the whole-score entry, which has no argument 14; its baselines
  // start at 0.
  const std::uint64_t first =
      first_ == nullptr ? 0 : host::count_arg(f, first_, 14, "first");
  const std::uint64_t nk = host::element_count(f, n, k, 3, "stability");
  const std::uint64_t kk = host::element_count(f, k, k, 2, "cluster_stability");
  double* scores = host::output_doubles(f, scores_, 1, "scores", b);
  double* cluster = host::output_doubles(f, cluster_, 2, "cluster_stability", kk);
  double* stability = host::output_doubles(f, stability_, 3, "stability", nk);
  const double* distances =
      host::input_doubles(f, distances_, 4, "distances", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 5, "labels", n, k);
  host::check_distinct(f);
  // Set after the checks, as the text quotes threads, n and K, and before the guarded call, whose
  // memory failures it describes.
  host::when_out_of_memory(
      f,
      "stability_score() ran out of memory for its work on %llu threads "
      "(each thread past the first may hold its own shuffled copy of the "
      "%llu-by-%llu distances); pass fewer threads (threads = 1 holds the "
      "least), fewer baselines, or fewer points",
      static_cast<unsigned long long>(threads),
      static_cast<unsigned long long>(n), static_cast<unsigned long long>(k));

  bool interrupted = false;
  if (!f.failed) {
    // From here to the shift back the caller's labels are 0-based, so errors and interrupts are
    // only recorded in that stretch.
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      interrupted = host::stopped(run::calculateScores_columns_range(
          scores, cluster, stability, distances, labels, n, k, s.seed, first,
          b, s.beta, s.permute, s.by_column, host::interruptible(threads)));
    });
    host::to_one_based(labels, n);
  }
  // Raises an error before an interrupt, and returns the status only when there was neither. It
  // must stay the last step, since a raise does not come back here.
  return host::status_or_interrupt(f, interrupted);
}

}  // namespace

// The whole score: passes nullptr for `first_`, so the baselines count from 0.
SEXP _calculateScores_run(SEXP scores_, SEXP cluster_, SEXP stability_,
                          SEXP distances_, SEXP labels_, SEXP n_, SEXP k_,
                          SEXP seed_, SEXP b_, SEXP beta_, SEXP permute_,
                          SEXP by_column_, SEXP threads_) {
  return score_run("_calculateScores_run", scores_, cluster_, stability_,
                   distances_, labels_, n_, k_, seed_, b_, beta_, permute_,
                   by_column_, threads_, nullptr);
}

// Part of a score: `first_` comes last, as argument 14, which leaves the 13 before it numbered as
// in _calculateScores_run.
SEXP _calculateScores_range_run(SEXP scores_, SEXP cluster_, SEXP stability_,
                                SEXP distances_, SEXP labels_, SEXP n_,
                                SEXP k_, SEXP seed_, SEXP b_, SEXP beta_,
                                SEXP permute_, SEXP by_column_, SEXP threads_,
                                SEXP first_) {
  return score_run("_calculateScores_range_run", scores_, cluster_,
                   stability_, distances_, labels_, n_, k_, seed_, b_, beta_,
                   permute_, by_column_, threads_, first_);
}

// Reports how a score of this size would be run on these threads, from sizes and flags alone, with
// no distances or labels. Returns a named double vector of three values.
SEXP _score_plan(SEXP n_, SEXP k_, SEXP b_, SEXP permute_, SEXP by_column_,
                 SEXP threads_) {
  host::Frame f = host::frame_for("_score_plan");
  const std::uint64_t n = host::count_arg(f, n_, 1, "n");
  const std::uint64_t k = host::count_arg(f, k_, 2, "K");
  const std::uint64_t b = host::count_arg(f, b_, 3, "B");
  const bool permute = host::flag_arg(f, permute_, 4, "permute");
  const bool by_column = host::flag_arg(f, by_column_, 5, "by_column");
  const std::uint64_t threads = host::thread_arg(f, threads_, 6, "threads");
  // Raised before plan_score, so that a plan is never made from arguments that failed their
  // checks.
  host::raise_if_failed(f);
  const ScorePlan plan = plan_score(n, k, b, shuffle_scheme(permute, by_column),
                                    host::interruptible(threads));
  SEXP out = Rf_protect(Rf_allocVector(REALSXP, 3));
  // Both vectors are protected because Rf_mkChar and Rf_setAttrib can allocate, and a collection
  // then would free an unprotected one.
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
  const char* fields[] = {"together", "extra_matrices", "peak_bytes"};
  for (int i = 0; i < 3; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
  // One double vector holds a flag, a count and a size, so the flag becomes 1 or 0. The order must
  // match `fields` above, as the names are attached by position.
  REAL(out)[0] = plan.baselines_together ? 1.0 : 0.0;
  REAL(out)[1] = static_cast<double>(plan.extra_matrices);
  REAL(out)[2] = plan.peak_bytes;
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(2);
  return out;
}
