// The largest entry of a row, as the scores and the stability image take it.
#ifndef PERTURBIX_SIMD_ROW_MAX_H
#define PERTURBIX_SIMD_ROW_MAX_H

#include <cstdint>

namespace perturbix {
namespace detail {

// The largest of row[0..k) (k >= 1), by strict comparison from the first
// entry on: a NaN after the first is passed over, a NaN first entry stays.
inline double row_max(const double* row, std::uint64_t k) {
  double m = row[0];
  for (std::uint64_t j = 1; j < k; ++j)
    if (row[j] > m) m = row[j];
  return m;
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_ROW_MAX_H
