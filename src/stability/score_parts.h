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

// Its two steps, so that its columns can be summed on several threads:
// the sums of columns j_first .. j_end - 1 over the points labelled c, at
// (j - j_first) * K + c of `sums`, each from 0.0 in point order (and each
// cluster's points counted into `counts` unless it is null); then entry
// (c, j) as the sum at j * K + c over the count of cluster c.
void per_cluster_sums(double* sums, ConstMatrixView stability,
                      const std::int32_t* labels, std::uint64_t j_first,
                      std::uint64_t j_end, std::uint64_t* counts);
void means_from_sums(MatrixView cluster_stability, const double* sums,
                     const std::uint64_t* counts);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORE_PARTS_H
