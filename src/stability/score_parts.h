// The per-cluster means of scoring, shared by the plain scoring routine and
// the threaded one (the rest they share is in scoring.h).
#ifndef PERTURBIX_STABILITY_SCORE_PARTS_H
#define PERTURBIX_STABILITY_SCORE_PARTS_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Row c of the K*K matrix: mean stability row of the points labelled c.
void per_cluster_means(double* cluster_stability, const double* stability,
                       const std::int32_t* labels, std::uint64_t n,
                       std::uint64_t k);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORE_PARTS_H
