// Display preparation: the sort that must survive any comparison, the
// ordering of a stability matrix and the stability image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "display/merge_sort.h"
#include "perturbix.h"
#include "same_bits.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
bool is_permutation_of_iota(const std::vector<T>& v) {
  std::vector<bool> seen(v.size(), false);
  for (T x : v) {
    if (x < 0 || static_cast<std::uint64_t>(x) >= v.size() ||
        seen[static_cast<std::uint64_t>(x)])
      return false;
    seen[static_cast<std::uint64_t>(x)] = true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The sort
// ---------------------------------------------------------------------------

// Comparisons that are no order at all must still leave a permutation, and
// nothing outside the range may be written. Guards around the data and the
// scratch catch a write past either end (the sanitizer build catches reads).
TEST(PermutationSort, AnyComparisonLeavesAPermutation) {
  constexpr std::uint64_t kGuard = 4;
  constexpr std::uint64_t kMark = 0xdeadbeef;
  std::mt19937_64 gen(42);
  const auto coin = [&gen](std::uint64_t, std::uint64_t) {
    return (gen() & 1) != 0;
  };
  const auto always = [](std::uint64_t, std::uint64_t) { return true; };
  const auto never = [](std::uint64_t, std::uint64_t) { return false; };
  for (std::uint64_t count : {0, 1, 2, 15, 16, 17, 31, 33, 64, 100, 1000, 4097}) {
    for (int which = 0; which < 3; ++which) {
      std::vector<std::uint64_t> data(count + 2 * kGuard, kMark);
      std::vector<std::uint64_t> scratch(count + 2 * kGuard, kMark);
      for (std::uint64_t i = 0; i < count; ++i) data[kGuard + i] = count - 1 - i;
      std::uint64_t* a = data.data() + kGuard;
      std::uint64_t* s = scratch.data() + kGuard;
      if (which == 0) perturbix::detail::permutation_sort(a, count, s, coin);
      if (which == 1) perturbix::detail::permutation_sort(a, count, s, always);
      if (which == 2) perturbix::detail::permutation_sort(a, count, s, never);
      for (std::uint64_t g = 0; g < kGuard; ++g) {
        EXPECT_EQ(data[g], kMark);
        EXPECT_EQ(data[kGuard + count + g], kMark);
        EXPECT_EQ(scratch[g], kMark);
        EXPECT_EQ(scratch[kGuard + count + g], kMark);
      }
      std::vector<std::uint64_t> got(a, a + count);
      std::sort(got.begin(), got.end());
      for (std::uint64_t i = 0; i < count; ++i)
        ASSERT_EQ(got[i], i) << "count " << count << " comparison " << which;
    }
  }
}

TEST(PermutationSort, SortsAndIsStable) {
  std::mt19937_64 gen(3);
  for (std::uint64_t count : {5, 16, 17, 250, 3000}) {
    // Keys with many ties; the payload is the incoming position.
    std::vector<std::pair<int, std::uint64_t>> v(count), scratch(count);
    for (std::uint64_t i = 0; i < count; ++i)
      v[i] = {static_cast<int>(gen() % 7), i};
    auto expected = v;
    const auto by_key = [](const std::pair<int, std::uint64_t>& a,
                           const std::pair<int, std::uint64_t>& b) {
      return a.first < b.first;
    };
    std::stable_sort(expected.begin(), expected.end(), by_key);
    perturbix::detail::permutation_sort(v.data(), count, scratch.data(), by_key);
    EXPECT_EQ(v, expected) << count;
  }
}

// ---------------------------------------------------------------------------
// Stability matrix ordering
// ---------------------------------------------------------------------------

struct Sorted {
  std::vector<double> matrix;
  std::vector<std::int32_t> point_order, cluster_rank;
};

Sorted sort_matrix(const std::vector<double>& stability,
                   const std::vector<std::int32_t>& labels, std::uint64_t k,
                   std::int32_t ordering) {
  const std::uint64_t n = labels.size();
  Sorted s{std::vector<double>(n * k, -7.0), std::vector<std::int32_t>(n, -7),
           std::vector<std::int32_t>(k, -7)};
  perturbix::sort_stability_matrix(s.matrix.data(), s.point_order.data(),
                                   s.cluster_rank.data(), stability.data(),
                                   labels.data(), n, k, ordering);
  return s;
}

const std::vector<double> kFourRows = {0.2, 0.8, 0.4, 0.6, 0.9, 0.1, 0.7, 0.3};

struct SortCase {
  const char* what;
  std::vector<double> stability;
  std::vector<std::int32_t> labels;  // 0-based
  std::uint64_t k;
  std::int32_t ordering;
  std::vector<std::int32_t> cluster_rank, point_order;
  std::vector<double> matrix;
};

class SortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortCases, GiveTheWorkedOrder) {
  const SortCase& c = GetParam();
  const Sorted s = sort_matrix(c.stability, c.labels, c.k, c.ordering);
  EXPECT_EQ(s.cluster_rank, c.cluster_rank) << c.what;
  EXPECT_EQ(s.point_order, c.point_order) << c.what;
  EXPECT_EQ(s.matrix, c.matrix) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Worked, SortCases,
    ::testing::Values(
        SortCase{"by mean index", kFourRows, {1, 1, 0, 0}, 2, 2, {1, 0},
                 {0, 1, 2, 3}, {0.8, 0.2, 0.6, 0.4, 0.1, 0.9, 0.3, 0.7}},
        SortCase{"natural", kFourRows, {1, 1, 0, 0}, 2, 0, {0, 1},
                 {2, 3, 0, 1}, {0.9, 0.1, 0.7, 0.3, 0.2, 0.8, 0.4, 0.6}},
        SortCase{"natural from 3", kFourRows, {1, 1, 0, 0}, 2, 3, {0, 1},
                 {2, 3, 0, 1}, {0.9, 0.1, 0.7, 0.3, 0.2, 0.8, 0.4, 0.6}},
        SortCase{"natural from -1", kFourRows, {1, 1, 0, 0}, 2, -1, {0, 1},
                 {2, 3, 0, 1}, {0.9, 0.1, 0.7, 0.3, 0.2, 0.8, 0.4, 0.6}},
        SortCase{"natural from INT_MIN", kFourRows, {1, 1, 0, 0}, 2, INT_MIN,
                 {0, 1}, {2, 3, 0, 1},
                 {0.9, 0.1, 0.7, 0.3, 0.2, 0.8, 0.4, 0.6}},
        SortCase{"by size", kFourRows, {1, 0, 1, 1}, 2, 1, {1, 0},
                 {0, 3, 2, 1}, {0.8, 0.2, 0.3, 0.7, 0.1, 0.9, 0.6, 0.4}},
        // Sizes 2, 0, 3: the empty cluster goes last.
        SortCase{"by size, empty cluster last",
                 {.5, .2, .3, .1, .1, .8, .6, .3, .1, .9, 0, .1, .2, .1, .7},
                 {0, 2, 2, 0, 2}, 3, 1, {1, 2, 0}, {1, 4, 2, 3, 0},
                 {.8, .1, .1, .7, .2, .1, .1, .6, .3, .1, .9, 0, .3, .5, .2}},
        // Mean rows (1-based) 4, 1, 3.5, 7, none, 2.5 at 1/6 everywhere:
        // cluster 5 (empty) goes last, after cluster 3 (mean 7), and
        // cluster 5's neighbours come out by mean.
        SortCase{"by mean index, empty cluster last",
                 std::vector<double>(42, 1.0 / 6), {1, 5, 2, 0, 5, 2, 3}, 6, 2,
                 {2, 0, 3, 4, 5, 1}, {0, 1, 4, 3, 2, 5, 6},
                 std::vector<double>(42, 1.0 / 6)},
        // Clusters 0 and 2 empty, 1 and 3 with the same mean 1.5: the tie
        // and the empty clusters keep their natural order.
        SortCase{"by mean index, ties and empty clusters in natural order",
                 std::vector<double>(25, 0.2), {1, 3, 3, 1, 4}, 5, 2,
                 {3, 0, 4, 1, 2}, {0, 3, 1, 2, 4},
                 std::vector<double>(25, 0.2)},
        // Point 0 alone in cluster 1: index sum 0 comes first.
        SortCase{"by mean index, point 0 alone", {0.3, 0.7, 0.6, 0.4, 0.9, 0.1},
                 {1, 0, 0}, 2, 2, {1, 0}, {0, 2, 1},
                 {0.7, 0.3, 0.1, 0.9, 0.4, 0.6}},
        // Equal sizes and equal stabilities keep their incoming order.
        SortCase{"ties keep incoming order",
                 {.5, .5, .5, .5, .5, .5, .5, .5}, {1, 0, 1, 0}, 2, 1, {0, 1},
                 {1, 3, 0, 2}, {.5, .5, .5, .5, .5, .5, .5, .5}},
        SortCase{"one cluster", {1, 1, 1}, {0, 0, 0}, 1, 1, {0}, {0, 1, 2},
                 {1, 1, 1}}));

// Ordering 2 compares mean indices exactly. With n = 10^7, K = 2, cluster 0
// the first 1,250,000 points and cluster 1 the rest, sums[1] * sizes[0]
// exceeds 2^64: in 64 bits it wraps below sums[0] * sizes[1], and cluster 1
// (mean 5,624,999.5) would come before cluster 0 (mean 624,999.5).
TEST(ClusterOrder, MeanIndicesCompareExactlyWhereProductsPass64Bits) {
  const std::uint64_t n = 10000000, first = 1250000;
  const std::uint64_t sum0 = first * (first - 1) / 2;
  const std::uint64_t sum1 = n * (n - 1) / 2 - sum0;
  const std::vector<std::uint64_t> size = {first, n - first};
  ASSERT_LT(sum1 * size[0], sum0 * size[1]);  // the wrapped products
  const perturbix::KmapSorter_2 by_mean{size, {sum0, sum1}};
  EXPECT_TRUE(by_mean(0, 1));
  EXPECT_FALSE(by_mean(1, 0));

  // Means that differ by one part in 2^40 of products near 2^100, and
  // equal means far beyond 64 bits.
  const std::uint64_t big = std::uint64_t{1} << 50;
  const std::vector<std::uint64_t> sizes = {big, big + 1, big, 3};
  const perturbix::KmapSorter_2 near{sizes, {big * 7, (big + 1) * 7 - 1,
                                             big * 7, 21}};
  EXPECT_TRUE(near(1, 0));    // 7 - 1/(big+1) < 7
  EXPECT_FALSE(near(0, 1));
  EXPECT_FALSE(near(0, 2));   // equal: neither first
  EXPECT_FALSE(near(2, 0));
  EXPECT_FALSE(near(0, 3));   // 7 == 21 / 3
  EXPECT_FALSE(near(3, 0));
}

TEST(ClusterOrder, EmptyClustersComeAfterEveryOtherUnderMeanIndex) {
  // Cluster 1 is empty; cluster 2 holds point 0 alone (index sum 0).
  const std::vector<std::uint64_t> size = {2, 0, 1};
  const perturbix::KmapSorter_2 by_mean{size, {5, 0, 0}};
  EXPECT_TRUE(by_mean(0, 1));
  EXPECT_TRUE(by_mean(2, 1));
  EXPECT_FALSE(by_mean(1, 0));
  EXPECT_FALSE(by_mean(1, 2));
  EXPECT_FALSE(by_mean(1, 1));
  EXPECT_TRUE(by_mean(2, 0));
}

TEST(SortStability, NoPointsWritesOnlyTheClusterRank) {
  for (std::int32_t ordering : {0, 1, 2}) {
    std::vector<double> matrix(3, -7.0);
    std::vector<std::int32_t> point_order(3, -7), cluster_rank(5, -7);
    const std::vector<double> stability(3, 0.5);
    const std::vector<std::int32_t> labels(3, 0);
    perturbix::sort_stability_matrix(matrix.data(), point_order.data(),
                                     cluster_rank.data(), stability.data(),
                                     labels.data(), 0, 5, ordering);
    // Every cluster compares equal to every other: incoming order.
    EXPECT_EQ(cluster_rank, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(matrix, std::vector<double>(3, -7.0));
    EXPECT_EQ(point_order, std::vector<std::int32_t>(3, -7));
  }
}

struct Problem {
  std::vector<double> stability;
  std::vector<std::int32_t> labels;
  std::uint64_t k;
};

// Random rows that sum to 1; every cluster holds a point unless
// `empty_every` > 0, which leaves every such cluster empty.
Problem random_problem(std::uint64_t n, std::uint64_t k, std::uint32_t seed,
                       std::uint64_t empty_every = 0, double nan_share = 0) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Problem p{std::vector<double>(n * k), std::vector<std::int32_t>(n), k};
  std::vector<std::int32_t> used;
  for (std::uint64_t c = 0; c < k; ++c)
    if (empty_every == 0 || c % empty_every != 0)
      used.push_back(static_cast<std::int32_t>(c));
  for (std::uint64_t i = 0; i < n; ++i) {
    p.labels[i] = i < used.size() ? used[i] : used[gen() % used.size()];
    double sum = 0.0;
    for (std::uint64_t j = 0; j < k; ++j) sum += p.stability[i * k + j] = u(gen);
    for (std::uint64_t j = 0; j < k; ++j) p.stability[i * k + j] /= sum;
    // Stabilities of 1/4 recur, so that ties within a cluster happen.
    if (gen() % 5 == 0) p.stability[i * k + p.labels[i]] = 0.25;
    if (u(gen) < nan_share) p.stability[i * k + p.labels[i]] = kNaN;
  }
  std::shuffle(p.labels.begin(), p.labels.end(), gen);
  return p;
}

// The order written out from its definition with a stable standard sort:
// clusters by size (the library's comparison object), or by mean index as
// a double (exact enough here to tell every two distinct means apart) with
// empty clusters last; valid where the comparisons are strict weak orders
// (no NaN stabilities).
Sorted reference_sort(const Problem& p, std::int32_t ordering) {
  const std::uint64_t n = p.labels.size(), k = p.k;
  std::vector<std::uint64_t> size(k, 0), sum(k, 0), order(k);
  for (std::uint64_t i = 0; i < n; ++i) {
    size[p.labels[i]] += 1;
    sum[p.labels[i]] += i;
  }
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  if (ordering == 1)
    std::stable_sort(order.begin(), order.end(), perturbix::KmapSorter_1{size});
  if (ordering == 2) {
    std::vector<double> mean(k, kInf);
    for (std::uint64_t c = 0; c < k; ++c)
      if (size[c] > 0) mean[c] = double(sum[c]) / double(size[c]);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) {
                       return mean[a] < mean[b];
                     });
  }
  std::vector<std::uint64_t> rank(k);
  for (std::uint64_t q = 0; q < k; ++q) rank[order[q]] = q;
  std::vector<perturbix::SortElement> e(n);
  for (std::uint64_t i = 0; i < n; ++i)
    e[i] = {rank[p.labels[i]], p.stability[i * k + p.labels[i]], i};
  std::stable_sort(e.begin(), e.end());
  Sorted s{std::vector<double>(n * k), std::vector<std::int32_t>(n),
           std::vector<std::int32_t>(k)};
  for (std::uint64_t c = 0; c < k; ++c)
    s.cluster_rank[c] = static_cast<std::int32_t>(rank[c]);
  for (std::uint64_t i = 0; i < n; ++i) {
    s.point_order[i] = static_cast<std::int32_t>(e[i].index);
    for (std::uint64_t j = 0; j < k; ++j)
      s.matrix[i * k + rank[j]] = p.stability[e[i].index * k + j];
  }
  return s;
}

TEST(SortStability, MatchesTheDefinitionOnRandomClusterings) {
  for (std::uint64_t n : {1, 16, 17, 100, 3000}) {
    for (std::uint64_t k : {1, 2, 5, 17, 40}) {
      // Every cluster used, or every third one empty.
      for (std::uint64_t empty_every : {0, 3}) {
        if (k > n || (empty_every > 0 && k < 2)) continue;
        const Problem p = random_problem(
            n, k, static_cast<std::uint32_t>(n + k), empty_every);
        for (std::int32_t ordering : {0, 1, 2}) {
          const Sorted got = sort_matrix(p.stability, p.labels, k, ordering);
          const Sorted want = reference_sort(p, ordering);
          const auto where = ::testing::Message()
                             << "n " << n << " k " << k << " empty every "
                             << empty_every << " ordering " << ordering;
          ASSERT_EQ(got.cluster_rank, want.cluster_rank) << where;
          ASSERT_EQ(got.point_order, want.point_order) << where;
          ASSERT_EQ(got.matrix, want.matrix) << where;
        }
      }
    }
  }
}

// NaN stabilities make the comparison of points no strict weak order. The
// result must still be two permutations, the
// points grouped by their cluster's position, and each output row the input
// row of its point with the columns moved to the cluster order.
TEST(SortStability, NaNsAndEmptyClustersStillGivePermutations) {
  struct Shape {
    std::uint64_t n, k, empty_every;
    double nan_share;
  };
  for (const Shape& sh : {Shape{40, 20, 2, 0.3}, Shape{2000, 50, 3, 0.3},
                          Shape{5000, 300, 2, 0.5}, Shape{300, 3, 0, 0.9},
                          Shape{33, 33, 2, 1.0}}) {
    const Problem p = random_problem(sh.n, sh.k, 77, sh.empty_every, sh.nan_share);
    for (std::int32_t ordering : {0, 1, 2}) {
      const Sorted s = sort_matrix(p.stability, p.labels, sh.k, ordering);
      ASSERT_TRUE(is_permutation_of_iota(s.cluster_rank))
          << "n " << sh.n << " ordering " << ordering;
      ASSERT_TRUE(is_permutation_of_iota(s.point_order))
          << "n " << sh.n << " ordering " << ordering;
      std::int32_t last_rank = 0;
      for (std::uint64_t i = 0; i < sh.n; ++i) {
        const std::uint64_t e = static_cast<std::uint64_t>(s.point_order[i]);
        const std::int32_t rank = s.cluster_rank[p.labels[e]];
        ASSERT_GE(rank, last_rank) << "row " << i;
        last_rank = rank;
        for (std::uint64_t j = 0; j < sh.k; ++j)
          ASSERT_TRUE(same_bits(s.matrix[i * sh.k + s.cluster_rank[j]],
                                p.stability[e * sh.k + j]));
      }
    }
  }
}

TEST(SortStability, EmptyClustersGoLastBySize) {
  const Problem p = random_problem(500, 30, 5, 4);
  const Sorted s = sort_matrix(p.stability, p.labels, 30, 1);
  std::vector<std::uint64_t> size(30, 0);
  for (std::int32_t l : p.labels) size[l] += 1;
  std::vector<std::uint64_t> by_position(30);
  for (std::uint64_t c = 0; c < 30; ++c) by_position[s.cluster_rank[c]] = size[c];
  EXPECT_TRUE(std::is_sorted(by_position.rbegin(), by_position.rend()));
  EXPECT_EQ(by_position.back(), 0u);
}

// ---------------------------------------------------------------------------
// Stability image
// ---------------------------------------------------------------------------

struct ImageCall {
  std::uint64_t nx, ny;
  double xmin, xmax, ymin, ymax;
  std::vector<double> centres;
  double beta, margin;
};

struct Image {
  std::vector<double> image, grid_x, grid_y;
};

constexpr double kUnset = -7.0;

Image run_image(const ImageCall& c) {
  Image out{std::vector<double>(c.nx * c.ny, kUnset),
            std::vector<double>(c.nx, kUnset),
            std::vector<double>(c.ny, kUnset)};
  perturbix::make_stability_image(
      out.image.data(), c.nx, c.ny, c.xmin, c.xmax, c.ymin, c.ymax,
      c.centres.data(), c.centres.size() / 2, c.beta, out.grid_x.data(),
      out.grid_y.data(), c.margin);
  return out;
}

// Where a centre is marked, from its position in cells: rounded half away
// from zero; non-finite or beyond 32 bits is off the grid.
bool marked_at(double position, std::uint64_t cells, std::uint64_t* at) {
  if (!std::isfinite(position) || std::fabs(position) > 3e9) return false;
  const long long r = std::llround(position);
  if (r < INT32_MIN || r > INT32_MAX || r < 0 ||
      static_cast<std::uint64_t>(r) >= cells)
    return false;
  *at = static_cast<std::uint64_t>(r);
  return true;
}

// One kernel call per cell, for bounds already in order (the caller derives
// them where needed).
Image reference_image(const ImageCall& c) {
  const std::uint64_t k = c.centres.size() / 2;
  Image out{std::vector<double>(c.nx * c.ny), std::vector<double>(c.nx),
            std::vector<double>(c.ny)};
  const double dx = (c.xmax - c.xmin) / static_cast<double>(c.nx);
  const double dy = (c.ymax - c.ymin) / static_cast<double>(c.ny);
  const double x0 = 0.5 * dx + c.xmin, y0 = 0.5 * dy + c.ymin;
  for (std::uint64_t i = 0; i < c.nx; ++i)
    out.grid_x[i] = static_cast<double>(i) * dx + x0;
  for (std::uint64_t i = 0; i < c.ny; ++i)
    out.grid_y[i] = static_cast<double>(i) * dy + y0;
  std::vector<double> d(k), s(k);
  for (std::uint64_t r = 0; r < c.ny; ++r) {
    for (std::uint64_t col = 0; col < c.nx; ++col) {
      for (std::uint64_t j = 0; j < k; ++j) {
        const double ex = out.grid_x[col] - c.centres[2 * j];
        const double ey = out.grid_y[r] - c.centres[2 * j + 1];
        d[j] = std::sqrt(ex * ex + ey * ey);
      }
      perturbix::stability_matrix(s.data(), d.data(), 1, k, c.beta);
      double best = s[0];
      for (std::uint64_t j = 1; j < k; ++j)
        if (s[j] > best) best = s[j];
      out.image[r * c.nx + col] = best;
    }
  }
  for (std::uint64_t j = 0; j < k; ++j) {
    std::uint64_t at_x, at_y;
    if (marked_at((c.centres[2 * j] - x0) / dx, c.nx, &at_x) &&
        marked_at((c.centres[2 * j + 1] - y0) / dy, c.ny, &at_y))
      out.image[at_y * c.nx + at_x] = 1.0;
  }
  return out;
}

void expect_same_bits(const std::vector<double>& got,
                      const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_TRUE(same_bits(got[i], want[i]))
        << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

TEST(StabilityImage, NoneOrOneCentreFillsTheImageAndLeavesTheGrid) {
  for (std::uint64_t k : {0, 1}) {
    const ImageCall c{3, 2, 0, 0, 0, 0, std::vector<double>(2 * k, 1.0), 1.0, 0.1};
    const Image im = run_image(c);
    EXPECT_EQ(im.image, std::vector<double>(6, k == 0 ? 0.0 : 1.0));
    EXPECT_EQ(im.grid_x, std::vector<double>(3, kUnset));
    EXPECT_EQ(im.grid_y, std::vector<double>(2, kUnset));
  }
}

// Centres (0, 0) and (4, 2), margin 0.5: the box widens to -2..6 by -1..3;
// the centres lie at 0.5 and 2.5 columns, which round away from zero.
TEST(StabilityImage, DerivedBoundsAndHalvesAwayFromZero) {
  const ImageCall c{4, 2, 0, 0, 0, 0, {0, 0, 4, 2}, 1.0, 0.5};
  const Image im = run_image(c);
  EXPECT_EQ(im.grid_x, (std::vector<double>{-1, 1, 3, 5}));
  EXPECT_EQ(im.grid_y, (std::vector<double>{0, 2}));
  for (std::uint64_t i = 0; i < 8; ++i) {
    if (i == 1 || i == 7)
      EXPECT_EQ(im.image[i], 1.0) << i;
    else
      EXPECT_LT(im.image[i], 1.0) << i;
  }
  ImageCall given = c;
  given.xmin = -2, given.xmax = 6, given.ymin = -1, given.ymax = 3;
  expect_same_bits(im.image, reference_image(given).image, "derived");
}

TEST(StabilityImage, CentresOnTheLowerEdgeOrFartherOutAreNotMarked) {
  // Margin 0: the outer centres sit at -0.5 and 9.5 cells, i.e. -1 and 10.
  const ImageCall edge{10, 10, 0, 0, 0, 0, {0, 0, 10, 10}, 1.0, 0.0};
  const Image im = run_image(edge);
  ImageCall given = edge;
  given.xmax = given.ymax = 10;
  expect_same_bits(im.image, reference_image(given).image, "edge");
  for (double v : im.image) EXPECT_LT(v, 1.0);

  // Beyond the 32-bit range: 2^32 + 1 columns out must not wrap to column
  // 1, and neither must -2^31 - 1; 2^31 - 1 is in range but off the grid.
  // NaN and infinite coordinates are off the grid too. With beta 0 the
  // computed cells stay below 1, so a wrong mark shows.
  for (double x : {4294967297.5, -2147483648.5, 2147483647.5, kNaN, kInf}) {
    const ImageCall far{4, 4, 0, 4, 0, 4, {x, 1.5, 3.3, 3.3}, 0.0, 0.0};
    const Image got = run_image(far);
    EXPECT_EQ(got.image[3 * 4 + 3], 1.0) << "x " << x;
    for (std::uint64_t i = 0; i < 15; ++i)
      EXPECT_NE(got.image[i], 1.0) << "x " << x << " cell " << i;
    expect_same_bits(got.image, reference_image(far).image, "far");
  }
}

TEST(StabilityImage, ReversedBoundsGiveTheSameImage) {
  const std::vector<double> centres = {1, 1, 3, 2, 2, 4};
  const Image forward = run_image({6, 5, 0, 4, 0.5, 5, centres, 2.0, 0.1});
  const Image reverse = run_image({6, 5, 4, 0, 5, 0.5, centres, 2.0, 0.1});
  expect_same_bits(reverse.image, forward.image, "image");
  expect_same_bits(reverse.grid_x, forward.grid_x, "grid_x");
  expect_same_bits(reverse.grid_y, forward.grid_y, "grid_y");
  // Only an all-zero rectangle is derived: this one is used as given.
  expect_same_bits(forward.image,
                   reference_image({6, 5, 0, 4, 0.5, 5, centres, 2.0, 0.1}).image,
                   "given");
}

TEST(StabilityImage, DegenerateAxes) {
  // Equal x bounds: every column at x = 3, no centre marked.
  const ImageCall flat{4, 3, 3, 3, 0, 3, {3, 0.7, 1, 2.5}, 1.0, 0.0};
  const Image im = run_image(flat);
  EXPECT_EQ(im.grid_x, std::vector<double>(4, 3.0));
  expect_same_bits(im.image, reference_image(flat).image, "flat");
  for (double v : im.image) EXPECT_LT(v, 1.0);

  // No columns: only the rows' coordinates are written.
  const Image no_x = run_image({0, 3, 0, 0, 0, 0, {0, 0, 4, 6}, 1.0, 0.0});
  EXPECT_EQ(no_x.grid_y, (std::vector<double>{1, 3, 5}));
  const Image no_y = run_image({2, 0, 0, 0, 0, 0, {0, 0, 4, 6}, 1.0, 0.0});
  EXPECT_EQ(no_y.grid_x, (std::vector<double>{1, 3}));
}

TEST(StabilityImage, NaNCentresNeitherWidenTheBoxNorGetMarked) {
  const ImageCall with_nan{5, 5, 0, 0, 0, 0,
                           {0, 0, kNaN, 2, 1, kNaN, 4, 4}, 1.0, 0.25};
  const Image im = run_image(with_nan);
  // The box of (0, 0) and (4, 4) widened by 1 on each side.
  ImageCall given = with_nan;
  given.xmin = given.ymin = -1, given.xmax = given.ymax = 5;
  const Image want = reference_image(given);
  expect_same_bits(im.grid_x, want.grid_x, "grid_x");
  expect_same_bits(im.image, want.image, "image");
  // Cells whose distances include a NaN are NaN; only the two finite
  // centres are marked.
  std::uint64_t marks = 0;
  for (double v : im.image) marks += v == 1.0;
  EXPECT_EQ(marks, 2u);
}

// Cells are computed in runs, one kernel call per run; every cell must keep
// the bits of a kernel call of its own, for fixed and general kernels, zero
// distances, sharp and flat beta, and runs that split a grid row.
TEST(StabilityImage, EveryCellHasTheBitsOfItsOwnKernelCall) {
  std::mt19937_64 gen(2024);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  struct Shape {
    std::uint64_t nx, ny, k;
  };
  for (const Shape& sh : {Shape{7, 5, 2}, Shape{5000, 2, 2}, Shape{33, 9, 5},
                          Shape{1000, 3, 20}, Shape{40, 6, 16},
                          Shape{50, 4, 17}, Shape{300, 2, 64}}) {
    for (double beta : {0.0, 1.0, std::log(2.0), 8.0, 1000.0, kNaN}) {
      ImageCall c{sh.nx, sh.ny, -5, 5, -5, 5, {}, beta, 0.0};
      for (std::uint64_t j = 0; j < sh.k; ++j) {
        c.centres.push_back(u(gen));
        c.centres.push_back(u(gen));
      }
      // A centre on a cell centre (zero distance) and one far off the grid.
      c.centres[0] = static_cast<double>(1) * (10.0 / sh.nx) + (0.5 * (10.0 / sh.nx) - 5);
      c.centres[1] = 0.5 * (10.0 / sh.ny) - 5;
      c.centres[2] = 1e6;
      const Image got = run_image(c);
      const Image want = reference_image(c);
      expect_same_bits(got.grid_x, want.grid_x, "grid_x");
      expect_same_bits(got.grid_y, want.grid_y, "grid_y");
      expect_same_bits(got.image, want.image, "image");
    }
  }
}

}  // namespace
