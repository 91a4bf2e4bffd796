// The stability kernel over 10^6 rows against its floor: the same number of
// exp calls (K - 1 per row) on arguments of the kernel's range.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "perturbix.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint64_t kRows = 1000000;
// The fixed routines (2..32, all of 17..32) and the general one (33, 64).
const std::uint64_t kClusters[] = {2,  3,  8,  16, 17, 18, 19, 20, 21, 22, 23,
                                   24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 64};

// Targets, as ratios to the floor: K = 2, 8 and 16 at most 2.0, 17..32 at
// most 3.0, 64 at most 3.5.
double target(std::uint64_t k) {
  if (k == 2 || k == 8 || k == 16) return 2.0;
  if (k >= 17 && k <= 32) return 3.0;
  if (k == 64) return 3.5;
  return 0.0;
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
  std::vector<double> args(4096);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-double(k) * 1.7, 0.0);
  for (double& a : args) a = u(gen);
  const std::uint64_t calls = kRows * (k - 1);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::uint64_t c = 0; c < calls; ++c) sum += std::exp(args[c & 4095]);
    benchmark::DoNotOptimize(sum);
  }
}

void register_all() {
  for (std::uint64_t k : kClusters) {
    benchmark::RegisterBenchmark(("kernel/K=" + std::to_string(k)).c_str(),
                                 kernel)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("exp_floor/K=" + std::to_string(k)).c_str(),
                                 exp_floor)
        ->Arg(static_cast<std::int64_t>(k))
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
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
