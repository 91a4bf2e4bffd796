// Four doubles side by side: the wide value type of the routines that are
// also built for AVX2 and chosen at run time where the processor has it.
// As with lane pairs, every lane operation is an ordinary IEEE operation
// rounded on its own, so four rows at a time give exactly the bits of one
// row at a time. Only code compiled for AVX2 may operate on these values.
#ifndef PERTURBIX_SIMD_LANE_QUAD_H
#define PERTURBIX_SIMD_LANE_QUAD_H

#if defined(__x86_64__) && defined(__GNUC__)
// The wide routines exist (x86-64, GCC or Clang).
#define PERTURBIX_WIDE_LANES 1
#define PERTURBIX_WIDE_TARGET __attribute__((target("avx2")))
#else
#define PERTURBIX_WIDE_LANES 0
#endif

namespace perturbix {
namespace lanes {

typedef double Quad __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));

// Whether this processor (and its operating system) runs AVX2 code.
inline bool wide_lanes_available() {
#if PERTURBIX_WIDE_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_LANE_QUAD_H
