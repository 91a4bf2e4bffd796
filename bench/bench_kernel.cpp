// The stability kernel over 10^6 rows against two floors: the same number of
// exp calls (K - 1 per row) on arguments of the kernel's range, one by one
// through the scalar exp, and in arrays through the fastest exp route of
// simd/exp_lanes.h (the route the kernel takes; each lane route is also
// timed alone, beside the scalar exp). The kernel's divisions alone are
// timed beside the lane exp: each is defined as a division rounded on its
// own, so no route does with fewer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simd/exp_lanes.h"
#include "perturbix.h"
#include "ratio_reporter.h"
#include "stability/kernel_routes.h"

namespace {

constexpr std::uint64_t kRows = 1000000;
// The fixed routines (2..32, all of 17..32) and the general one (33, 64).
const std::uint64_t kClusters[] = {2,  3,  8,  16, 17, 18, 19, 20, 21, 22, 23,
                                   24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 64};

// Targets, as ratios to the scalar exp's floor: K = 2, 8 and 16 at most
// 2.0, 17..32 at most 3.0, 64 at most 3.5; to the lane exp's floor: K = 8
// and 16 at most 2.0.
double target(std::uint64_t k) {
  if (k == 2 || k == 8 || k == 16) return 2.0;
  if (k >= 17 && k <= 32) return 3.0;
  if (k == 64) return 3.5;
  return 0.0;
}
double lane_target(std::uint64_t k) { return k == 8 || k == 16 ? 2.0 : 0.0; }

std::vector<double> exp_arguments(std::uint64_t k) {
  std::vector<double> args(4096);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-double(k) * 1.7, 0.0);
  for (double& a : args) a = u(gen);
  return args;
}

std::vector<double> random_distances(std::uint64_t n, std::uint64_t k) {
  std::mt19937_64 gen(k);
  std::uniform_real_distribution<double> u(0.1, 10.0);
  std::vector<double> d(n * k);
  for (double& v : d) v = u(gen);
  return d;
}

void kernel(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> d = random_distances(kRows, k);
  std::vector<double> s(kRows * k);
  for (auto _ : state) {
    perturbix::stability_matrix(s.data(), d.data(), kRows, k, 1.0);
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
}

// n*(K-1) calls of exp on arguments spread over the kernel's range
// (t * lambda with t in [-K, 0]).
void exp_floor(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> args = exp_arguments(k);
  const std::uint64_t calls = kRows * (k - 1);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::uint64_t c = 0; c < calls; ++c) sum += std::exp(args[c & 4095]);
    benchmark::DoNotOptimize(sum);
  }
}

// The kernel's four-row route with its exp calls through a given route.
void kernel_by_exp(benchmark::State& state, perturbix::lanes::ExpRoute route) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> d = random_distances(kRows, k);
  std::vector<double> s(kRows * k);
  for (auto _ : state) {
    perturbix::detail::kernel_by_route(s.data(), d.data(), kRows, k, 1.0, true,
                                       false, route);
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
}

// The same count through a lane route, in arrays of 4 (K - 1) arguments:
// the kernel's four rows at a time.
void lane_floor(benchmark::State& state, perturbix::lanes::ExpRoute route) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> args = exp_arguments(k);
  std::vector<double> out(args.size());
  const perturbix::lanes::ExpArray exps = perturbix::lanes::exp_array(route);
  const std::uint64_t calls = kRows * (k - 1), batch = 4 * (k - 1);
  for (auto _ : state) {
    std::uint64_t at = 0;
    for (std::uint64_t c = 0; c < calls; c += batch) {
      if (at + batch > args.size()) at = 0;
      exps(out.data() + at, args.data() + at, batch);
      at += batch;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// The kernel's divisions alone: 5 K - 1 per row (K normalising, K
// reciprocals, K - 1 tail terms, 2 K in the stabilities), four lanes at a
// time as the wide route takes them, in eight independent chains.
typedef double Quad __attribute__((vector_size(32)));
__attribute__((target("avx2"))) double divide_chains(std::uint64_t count,
                                                    double seed) {
  Quad q[8];
  for (int c = 0; c < 8; ++c) q[c] = Quad{1.5, 2.5, 3.5, 4.5} + (seed + c);
  const Quad d = Quad{1.0000001, 1.0000002, 1.0000003, 1.0000004};
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (int c = 0; c < 8; ++c) q[c] = q[c] / d;
  for (int c = 0; c < static_cast<int>(count - i); ++c) q[c] = q[c] / d;
  double s = 0.0;
  for (int c = 0; c < 8; ++c) s += q[c][0] + q[c][3];
  return s;
}

// Divisions per row: 5 K - 1, or 5 in the closed form of K = 2.
std::uint64_t divisions_per_row(std::uint64_t k) {
  return k == 2 ? 5 : 5 * k - 1;
}

void division_floor(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t quads = kRows / 4 * divisions_per_row(k);
  for (auto _ : state) {
    double seed = 1.0;
    benchmark::DoNotOptimize(seed);  // a new value each time, for the compiler
    benchmark::DoNotOptimize(divide_chains(quads, seed));
  }
}

// Both together, four rows at a time: the lane exp of their 4 (K - 1)
// arguments, then their divisions, so that the two may overlap.
void exp_and_divisions(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> args = exp_arguments(k);
  std::vector<double> out(args.size());
  const perturbix::lanes::ExpArray exps =
      perturbix::lanes::exp_array(perturbix::lanes::fastest_exp_route());
  const std::uint64_t batch = 4 * (k - 1), quads = divisions_per_row(k);
  for (auto _ : state) {
    double seed = 1.0, sum = 0.0;
    benchmark::DoNotOptimize(seed);
    std::uint64_t at = 0;
    for (std::uint64_t r = 0; r < kRows; r += 4) {
      if (at + batch > args.size()) at = 0;
      exps(out.data() + at, args.data() + at, batch);
      sum += divide_chains(quads, seed + out[at]);
      at += batch;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void register_all() {
  using perturbix::lanes::ExpRoute;
  const ExpRoute fastest = perturbix::lanes::fastest_exp_route();
  for (std::uint64_t k : kClusters) {
    benchmark::RegisterBenchmark(("kernel/K=" + std::to_string(k)).c_str(),
                                 kernel)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("exp_floor/K=" + std::to_string(k)).c_str(),
                                 exp_floor)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lane_exp/K=" + std::to_string(k)).c_str(),
                                 lane_floor, fastest)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("divisions/K=" + std::to_string(k)).c_str(),
                                 division_floor)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("exp_and_divisions/K=" + std::to_string(k)).c_str(),
        exp_and_divisions)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
  }
  // The kernel through each exp route, at K = 2, 8, 16 and 64.
  if (perturbix::detail::quad_route_available()) {
    for (ExpRoute r : {ExpRoute::scalar, ExpRoute::avx2, ExpRoute::avx512}) {
      if (!perturbix::lanes::exp_route_available(r)) continue;
      const std::string route = r == ExpRoute::scalar ? "scalar"
                                : r == ExpRoute::avx2 ? "avx2"
                                                      : "avx512";
      for (std::int64_t k : {2, 8, 16, 64})
        benchmark::RegisterBenchmark(
            ("kernel_exp_" + route + "/K=" + std::to_string(k)).c_str(),
            kernel_by_exp, r)
            ->Arg(k)
            ->Unit(benchmark::kMillisecond);
    }
  }
  // Each lane route alone, at K = 16.
  for (ExpRoute r : {ExpRoute::avx2, ExpRoute::avx512}) {
    if (!perturbix::lanes::exp_route_available(r)) continue;
    const std::string name =
        r == ExpRoute::avx2 ? "lane_exp_avx2/K=16" : "lane_exp_avx512/K=16";
    benchmark::RegisterBenchmark(name.c_str(), lane_floor, r)
        ->Arg(16)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  for (std::uint64_t k : kClusters) {
    const std::string kk = "K=" + std::to_string(k);
    const double t = target(k);
    pairs.push_back({"kernel/" + kk, "exp_floor/" + kk, t, t > 0 ? "met" : ""});
  }
  for (std::uint64_t k : kClusters) {
    const std::string kk = "K=" + std::to_string(k);
    const double t = lane_target(k);
    pairs.push_back({"kernel/" + kk, "lane_exp/" + kk, t, t > 0 ? "met" : ""});
  }
  // The kernel's divisions alone, and the lane exp and the divisions
  // together, against the lane exp of the same rows (above 1: they cost
  // more than the exp calls alone); the kernel against the two together.
  for (std::uint64_t k : kClusters) {
    const std::string kk = "K=" + std::to_string(k);
    pairs.push_back({"divisions/" + kk, "lane_exp/" + kk, 0, ""});
    pairs.push_back({"exp_and_divisions/" + kk, "lane_exp/" + kk, 0, ""});
    pairs.push_back({"kernel/" + kk, "exp_and_divisions/" + kk, 0, ""});
  }
  // The kernel through each lane exp route against the same kernel through
  // the scalar exp (below 1: faster).
  for (const char* k : {"K=2", "K=8", "K=16", "K=64"})
    for (const char* route : {"avx2", "avx512"})
      pairs.push_back({std::string("kernel_exp_") + route + "/" + k,
                       std::string("kernel_exp_scalar/") + k, 0, ""});
  // The lane routes against the scalar exp (below 1: faster).
  pairs.push_back({"lane_exp_avx2/K=16", "exp_floor/K=16", 0, ""});
  pairs.push_back({"lane_exp_avx512/K=16", "exp_floor/K=16", 0, ""});
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
