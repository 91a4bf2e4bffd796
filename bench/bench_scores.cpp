// Scoring n = 10^5 points, K = 8, B = 20 baselines under each shuffle scheme,
// against its floor: the 21 kernel calls the scoring makes (one on the real
// distances, one per baseline) on the same matrix.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "perturbix.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint64_t kPoints = 100000, kClusters = 8, kBaselines = 20;

struct Problem {
  std::vector<double> distances;
  std::vector<std::int32_t> labels;
};

const Problem& problem() {
  static const Problem p = [] {
    Problem q{std::vector<double>(kPoints * kClusters),
              std::vector<std::int32_t>(kPoints)};
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> u(0.5, 4.0);
    for (std::uint64_t i = 0; i < kPoints; ++i) {
      q.labels[i] = static_cast<std::int32_t>(i % kClusters);
      for (std::uint64_t j = 0; j < kClusters; ++j)
        q.distances[i * kClusters + j] =
            u(gen) * (j == i % kClusters ? 0.4 : 1.0);
    }
    return q;
  }();
  return p;
}

const char* const kSchemes[] = {"resample_all", "resample_by_column",
                                "permute_all", "permute_by_column"};

void scores(benchmark::State& state, int scheme) {
  const Problem& p = problem();
  std::vector<double> out(kBaselines), cluster(kClusters * kClusters),
      stability(kPoints * kClusters);
  const double* d = p.distances.data();
  for (auto _ : state) {
    perturbix::calculateScores<perturbix::RawIn>(
        out.data(), cluster.data(), stability.data(), d, p.labels.data(),
        kPoints, kClusters, 42, kBaselines, 1.0, scheme >= 2, scheme % 2 == 1);
    benchmark::DoNotOptimize(out.data());
  }
}

void kernel_calls(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<double> stability(kPoints * kClusters);
  for (auto _ : state) {
    for (std::uint64_t call = 0; call < kBaselines + 1; ++call)
      perturbix::stability_matrix(stability.data(), p.distances.data(),
                                  kPoints, kClusters, 1.0);
    benchmark::DoNotOptimize(stability.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  benchmark::RegisterBenchmark("kernel_x21", kernel_calls)
      ->Unit(benchmark::kMillisecond);
  for (int s = 0; s < 4; ++s) {
    const std::string name = std::string("calculateScores/") + kSchemes[s];
    benchmark::RegisterBenchmark(name.c_str(), scores, s)
        ->Unit(benchmark::kMillisecond);
    pairs.push_back({name, "kernel_x21", 1.5, "met"});
  }
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
