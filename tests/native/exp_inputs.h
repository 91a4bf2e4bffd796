// The inputs on which the lane routes of simd/exp_lanes.h are held to the
// scalar exp's bits, in named sets: the kernel's whole range (x <= 0) and
// its common part, results among the subnormals, the edges of every table
// interval, the thresholds where the scalar routine changes its steps, the
// positive side, random bit patterns (every exponent, NaN payloads) and the
// special values. Input i of a set of `count` depends on i and count only,
// so a sweep can be split among threads, and a smaller count spreads over
// the same ground.
#ifndef PERTURBIX_TESTS_EXP_INPUTS_H
#define PERTURBIX_TESTS_EXP_INPUTS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace exp_inputs {

inline std::uint64_t mix(std::uint64_t z) {  // splitmix64's finaliser
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

inline double unit(std::uint64_t i, std::uint64_t salt) {  // [0, 1)
  return static_cast<double>(mix(i ^ (salt << 56)) >> 11) * 0x1p-53;
}

inline double from_bits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// x moved by `steps` units in the last place (either sign).
inline double step_from(double x, long steps) {
  const double to = steps < 0 ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  for (long s = 0; s < (steps < 0 ? -steps : steps); ++s)
    x = std::nextafter(x, to);
  return x;
}

// Table intervals: k from -137621 (x about -745.2) to 131072 (x about 709);
// the edge between k and k + 1 lies at x = (k + 1/2) ln2/128; each edge is
// taken with the 16 doubles on either side.
constexpr long kFirstEdge = -137621, kEdges = 137621 + 131072;
constexpr long kEdgeReach = 16, kPerEdge = 2 * kEdgeReach + 1;

inline double edge_input(std::uint64_t i, std::uint64_t count) {
  const std::uint64_t taken = count / kPerEdge ? count / kPerEdge : 1;
  const std::uint64_t e = (i / kPerEdge) * kEdges / taken;
  const double k = static_cast<double>(kFirstEdge + static_cast<long>(e));
  const double at = (k + 0.5) * (0x1.62e42fefa39efp-1 / 128.0);
  return step_from(at, static_cast<long>(i % kPerEdge) - kEdgeReach);
}

// Where the scalar exp changes its steps or its results change kind: the
// result's last subnormal and its last normal, |x| = 512, 1024 and 2^-54,
// overflow; each with 2^17 doubles on either side.
constexpr double kThresholds[] = {
    -745.1332191019412, -708.3964185322641, -512.0, -1024.0,
    709.782712893384,   512.0,              -0x1p-54, 0x1p-54};
constexpr long kThresholdReach = 1L << 17;

inline double threshold_input(std::uint64_t i, std::uint64_t count) {
  constexpr std::uint64_t n = sizeof kThresholds / sizeof kThresholds[0];
  const std::uint64_t per = count / n ? count / n : 1;
  const std::uint64_t t = (i / per) % n, j = i % per;
  const long reach = static_cast<long>(per / 2) < kThresholdReach
                         ? static_cast<long>(per / 2)
                         : kThresholdReach;
  const long offset = per > 1 ? static_cast<long>(j * (2 * reach) / (per - 1))
                              : 0;
  const double x = kThresholds[t];
  // Stepping bit by bit from x: far enough apart for a threshold's side.
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  const long d = offset - reach;
  const bool toward_zero = (d < 0) != (x < 0);  // |x| down
  const std::uint64_t m = static_cast<std::uint64_t>(d < 0 ? -d : d);
  return from_bits(toward_zero ? b - m : b + m);
}

inline double special_input(std::uint64_t i) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::uint64_t bits[] = {
      0x7ff8000000000000ULL, 0xfff8000000000000ULL,  // quiet NaN, either sign
      0x7ff0000000000001ULL, 0xfff4000000000000ULL,  // signalling NaN
      0x7ff8dead0000beefULL, 0xfffdeadbeef00001ULL,  // payloads
      0x0000000000000001ULL, 0x8000000000000001ULL,  // least subnormal
      0x000fffffffffffffULL, 0x800fffffffffffffULL,  // greatest subnormal
      0x0010000000000000ULL, 0x8010000000000000ULL,  // least normal
      0x7fefffffffffffffULL, 0xffefffffffffffffULL,  // greatest finite
  };
  constexpr std::uint64_t nb = sizeof bits / sizeof bits[0];
  if (i < nb) return from_bits(bits[i]);
  const double values[] = {0.0, -0.0, inf, -inf, 1.0, -1.0, 0.5, -0.5};
  return values[(i - nb) % (sizeof values / sizeof values[0])];
}
constexpr std::uint64_t kSpecials = 14 + 8;

struct Set {
  const char* name;
  std::uint64_t count;  // in the full sweep
  double (*at)(std::uint64_t i, std::uint64_t count);
};

// The sets of the full sweep (10^9 inputs and more).
inline const Set* sets(std::uint64_t* n) {
  static const Set all[] = {
      {"x in [-750, 0], uniform", 500000000,
       [](std::uint64_t i, std::uint64_t) { return -750.0 * unit(i, 1); }},
      {"x in [-40, 0], uniform", 200000000,
       [](std::uint64_t i, std::uint64_t) { return -40.0 * unit(i, 2); }},
      {"x in [-1, 0], uniform", 50000000,
       [](std::uint64_t i, std::uint64_t) { return -unit(i, 3); }},
      {"subnormal results, x in [-745.2, -708.3]", 100000000,
       [](std::uint64_t i, std::uint64_t) {
         return -708.3 - 36.9 * unit(i, 4);
       }},
      {"x in [0, 710], uniform", 50000000,
       [](std::uint64_t i, std::uint64_t) { return 710.0 * unit(i, 5); }},
      {"random bit patterns", 100000000,
       [](std::uint64_t i, std::uint64_t) { return from_bits(mix(i ^ 6)); }},
      {"table interval edges, 16 doubles either side", kEdges * kPerEdge,
       edge_input},
      {"thresholds, 2^17 doubles either side",
       8 * 2 * static_cast<std::uint64_t>(kThresholdReach) + 8,
       threshold_input},
      {"special values", kSpecials,
       [](std::uint64_t i, std::uint64_t) { return special_input(i); }},
  };
  *n = sizeof all / sizeof all[0];
  return all;
}

}  // namespace exp_inputs

#endif  // PERTURBIX_TESTS_EXP_INPUTS_H
