// _calculateScores and _score: scoring a clustering against shuffled
// baselines.
#include <vector>

#include "host/entry_points.h"
#include "host/scoring_args.h"
#include "perturbix.h"

using namespace perturbix;

using host::ScoringScalars;
using host::scoring_scalars;

SEXP _calculateScores(SEXP scores_, SEXP cluster_, SEXP stability_,
                      SEXP distances_, SEXP labels_, SEXP n_, SEXP k_,
                      SEXP seed_, SEXP b_, SEXP beta_, SEXP permute_,
                      SEXP by_column_) {
  host::Frame f = host::frame_for("_calculateScores");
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
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      calculateScores<RawIn>(scores, cluster, stability, distances, labels, n,
                             k, s.seed, b, s.beta, s.permute, s.by_column);
    });
    host::to_one_based(labels, n);
  }
  return host::status_result(f);
}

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
      std::vector<double> scores(b, 0.0);
      calculateScores<RawIn>(scores.data(), nullptr, nullptr, distances,
                             labels, n, k, s.seed, b, s.beta, s.permute,
                             s.by_column);
      double sum = 0.0;
      for (std::uint64_t i = 0; i < b; ++i) sum += scores[i];
      mean = sum / static_cast<double>(b);
    });
    host::to_one_based(labels, n);
  }
  return host::real_result(f, mean);
}
