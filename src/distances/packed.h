// Packed pairwise distances: the n(n-1)/2 distances between distinct points,
// the lower triangle of the distance matrix stored column after column (the
// layout of R's dist). Column a holds d(a, a+1), ..., d(a, n-1).
//
// Index arithmetic is unsigned 64-bit throughout: n(n-1)/2 outgrows 32 bits
// from n = 92682 on.
#ifndef PERTURBIX_DISTANCES_PACKED_H
#define PERTURBIX_DISTANCES_PACKED_H

#include <cstdint>

#include "perturbix.h"

namespace perturbix {
namespace packed {

// Number of distances among n points (the public header's).
using perturbix::pair_count;

// Position of d(a, a+1), the first entry of column a (a < n): n*a - a(a+1)/2.
// a(a+1) is even, so the halving is exact.
inline std::uint64_t column_start(std::uint64_t n, std::uint64_t a) {
  return n * a - a * (a + 1) / 2;
}

// Position of d(lo, hi) for lo < hi.
inline std::uint64_t index(std::uint64_t n, std::uint64_t lo,
                           std::uint64_t hi) {
  return column_start(n, lo) + (hi - lo - 1);
}

// d(a, b) for any two points: symmetric, and 0 without a read when a == b.
inline double distance(const double* pairwise, std::uint64_t n,
                       std::uint64_t a, std::uint64_t b) {
  if (a == b) return 0.0;
  return a < b ? pairwise[index(n, a, b)] : pairwise[index(n, b, a)];
}

}  // namespace packed
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_PACKED_H
