// exp over arrays of doubles, with exactly the bits of the platform's
// scalar exp on every input, by one of three routes: the scalar exp itself
// (any platform), or its algorithm (exp_table.h) step by step in four lanes
// (AVX2 with fused multiply-add) or eight (AVX-512). The lane routes repeat
// the GNU C library's exp as it runs on processors with FMA: the same
// operations, fused in the same places, in the same order; inputs it
// treats apart go through the same special steps in the lanes (|x| below
// 2^-54, x from -1024 to -512, x at or below -1024), and the rest (NaN,
// x of 512 and above) through the scalar exp, lane by lane.
//
// A lane route is offered only where it is built (x86-64, GCC or Clang,
// the GNU C library), the processor runs it, and the process's exp gives
// its bits on a set of probe inputs, checked once per process: a C library
// whose exp differs (another version, or its variant for processors
// without FMA) keeps the scalar route.
#ifndef PERTURBIX_SIMD_EXP_LANES_H
#define PERTURBIX_SIMD_EXP_LANES_H

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__)
#define PERTURBIX_EXP_LANES 1
#else
#define PERTURBIX_EXP_LANES 0
#endif

namespace perturbix {
namespace lanes {

enum class ExpRoute { scalar, avx2, avx512 };

// out[i] = exp(in[i]) for i < n; out may be in.
typedef void (*ExpArray)(double* out, const double* in, std::uint64_t n);

// Whether the route runs here with the scalar exp's bits (scalar: always).
bool exp_route_available(ExpRoute route);
// The fastest route available here.
ExpRoute fastest_exp_route();
// The routine of a route; only for a route available here.
ExpArray exp_array(ExpRoute route);

// The routes themselves (the lane ones only where available).
void exp_scalar(double* out, const double* in, std::uint64_t n);
#if PERTURBIX_EXP_LANES
void exp_avx2(double* out, const double* in, std::uint64_t n);
void exp_avx512(double* out, const double* in, std::uint64_t n);
#endif

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_EXP_LANES_H
