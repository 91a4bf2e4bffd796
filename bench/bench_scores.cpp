// Scoring K = 8, B = 20 baselines under each shuffle scheme, at n = 10^5
// points (in cache) and n = 10^6 (where the shuffles' gathers leave it),
// against its floor: the 21 kernel calls the scoring makes (one on the real
// distances, one per baseline) on the same matrix.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "perturbix.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint64_t kClusters = 8, kBaselines = 20;
const std::uint64_t kSizes[] = {100000, 1000000};

struct Problem {
  std::vector<double> distances;
  std::vector<std::int32_t> labels;
};

const Problem& problem(std::uint64_t n) {
  static std::map<std::uint64_t, Problem> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  Problem q{std::vector<double>(n * kClusters), std::vector<std::int32_t>(n)};
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(0.5, 4.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    q.labels[i] = static_cast<std::int32_t>(i % kClusters);
    for (std::uint64_t j = 0; j < kClusters; ++j)
      q.distances[i * kClusters + j] =
          u(gen) * (j == i % kClusters ? 0.4 : 1.0);
  }
  return made.emplace(n, std::move(q)).first->second;
}

const char* const kSchemes[] = {"resample_all", "resample_by_column",
                                "permute_all", "permute_by_column"};

std::string size_name(std::uint64_t n) {
  return n == 100000 ? "n=1e5" : n == 1000000 ? "n=1e6" : std::to_string(n);
}

void scores(benchmark::State& state, std::uint64_t n, int scheme) {
  const Problem& p = problem(n);
  std::vector<double> out(kBaselines), cluster(kClusters * kClusters),
      stability(n * kClusters);
  const double* d = p.distances.data();
  for (auto _ : state) {
    perturbix::calculateScores<perturbix::RawIn>(
        out.data(), cluster.data(), stability.data(), d, p.labels.data(), n,
        kClusters, 42, kBaselines, 1.0, scheme >= 2, scheme % 2 == 1);
    benchmark::DoNotOptimize(out.data());
  }
}

void kernel_calls(benchmark::State& state, std::uint64_t n) {
  const Problem& p = problem(n);
  std::vector<double> stability(n * kClusters);
  for (auto _ : state) {
    for (std::uint64_t call = 0; call < kBaselines + 1; ++call)
      perturbix::stability_matrix(stability.data(), p.distances.data(), n,
                                  kClusters, 1.0);
    benchmark::DoNotOptimize(stability.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  for (std::uint64_t n : kSizes) {
    const std::string floor = "kernel_x21/" + size_name(n);
    benchmark::RegisterBenchmark(floor.c_str(), kernel_calls, n)
        ->Unit(benchmark::kMillisecond);
    for (int s = 0; s < 4; ++s) {
      const std::string name =
          "calculateScores/" + size_name(n) + "/" + kSchemes[s];
      benchmark::RegisterBenchmark(name.c_str(), scores, n, s)
          ->Unit(benchmark::kMillisecond);
      pairs.push_back({name, floor, n == 100000 ? 1.5 : 1.6, "met"});
    }
  }
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
