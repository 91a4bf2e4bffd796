// Point-cluster distances from packed pairwise distances, K = 5, against the
// floor of one sequential pass that reads every packed distance once: their
// sum, kept in four running sums so that the pass waits on memory and not on
// its additions (a single running sum is about twice as slow).
//
// n = 10000 (5*10^7 distances, 400 MB, far beyond the caches): average
// linkage at most 1.5 times the floor, representative distances at most 2
// times, looking for NaN on the way (as R asks) or not, and the look
// beside the walk without it. Both routines read eight columns at a time,
// eight streams from memory, which a single stream does not match; a
// second read pass, over eight equal stretches of the vector side by side,
// shows that bandwidth. Labels in random order, and sorted by cluster.
// n = 2000 (16 MB) as well. Beside them, the plain loops of the
// definitions (every pair looked up twice, row by row; one member loop per
// point for the medoids)
// show what the single pass in storage order saves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "distances/packed.h"
#include "perturbix.h"
#include "../tests/native/reference_distances.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint64_t kClusters = 5;

const std::vector<double>& pairwise(std::uint64_t n) {
  static std::map<std::uint64_t, std::vector<double>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    std::vector<double> d(perturbix::packed::pair_count(n));
    std::mt19937_64 gen(n);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    for (double& v : d) v = u(gen);
    it = cache.emplace(n, std::move(d)).first;
  }
  return it->second;
}

std::vector<std::int32_t> labels(std::uint64_t n, bool sorted) {
  std::vector<std::int32_t> l(n);
  std::mt19937_64 gen(n + 1);
  for (std::int32_t& v : l) v = static_cast<std::int32_t>(gen() % kClusters);
  if (sorted) std::sort(l.begin(), l.end());
  return l;
}

// ---- the floor ----------------------------------------------------------

double sum_all(const double* d, std::uint64_t m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::uint64_t e = 0;
  for (; e + 4 <= m; e += 4) {
    s0 += d[e];
    s1 += d[e + 1];
    s2 += d[e + 2];
    s3 += d[e + 3];
  }
  for (; e < m; ++e) s0 += d[e];
  return (s0 + s1) + (s2 + s3);
}

// The same sum over eight stretches read side by side.
double sum_all_eight_streams(const double* d, std::uint64_t m) {
  const std::uint64_t len = m / 8;
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::uint64_t e = 0; e < len; ++e)
    for (std::uint64_t x = 0; x < 8; ++x) s[x] += d[x * len + e];
  double total = 0.0;
  for (std::uint64_t e = 8 * len; e < m; ++e) total += d[e];
  for (double v : s) total += v;
  return total;
}

void floor_pass(benchmark::State& state, std::uint64_t n, bool eight) {
  const std::vector<double>& d = pairwise(n);
  for (auto _ : state)
    benchmark::DoNotOptimize(eight ? sum_all_eight_streams(d.data(), d.size())
                                   : sum_all(d.data(), d.size()));
}

// ---- the plain loops of the definitions ---------------------------------

// reference::average_linkage and reference::representative_distances, the
// same loops the native tests check the library against.

// ---- runs -----------------------------------------------------------------

// The medoids on one thread looking for NaN on the way, as R's
// cluster_distances() asks them to.
void representative_looking_for_nan(double* out, const std::int32_t* labels,
                                    std::uint64_t n, std::uint64_t k,
                                    const double* pairwise) {
  bool nan = false;
  perturbix::run::calculateRepresentativeDistances(
      out, labels, n, k, pairwise, perturbix::RunOptions{}, &nan);
  benchmark::DoNotOptimize(nan);
}

using Routine = void (*)(double*, const std::int32_t*, std::uint64_t,
                         std::uint64_t, const double*);

void run(benchmark::State& state, Routine routine, std::uint64_t n,
         bool sorted) {
  const std::vector<double>& d = pairwise(n);
  const std::vector<std::int32_t> l = labels(n, sorted);
  std::vector<double> out(n * kClusters);
  for (auto _ : state) {
    routine(out.data(), l.data(), n, kClusters, d.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

std::string suffix(std::uint64_t n, const char* layout = nullptr) {
  std::string s = "/n:" + std::to_string(n);
  return layout ? s + "/" + layout : s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  for (std::uint64_t n : {std::uint64_t{10000}, std::uint64_t{2000}}) {
    const std::string floor = "floor" + suffix(n);
    const std::string streams = "read_eight_streams" + suffix(n);
    benchmark::RegisterBenchmark(floor.c_str(), floor_pass, n, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(streams.c_str(), floor_pass, n, true)
        ->Unit(benchmark::kMillisecond);
    for (bool sorted : {false, true}) {
      const char* layout = sorted ? "sorted" : "random";
      const std::string al = "average_linkage" + suffix(n, layout);
      const std::string rp = "representative" + suffix(n, layout);
      benchmark::RegisterBenchmark(
          al.c_str(), run, perturbix::calculateAverageLinkageDistances, n,
          sorted)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          rp.c_str(), run, perturbix::calculateRepresentativeDistances, n,
          sorted)
          ->Unit(benchmark::kMillisecond);
      const std::string rn = "representative_looking_for_nan" + suffix(n, layout);
      benchmark::RegisterBenchmark(rn.c_str(), run,
                                   representative_looking_for_nan, n, sorted)
          ->Unit(benchmark::kMillisecond);
      const bool target = n == 10000;
      pairs.push_back({al, floor, target ? 1.5 : 0.0, ""});
      pairs.push_back({rp, floor, target ? 2.0 : 0.0, ""});
      pairs.push_back({rn, floor, target ? 2.0 : 0.0, ""});
      pairs.push_back({rn, rp, 0.0, ""});
      pairs.push_back({al, streams, 0.0, ""});
      pairs.push_back({rp, streams, 0.0, ""});
    }
    // The plain loops, labels in random order.
    const std::string al_rows = "average_linkage_by_rows" + suffix(n, "random");
    const std::string rp_loops =
        "representative_by_member_loops" + suffix(n, "random");
    benchmark::RegisterBenchmark(al_rows.c_str(), run, reference::average_linkage,
                                 n, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(rp_loops.c_str(), run,
                                 reference::representative_distances, n, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    pairs.push_back({al_rows, floor, 0.0, ""});
    pairs.push_back({rp_loops, floor, 0.0, ""});
  }
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
