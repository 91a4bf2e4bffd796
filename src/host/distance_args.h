// The arguments of the distance entry points (average linkage and medoids),
// unpacked and checked in one order for the plain entry points and the
// threaded _cluster_distances_run.
#ifndef PERTURBIX_HOST_DISTANCE_ARGS_H
#define PERTURBIX_HOST_DISTANCE_ARGS_H

#include <cstdint>

#include "host/frame.h"

namespace perturbix {
namespace host {

struct DistanceArgs {
  double* distances;
  std::int32_t* labels;  // 1-based as R holds them
  std::uint64_t n, k;
  const double* pairwise;
};

// Arguments 1 to 5: distances (n*K), labels (n), n, K, pairwise_distances
// (n(n-1)/2, a dist object whose Size, when it has one, must be n). The
// caller unpacks any further argument, then calls check_distinct.
DistanceArgs distance_args(Frame& f, SEXP distances_, SEXP labels_, SEXP n_,
                           SEXP k_, SEXP pairwise_);

}  // namespace host
}  // namespace perturbix

#endif  // PERTURBIX_HOST_DISTANCE_ARGS_H
