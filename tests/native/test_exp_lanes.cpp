// The lane routes of exp (simd/exp_lanes.h) against the scalar exp, bit for
// bit, on a hundredth of exp_sweep's inputs (the full sweep: make
// exp-sweep), and the kernel's results through every exp route and thread
// count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "simd/exp_lanes.h"
#include "simd/exp_table.h"
#include "exp_inputs.h"
#include "perturbix.h"
#include "same_bits.h"
#include "stability/kernel_routes.h"

namespace {

using perturbix::lanes::ExpRoute;

const char* name_of(ExpRoute r) {
  return r == ExpRoute::avx2 ? "avx2" : r == ExpRoute::avx512 ? "avx512"
                                                              : "scalar";
}

// Whether this processor runs the route (whatever the probe found).
bool runs_here(ExpRoute r) {
#if PERTURBIX_EXP_LANES
  if (r == ExpRoute::avx2)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (r == ExpRoute::avx512) return __builtin_cpu_supports("avx512f");
#endif
  return r == ExpRoute::scalar;
}

// The routes this processor runs, each by its own routine: the checks
// below do not depend on the probe having let the route through.
std::vector<ExpRoute> routes_here() {
  std::vector<ExpRoute> routes;
  for (ExpRoute r : {ExpRoute::scalar, ExpRoute::avx2, ExpRoute::avx512})
    if (runs_here(r)) routes.push_back(r);
  return routes;
}

TEST(ExpLanes, TablesHoldTwoToTheJOver128) {
  for (std::uint64_t j = 0; j < 128; ++j) {
    const double h = exp_inputs::from_bits(perturbix::lanes::kExpScale[j] +
                                           (j << 45));
    const double t = exp_inputs::from_bits(perturbix::lanes::kExpTail[j]);
    const long double exact = std::exp2(static_cast<long double>(j) / 128);
    // H[j] is 2^(j/128) rounded, T[j] the rest: within the long double's
    // own error (2^-63) of it.
    EXPECT_LE(std::fabs(static_cast<long double>(h) - exact),
              0x1p-53L * (1 + 0x1p-10L))
        << "j " << j;
    EXPECT_LE(std::fabs(t), 0x1p-53) << "j " << j;
    EXPECT_LE(std::fabs(static_cast<long double>(h) * (1 + (long double)t) -
                        exact),
              0x1p-62L)
        << "j " << j;
  }
}

// Where the lane routes are built, the probe lets through every route the
// processor runs: the transcription holds for this C library's exp (a
// failure here means it no longer does, and the kernel has fallen back to
// the scalar exp).
TEST(ExpLanes, EveryRouteTheProcessorRunsIsOffered) {
  for (ExpRoute r : {ExpRoute::scalar, ExpRoute::avx2, ExpRoute::avx512})
    EXPECT_EQ(perturbix::lanes::exp_route_available(r), runs_here(r))
        << name_of(r);
  const ExpRoute fastest = perturbix::lanes::fastest_exp_route();
  EXPECT_TRUE(perturbix::lanes::exp_route_available(fastest));
  EXPECT_EQ(fastest, runs_here(ExpRoute::avx512) ? ExpRoute::avx512
                     : runs_here(ExpRoute::avx2) ? ExpRoute::avx2
                                                 : ExpRoute::scalar);
}

// Every set of the full sweep at a hundredth of its size (the special
// values whole): some 10^7 inputs through each lane route.
TEST(ExpLanes, EachRouteGivesTheScalarBitsOnEverySet) {
  std::uint64_t n_sets = 0;
  const exp_inputs::Set* sets = exp_inputs::sets(&n_sets);
  for (ExpRoute r : routes_here()) {
    const perturbix::lanes::ExpArray exps = perturbix::lanes::exp_array(r);
    for (std::uint64_t s = 0; s < n_sets; ++s) {
      const std::uint64_t count =
          sets[s].count < 1000 ? sets[s].count : sets[s].count / 100;
      std::vector<double> x(count), y(count);
      for (std::uint64_t i = 0; i < count; ++i) x[i] = sets[s].at(i, count);
      exps(y.data(), x.data(), count);
      std::uint64_t differ = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        if (same_bits(y[i], std::exp(x[i]))) continue;
        if (differ++ < 3)
          ADD_FAILURE() << name_of(r) << ", " << sets[s].name << ": exp("
                        << std::hexfloat << x[i] << ") = " << y[i]
                        << ", scalar " << std::exp(x[i]);
      }
      EXPECT_EQ(differ, 0u) << name_of(r) << ", " << sets[s].name;
    }
  }
}

// Any length (the last group partly filled), any alignment, in place or
// not, each lane of a group special or not: only the n outputs written.
TEST(ExpLanes, AnyLengthAndPlaceWritesOnlyItsOutputs) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double mixed[] = {-1.5,  -0.0,  -600.0, std::nan(""), -1100.0, -inf,
                          0x1p-60, 700.0, -745.1, -3.25,     -20.0,   -707.0,
                          1e-300, -512.0, 2.0,    -0.25,     -40.0,   -745.2,
                          -9.0};
  constexpr std::uint64_t kMost = sizeof mixed / sizeof mixed[0];
  for (ExpRoute r : routes_here()) {
    const perturbix::lanes::ExpArray exps = perturbix::lanes::exp_array(r);
    for (std::uint64_t n = 0; n <= kMost; ++n) {
      for (std::uint64_t offset : {0, 1, 3}) {
        for (std::uint64_t rotate = 0; rotate < 4; ++rotate) {
          std::vector<double> x(offset + n + 2, 123.0), y(offset + n + 2, 7.0);
          for (std::uint64_t i = 0; i < n; ++i)
            x[offset + i] = mixed[(i + rotate * 5) % kMost];
          std::vector<double> in_place = x;
          exps(y.data() + offset, x.data() + offset, n);
          exps(in_place.data() + offset, in_place.data() + offset, n);
          for (std::uint64_t i = 0; i < offset + n + 2; ++i) {
            const bool inside = i >= offset && i < offset + n;
            const double want = inside ? std::exp(x[i]) : 7.0;
            EXPECT_TRUE(same_bits(y[i], want))
                << name_of(r) << " n " << n << " offset " << offset << " at "
                << i;
            EXPECT_TRUE(same_bits(in_place[i], inside ? want : 123.0))
                << name_of(r) << " in place, n " << n << " at " << i;
          }
        }
      }
    }
  }
}

// Distances of every kind the kernel meets: spread out, nearly tied, tied,
// zero, tiny, infinite, NaN.
std::vector<double> mixed_distances(std::uint64_t n, std::uint64_t k,
                                    std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.05, 20.0);
  std::vector<double> d(n * k);
  for (double& v : d) v = u(gen);
  for (std::uint64_t i = 0; i < n; ++i) {
    double* row = d.data() + i * k;
    switch (i % 11) {
      case 1: row[k - 1] = row[0]; break;                       // a tie
      case 2: row[k / 2] = std::nextafter(row[0], 30.0); break;  // near tie
      case 3: row[1 % k] = 0.0; break;
      case 4: row[0] = 1e-300; break;
      case 5: row[k - 1] = std::numeric_limits<double>::infinity(); break;
      case 6: row[k / 2] = std::nan(""); break;
      case 7:
        for (std::uint64_t j = 0; j < k; ++j) row[j] = 1.0 + 1e-9 * j;
        break;
      default: break;
    }
  }
  return d;
}

// The four-row route through each exp route gives the two-row route's bits
// (which takes the scalar exp), fixed and general, at sharpness from none
// to infinite: exponents near 0, from -1024 to -512, among the subnormal
// results, below -1024, -inf and NaN (0 * inf).
TEST(ExpLanes, KernelGivesTheSameBitsThroughEveryExpRoute) {
  if (!perturbix::detail::quad_route_available()) GTEST_SKIP();
  const std::uint64_t n = 157;
  for (bool general : {false, true}) {
    for (std::uint64_t k : {2, 3, 4, 5, 8, 9, 16, 17, 31, 32, 33, 64, 65}) {
      for (double beta : {-1.0, 0.0, 0.3, 1.0, 4.6, 6.5, 9.0, 1000.0}) {
        const auto in = mixed_distances(n, k, static_cast<std::uint32_t>(k));
        std::vector<double> pairs(n * k, -7.0);
        perturbix::detail::kernel_by_route(pairs.data(), in.data(), n, k, beta,
                                           false, general);
        for (ExpRoute r : routes_here()) {
          if (!perturbix::lanes::exp_route_available(r)) continue;
          std::vector<double> quads(n * k, -7.0);
          perturbix::detail::kernel_by_route(quads.data(), in.data(), n, k,
                                             beta, true, general, r);
          for (std::uint64_t e = 0; e < n * k; ++e)
            ASSERT_TRUE(same_bits(quads[e], pairs[e]))
                << name_of(r) << " K " << k << " beta " << beta << " entry "
                << e << (general ? " general" : " fixed");
        }
      }
    }
  }
}

// The library's kernel, on any thread count, gives the two-row route's
// bits with the scalar exp.
TEST(ExpLanes, KernelOnEveryThreadCountGivesTheScalarExpBits) {
  const std::uint64_t n = 20011;
  for (std::uint64_t k : {2, 8, 16, 40}) {
    const auto in = mixed_distances(n, k, static_cast<std::uint32_t>(k + 3));
    std::vector<double> pairs(n * k, -7.0);
    perturbix::detail::kernel_by_route(pairs.data(), in.data(), n, k, 4.6,
                                       false, false);
    for (unsigned t : {1u, 2u, 3u, 8u}) {
      perturbix::RunOptions o;
      o.threads = t;
      std::vector<double> out(n * k, -7.0);
      EXPECT_EQ(perturbix::run::stability_matrix(out.data(), in.data(), n, k,
                                                 4.6, o),
                perturbix::RunStatus::completed);
      EXPECT_TRUE(same_bits(out, pairs)) << "K " << k << " threads " << t;
    }
  }
}

}  // namespace
