// Scoring K = 8, B = 20 baselines under each shuffle scheme, at n = 10^5
// points (in cache) and n = 10^6 (where the shuffles' gathers leave it),
// against its floor: the 21 kernel calls the scoring makes (one on the real
// distances, one per baseline) on the same matrix.
//
// Three schemes read or exchange every entry of a baseline at a random place
// in the whole matrix; at n = 10^6 (64 MB) each such access goes to memory,
// and how many a core has in flight bounds them, not the code. A second
// floor measures that bound on this machine in the same run: the 21 kernel
// calls plus, per baseline, n*K loads from random places of an n*K array on
// large pages, each prefetched ahead as the library's reads are (no exact
// draws, no copies, no exchanges). Those schemes' target is 1.25 times that
// floor; permute_by_column's is 1.6 times its kernel calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// `count` doubles on large pages where the system gives them.
struct LargeArray {
  explicit LargeArray(std::uint64_t count) {
    constexpr std::size_t kPage = std::size_t{1} << 21;
    const std::size_t bytes = (count * sizeof(double) + kPage - 1) / kPage * kPage;
    data = static_cast<double*>(std::aligned_alloc(kPage, bytes));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(data, bytes, MADV_HUGEPAGE);
#endif
  }
  ~LargeArray() { std::free(data); }
  double* data;
};

void kernel_calls_and_random_reads(benchmark::State& state, std::uint64_t n) {
  const Problem& p = problem(n);
  const std::uint64_t total = n * kClusters;
  std::vector<double> stability(total);
  LargeArray values(total);
  std::copy(p.distances.begin(), p.distances.end(), values.data);
  for (auto _ : state) {
    perturbix::stability_matrix(stability.data(), p.distances.data(), n,
                                kClusters, 1.0);
    // Places from a xorshift stream, each prefetched 32 loads ahead.
    constexpr std::uint64_t kAhead = 32;
    std::uint64_t x = 88172645463325252ull, place[kAhead];
    const auto next_place = [&] {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      return ((x >> 32) * total) >> 32;
    };
    double sum = 0.0;
    for (std::uint64_t call = 0; call < kBaselines; ++call) {
      for (std::uint64_t c = 0; c < kAhead; ++c) place[c] = next_place();
      for (std::uint64_t e = 0; e < total; ++e) {
        const std::uint64_t slot = e % kAhead, now = place[slot];
        place[slot] = next_place();
        __builtin_prefetch(values.data + place[slot]);
        sum += values.data[now];
      }
      perturbix::stability_matrix(stability.data(), p.distances.data(), n,
                                  kClusters, 1.0);
    }
    benchmark::DoNotOptimize(sum);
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
      // At n = 10^6 only permute_by_column, whose exchanges stay within a
      // column, can come near its kernel calls; the other schemes are held
      // to the memory floor below.
      const bool whole_matrix = n == 1000000 && s != 3;
      pairs.push_back({name, floor,
                       whole_matrix ? 0.0 : n == 100000 ? 1.5 : 1.6,
                       whole_matrix ? "" : "met"});
    }
  }
  const std::string memory_floor = "kernel_x21+random_reads/n=1e6";
  benchmark::RegisterBenchmark(memory_floor.c_str(),
                               kernel_calls_and_random_reads, 1000000)
      ->Unit(benchmark::kMillisecond);
  for (int s = 0; s < 3; ++s)
    pairs.push_back({std::string("calculateScores/n=1e6/") + kSchemes[s],
                     memory_floor, 1.25, "met"});
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
