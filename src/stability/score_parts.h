// The per-cluster means of scoring, shared by the plain scoring routine and
// the threaded one (the rest they share is in scoring.h).
#ifndef PERTURBIX_STABILITY_SCORE_PARTS_H
#define PERTURBIX_STABILITY_SCORE_PARTS_H

#include <cstdint>

#include "perturbix.h"

namespace perturbix {
namespace detail {

// Mean over points of each point's stability in its own cluster, summed in
// point order from 0.0; either layout, the same additions.
double own_cluster_mean(ConstMatrixView stability, const std::int32_t* labels);

// Entry (c, j) of the K-by-K `cluster_stability`, in its own layout: the
// mean stability in cluster j of the points labelled c, summed in point
// order from 0.0.
void per_cluster_means(MatrixView cluster_stability, ConstMatrixView stability,
                       const std::int32_t* labels);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORE_PARTS_H
