// The scalars of the scoring entry points, unpacked and checked in one
// order for _calculateScores, _score and the threaded _calculateScores_run.
#ifndef PERTURBIX_HOST_SCORING_ARGS_H
#define PERTURBIX_HOST_SCORING_ARGS_H

#include <cstdint>

#include "host/frame.h"

namespace perturbix {
namespace host {

// The seven scalars, in the same order from argument `first` on: n, K,
// seed, B, beta, permute, by_column.
struct ScoringScalars {
  std::uint64_t n, k, seed, b;
  double beta;
  bool permute, by_column;
};

inline ScoringScalars scoring_scalars(Frame& f, SEXP n, SEXP k, SEXP seed,
                                      SEXP b, SEXP beta, SEXP permute,
                                      SEXP by_column, int first) {
  ScoringScalars s;
  s.n = count_arg(f, n, first, "n");
  s.k = count_arg(f, k, first + 1, "K");
  s.seed = seed_arg(f, seed, first + 2, "seed");
  s.b = count_arg(f, b, first + 3, "B");
  s.beta = real_scalar(f, beta, first + 4, "beta");
  s.permute = flag_arg(f, permute, first + 5, "permute");
  s.by_column = flag_arg(f, by_column, first + 6, "by_column");
  return s;
}

}  // namespace host
}  // namespace perturbix

#endif  // PERTURBIX_HOST_SCORING_ARGS_H
