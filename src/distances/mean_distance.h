// The mean distance from a point to a cluster, from its summed distances:
// one rule for the plain and the threaded average linkage.
#ifndef PERTURBIX_DISTANCES_MEAN_DISTANCE_H
#define PERTURBIX_DISTANCES_MEAN_DISTANCE_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Over the cluster's size, or over the other members for the point's own
// cluster; 0 (the sum over no member) when there is none.
inline double mean_distance(double sum, std::uint64_t size, bool own) {
  std::uint64_t c = own ? size - 1 : size;
  if (c == 0) c = 1;
  return sum / static_cast<double>(c);
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_MEAN_DISTANCE_H
