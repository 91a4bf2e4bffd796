// Equality to the bit, as the tests and the fuzz targets compare results:
// the sign of zero and the payload of a NaN count.
#ifndef PERTURBIX_TESTS_SAME_BITS_H
#define PERTURBIX_TESTS_SAME_BITS_H

#include <cstdint>
#include <cstring>
#include <vector>

inline std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

inline bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

inline bool same_bits(const std::vector<double>& a,
                      const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

#endif  // PERTURBIX_TESTS_SAME_BITS_H
