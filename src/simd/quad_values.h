// Included first by a file that builds the wide routines. Quads pass there
// only between helpers that are inlined into code compiled for AVX2, never
// through a call, so the compilers' note that passing them by value outside
// AVX2 code would change the calling convention does not apply; it is
// silenced for the rest of the file.
#ifndef PERTURBIX_SIMD_QUAD_VALUES_H
#define PERTURBIX_SIMD_QUAD_VALUES_H

#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#endif  // PERTURBIX_SIMD_QUAD_VALUES_H
