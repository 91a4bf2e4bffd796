// Display preparation against floors measured in the same run.
//
// Stability image, 1000 x 1000 cells, K = 5 and 20: the floor is the kernel
// run once over the (nx*ny)-by-K matrix of the cells' distances plus the
// nx*ny*K square roots that make those distances; target at most 1.5 times.
//
// Ordering, n = 10^6 points, K = 20, each cluster order: time per point,
// beside a standard unstable sort of the same records (std::sort, valid here
// as every stability is finite) and beside a plain copy of the n*K matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "perturbix.h"
#include "ratio_reporter.h"

namespace {

// Used for both sides of the image, so the cell count, and with it the kernel's row count in the
// floor, is 1000 * 1000 = 10^6.
constexpr std::uint64_t kCells = 1000;
const std::uint64_t kImageClusters[] = {5, 20};
constexpr std::uint64_t kPoints = 1000000;
constexpr std::uint64_t kSortClusters = 20;

// Coordinates are interleaved: centre j has its x at 2 * j and its y at 2 * j + 1. Seeding with k
// gives image() and image_floor() identical centres for the same K, without which their ratio
// would compare different work.
std::vector<double> random_centres(std::uint64_t k) {
  std::mt19937_64 gen(k);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<double> c(2 * k);
  for (double& v : c) v = u(gen);
  return c;
}

void image(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> centres = random_centres(k);
  std::vector<double> im(kCells * kCells), gx(kCells), gy(kCells);
  for (auto _ : state) {
    perturbix::make_stability_image(im.data(), kCells, kCells, 0, 0, 0, 0,
                                    centres.data(), k, 1.0, gx.data(),
                                    gy.data(), 0.1);
    // Together these two calls make the compiler treat the buffer as read and memory as changed,
    // so the writes of an iteration cannot be dropped.
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
  // The rate is value * iterations / seconds, and inverting it leaves seconds per value; the 1e-9
  // turns that into nanoseconds. For example, 10 ms per iteration over 10^6 cells gives 0.001 /
  // 0.01 = 0.1, inverted to 10 ns per cell.
  state.counters["ns_per_cell"] =
      benchmark::Counter(double(kCells * kCells) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

// The squared distances of the same cells, made once; each iteration takes
// their square roots and runs the kernel once over the whole matrix.
void image_floor(benchmark::State& state) {
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> centres = random_centres(k);
  std::vector<double> im(kCells * kCells), gx(kCells), gy(kCells);
  // Run once, untimed, for the cell coordinates it leaves in gx and gy. The arguments must stay
  // equal to those in image(), or the floor would measure other cells.
  perturbix::make_stability_image(im.data(), kCells, kCells, 0, 0, 0, 0,
                                  centres.data(), k, 1.0, gx.data(), gy.data(),
                                  0.1);
  const std::uint64_t n = kCells * kCells;
  // At K = 20 each of these holds 2 * 10^7 doubles, or 160 MB.
  std::vector<double> squared(n * k), distances(n * k), stability(n * k);
  for (std::uint64_t r = 0; r < kCells; ++r)
    for (std::uint64_t c = 0; c < kCells; ++c)
      for (std::uint64_t j = 0; j < k; ++j) {
        const double ex = gx[c] - centres[2 * j];
        const double ey = gy[r] - centres[2 * j + 1];
        // Cells go row by row with K entries each: r = 2, c = 3, j = 1 at K = 5 lands at (2 * 1000
        // + 3) * 5 + 1 = 10016.
        squared[(r * kCells + c) * k + j] = ex * ex + ey * ey;
      }
  for (auto _ : state) {
    // The roots go to a separate array, so the squares stay intact for the next iteration.
    for (std::uint64_t e = 0; e < n * k; ++e)
      distances[e] = std::sqrt(squared[e]);
    perturbix::stability_matrix(stability.data(), distances.data(), n, k, 1.0);
    benchmark::DoNotOptimize(stability.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_cell"] =
      benchmark::Counter(double(n) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

// An n-by-K matrix stored row by row, with one zero-based label per point that is also a column
// index into that point's row.
struct Clustering {
  std::vector<double> stability;
  std::vector<std::int32_t> labels;
};

// Rows summing to 1, labels drawn with unequal cluster sizes.
Clustering random_clustering() {
  // The fixed seed gives the ordering, the sort and the copy the same data, so their times can be
  // divided by each other.
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Clustering c{std::vector<double>(kPoints * kSortClusters),
               std::vector<std::int32_t>(kPoints)};
  for (std::uint64_t i = 0; i < kPoints; ++i) {
    const double w = u(gen);
    // Squaring favours low labels: w = 0.5 gives 0.25 * 20 = 5. Cluster 0 takes w below
    // sqrt(1/20), about 22% of the points, and cluster 19 only about 2.5%.
    c.labels[i] = static_cast<std::int32_t>(w * w * kSortClusters);
    double sum = 0.0;
    for (std::uint64_t j = 0; j < kSortClusters; ++j)
      sum += c.stability[i * kSortClusters + j] = u(gen);
    for (std::uint64_t j = 0; j < kSortClusters; ++j)
      c.stability[i * kSortClusters + j] /= sum;
  }
  return c;
}

// Divides by points rather than matrix entries, which puts the ordering, the sort and the copy on
// one scale.
void per_point(benchmark::State& state) {
  state.counters["ns_per_point"] =
      benchmark::Counter(double(kPoints) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

void ordering(benchmark::State& state) {
  const std::int32_t order = static_cast<std::int32_t>(state.range(0));
  const Clustering c = random_clustering();
  std::vector<double> sorted(kPoints * kSortClusters);
  // Output buffers are allocated before the loop, so their allocation is not timed.
  std::vector<std::int32_t> point_order(kPoints), cluster_rank(kSortClusters);
  for (auto _ : state) {
    perturbix::sort_stability_matrix(sorted.data(), point_order.data(),
                                     cluster_rank.data(), c.stability.data(),
                                     c.labels.data(), kPoints, kSortClusters,
                                     order);
    benchmark::DoNotOptimize(sorted.data());
    benchmark::ClobberMemory();
  }
  per_point(state);
}

// The records of the natural order, made and sorted by std::sort.
void std_sort_records(benchmark::State& state) {
  const Clustering c = random_clustering();
  std::vector<perturbix::SortElement> records(kPoints);
  for (auto _ : state) {
    // Rebuilt inside the timed loop because std::sort leaves the records in order; later
    // iterations would otherwise sort sorted input.
    for (std::uint64_t i = 0; i < kPoints; ++i) {
      const std::uint64_t k = static_cast<std::uint64_t>(c.labels[i]);
      // Takes the point's stability in its own cluster: point 3 with label 2 reads entry 3 * 20 +
      // 2 = 62.
      records[i] = {k, c.stability[i * kSortClusters + k], i};
    }
    std::sort(records.begin(), records.end());
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  per_point(state);
}

void copy_matrix(benchmark::State& state) {
  const Clustering c = random_clustering();
  std::vector<double> out(kPoints * kSortClusters);
  for (auto _ : state) {
    std::copy(c.stability.begin(), c.stability.end(), out.begin());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_point(state);
}

// The position is the order value passed to sort_stability_matrix(). A new entry also needs the
// bound of 3 raised in register_all() and main().
const char* const kOrderNames[] = {"natural", "by_size", "by_mean_index"};

// main() builds these names again for its pairs, so a change to a name here must be made there
// too.
void register_all() {
  for (std::uint64_t k : kImageClusters) {
    const std::string kk = "/K=" + std::to_string(k);
    benchmark::RegisterBenchmark(("image" + kk).c_str(), image)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("image_floor" + kk).c_str(), image_floor)
        ->Arg(static_cast<std::int64_t>(k))
        ->Unit(benchmark::kMillisecond);
  }
  for (std::int64_t o = 0; o < 3; ++o)
    benchmark::RegisterBenchmark(
        (std::string("ordering/") + kOrderNames[o]).c_str(), ordering)
        ->Arg(o)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("std_sort_records", std_sort_records)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("copy_matrix", copy_matrix)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  for (std::uint64_t k : kImageClusters) {
    const std::string kk = "/K=" + std::to_string(k);
    pairs.push_back({"image" + kk, "image_floor" + kk, 1.5, "met"});
  }
  for (int o = 0; o < 3; ++o) {
    const std::string name = std::string("ordering/") + kOrderNames[o];
    // A target of 0.0 with an empty word: these ratios are reported for comparison, with no limit
    // set.
    pairs.push_back({name, "std_sort_records", 0.0, ""});
    pairs.push_back({name, "copy_matrix", 0.0, ""});
  }
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
