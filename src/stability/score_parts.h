// The per-cluster means of scoring, shared by the plain scoring routine and
// the threaded one (the rest they share is in scoring.h).
#ifndef PERTURBIX_STABILITY_SCORE_PARTS_H
#define PERTURBIX_STABILITY_SCORE_PARTS_H

#include <cstdint>

#include "perturbix.h"

namespace perturbix {
namespace detail {

// Where point i's stability in cluster j stands in an n*K matrix: at
// i * point_step + j * cluster_step, so that one routine serves a matrix
// stored row after row (point_step K, cluster_step 1) and one stored column
// after column (point_step 1, cluster_step n) with the same additions.
struct Strides {
  std::uint64_t point_step;
  std::uint64_t cluster_step;
};

inline Strides strides(Layout layout, std::uint64_t n, std::uint64_t k) {
  return layout == Layout::rows ? Strides{k, 1} : Strides{1, n};
}

// Mean over points of each point's stability in its own cluster, summed in
// point order from 0.0.
double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n, Strides at);

// Row c of the K*K matrix: mean stability row of the points labelled c.
void per_cluster_means(double* cluster_stability, const double* stability,
                       const std::int32_t* labels, std::uint64_t n,
                       std::uint64_t k, Strides at);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORE_PARTS_H
