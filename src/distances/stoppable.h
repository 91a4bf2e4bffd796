// The plain distance routines in a form that a caller on one thread can
// stop: each asks stop(context) before every block of eight columns of the
// packed vector (and the medoid routine before each cluster's column of
// output), and returns false as soon as it says to stop, leaving the output
// partly written; true once the output is complete, with the bits of the
// plain routine. A null `stop` never stops.
#ifndef PERTURBIX_DISTANCES_STOPPABLE_H
#define PERTURBIX_DISTANCES_STOPPABLE_H

#include <cstdint>

namespace perturbix {
namespace detail {

bool average_linkage_stoppable(double* distances, const std::int32_t* labels,
                               std::uint64_t n, std::uint64_t k,
                               const double* pairwise_distances,
                               bool (*stop)(void*), void* context);

// `nan_seen`, when given, is set to whether any packed distance is NaN
// (R's NA among them): the pass reads every pair once.
bool representative_stoppable(double* distances, const std::int32_t* labels,
                              std::uint64_t n, std::uint64_t k,
                              const double* pairwise_distances,
                              bool (*stop)(void*), void* context,
                              bool* nan_seen);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_STOPPABLE_H
