// Two doubles side by side, the one vector type of the core. Every lane
// operation is an ordinary IEEE operation rounded on its own, so code that
// works in pairs gives exactly the bits of code that works one value at a
// time. The core requires GNU vector extensions (GCC and Clang).
#ifndef PERTURBIX_SIMD_LANE_PAIR_H
#define PERTURBIX_SIMD_LANE_PAIR_H

#include <cstring>

namespace perturbix {
namespace lanes {

// Two doubles; + - * / and comparisons act lane by lane, and a scalar
// operand stands for the pair holding it twice.
typedef double Pair __attribute__((vector_size(16)));
// What a comparison of two pairs gives: all bits set in a lane where it
// holds, all clear where it does not.
typedef long long Mask __attribute__((vector_size(16)));

// One 16-byte access that needs only the alignment of a double.
inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// Two 8-byte accesses, for arrays that are also written and read one
// element at a time: a 16-byte load of two separate 8-byte stores would
// stall store-to-load forwarding.
inline Pair load_halves(const double* p) { return Pair{p[0], p[1]}; }
inline void store_halves(double* p, Pair v) {
  p[0] = v[0];
  p[1] = v[1];
}

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_LANE_PAIR_H
