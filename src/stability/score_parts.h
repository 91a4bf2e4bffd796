// The per-cluster means of scoring, shared by the plain scoring routine and
// the threaded one (the rest they share is in scoring.h).
#ifndef PERTURBIX_STABILITY_SCORE_PARTS_H
#define PERTURBIX_STABILITY_SCORE_PARTS_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Where point i's stability in cluster j stands in an n*K matrix: at
// i * point_step + j * cluster_step, so that one routine serves a matrix
// stored row after row (point_step K, cluster_step 1) and one stored column
// after column (point_step 1, cluster_step n) with the same additions.
struct Layout {
  std::uint64_t point_step;
  std::uint64_t cluster_step;
};

inline Layout by_rows(std::uint64_t k) { return Layout{k, 1}; }
inline Layout by_columns(std::uint64_t n) { return Layout{1, n}; }

// Mean over points of each point's stability in its own cluster, summed in
// point order from 0.0.
double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n, Layout layout);

// Row c of the K*K matrix: mean stability row of the points labelled c.
void per_cluster_means(double* cluster_stability, const double* stability,
                       const std::int32_t* labels, std::uint64_t n,
                       std::uint64_t k, Layout layout);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORE_PARTS_H
