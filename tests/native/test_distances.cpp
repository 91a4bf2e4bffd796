// Packed lookup, average-linkage and representative-point distances.
//
// The routines walk the packed vector column by column; the references
// below are the plain definitions (row by row through the lookup, one
// member loop per point), and the two must agree to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "distances/packed.h"
#include "perturbix.h"
#include "reference_distances.h"
#include "same_bits.h"

namespace {

using perturbix::packed::distance;
using perturbix::packed::pair_count;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- references: the definitions, written plainly (shared header) ---------

std::vector<double> reference_average_linkage(
    const std::vector<std::int32_t>& labels, std::uint64_t k,
    const std::vector<double>& pairwise) {
  std::vector<double> out(labels.size() * k);
  reference::average_linkage(out.data(), labels.data(), labels.size(), k,
                             pairwise.data());
  return out;
}

std::vector<std::uint64_t> reference_representatives(
    const std::vector<std::int32_t>& labels, std::uint64_t k,
    const std::vector<double>& pairwise) {
  return reference::representatives(labels.data(), labels.size(), k,
                                    pairwise.data());
}

std::vector<double> reference_representative_distances(
    const std::vector<std::int32_t>& labels, std::uint64_t k,
    const std::vector<double>& pairwise) {
  std::vector<double> out(labels.size() * k);
  reference::representative_distances(out.data(), labels.data(),
                                      labels.size(), k, pairwise.data());
  return out;
}

// The first rule for representatives: a member wins only with a sum below
// 1e16, else the cluster keeps point 0. `below[k]` tells whether some member
// of cluster k got below 1e16, where both rules must agree.
struct ThresholdRule {
  std::vector<std::uint64_t> rep;
  std::vector<bool> below;
};

ThresholdRule threshold_representatives(const std::vector<std::int32_t>& labels,
                                        std::uint64_t k,
                                        const std::vector<double>& pairwise) {
  const std::uint64_t n = labels.size();
  ThresholdRule r{std::vector<std::uint64_t>(k, 0),
                  std::vector<bool>(k, false)};
  std::vector<double> best(k, 1e16);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    double s = 0.0;
    for (std::uint64_t j = 0; j < n; ++j)
      if (labels[j] == labels[i])
        s += reference::packed_distance(pairwise.data(), n, i, j);
    if (best[c] > s) {
      best[c] = s;
      r.rep[c] = i;
      r.below[c] = true;
    }
  }
  return r;
}

// ---- calls and comparisons --------------------------------------------------

const double kUnwritten = -12345.0;

std::vector<double> average_linkage(const std::vector<std::int32_t>& labels,
                                    std::uint64_t k,
                                    const std::vector<double>& pairwise) {
  std::vector<double> out(labels.size() * k, kUnwritten);
  perturbix::calculateAverageLinkageDistances(
      out.data(), labels.data(), labels.size(), k, pairwise.data());
  return out;
}

std::vector<double> representative(const std::vector<std::int32_t>& labels,
                                   std::uint64_t k,
                                   const std::vector<double>& pairwise) {
  std::vector<double> out(labels.size() * k, kUnwritten);
  perturbix::calculateRepresentativeDistances(
      out.data(), labels.data(), labels.size(), k, pairwise.data());
  return out;
}

// Empty when equal to the bit, else the first differing entry.
std::string bit_difference(const std::vector<double>& got,
                           const std::vector<double>& want, std::uint64_t k) {
  if (got.size() != want.size()) return "sizes differ";
  for (std::size_t e = 0; e < got.size(); ++e)
    if (!same_bits(got[e], want[e]))
      return "entry (" + std::to_string(e / k) + ", " +
             std::to_string(e % k) + "): " + std::to_string(got[e]) +
             " vs " + std::to_string(want[e]);
  return "";
}

// ---- random problems --------------------------------------------------------

enum class Layout { kRandom, kSorted, kRunsOfEight, kSingletons, kGaps };
enum class Values { kSpread, kTies, kEdgeValues };

const char* name(Layout l) {
  switch (l) {
    case Layout::kRandom: return "random";
    case Layout::kSorted: return "sorted";
    case Layout::kRunsOfEight: return "runs of eight";
    case Layout::kSingletons: return "singletons";
    case Layout::kGaps: return "empty clusters";
  }
  return "";
}
const char* name(Values v) {
  switch (v) {
    case Values::kSpread: return "spread";
    case Values::kTies: return "ties";
    case Values::kEdgeValues: return "NaN, inf, -0";
  }
  return "";
}

std::vector<std::int32_t> make_labels(std::uint64_t n, std::uint64_t k,
                                      Layout layout, std::mt19937_64& gen) {
  std::vector<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    switch (layout) {
      case Layout::kRandom:
      case Layout::kSorted: labels[i] = std::int32_t(gen() % k); break;
      // Mostly whole blocks of eight in one cluster, now and then not.
      case Layout::kRunsOfEight:
        labels[i] = std::int32_t((i / 8 * 7 + (gen() % 16 == 0 ? 1 : 0)) % k);
        break;
      case Layout::kSingletons: labels[i] = std::int32_t(i % k); break;
      // Only every third cluster is used: the others stay empty.
      case Layout::kGaps: labels[i] = std::int32_t((gen() % ((k + 2) / 3)) * 3); break;
    }
  }
  if (layout == Layout::kSorted) std::sort(labels.begin(), labels.end());
  return labels;
}

std::vector<double> make_pairwise(std::uint64_t n, Values values,
                                  std::mt19937_64& gen) {
  std::vector<double> d(pair_count(n));
  std::uniform_real_distribution<double> u(0.0, 10.0);
  for (double& v : d) {
    switch (values) {
      case Values::kSpread: v = u(gen); break;
      // Few distinct values: many equal sums, so ties decide medoids.
      case Values::kTies: v = double(gen() % 3); break;
      case Values::kEdgeValues: {
        const std::uint64_t r = gen() % 64;
        v = r == 0 ? kNaN : r == 1 ? kInf : r < 6 ? -0.0 : u(gen);
        break;
      }
    }
  }
  return d;
}

struct Case {
  std::uint64_t n, k;
  Layout layout;
  Values values;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const Layout layouts[] = {Layout::kRandom, Layout::kSorted,
                            Layout::kRunsOfEight, Layout::kGaps};
  const Values values[] = {Values::kSpread, Values::kTies, Values::kEdgeValues};
  // Around the block of eight columns and the pairing of rows: every n up
  // to 40, then odd and even sizes past several blocks.
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (std::uint64_t n : {63, 64, 65, 100, 129, 250, 257}) sizes.push_back(n);
  for (std::uint64_t n : sizes)
    for (std::uint64_t k : {1, 2, 3, 5, 17})
      for (Layout l : layouts)
        for (Values v : values) all.push_back({n, k, l, v});
  for (std::uint64_t n : {1, 2, 9, 33, 70}) all.push_back({n, n, Layout::kSingletons, Values::kSpread});
  return all;
}

std::string describe(const Case& c, std::uint64_t seed) {
  return "n = " + std::to_string(c.n) + ", K = " + std::to_string(c.k) +
         ", labels " + name(c.layout) + ", values " + name(c.values) +
         ", seed " + std::to_string(seed);
}

// ---- packed lookup ----------------------------------------------------------

TEST(PackedLookup, StorageOrderIsTheLowerTriangleColumnByColumn) {
  // n = 4: d(0,1), d(0,2), d(0,3), d(1,2), d(1,3), d(2,3).
  const std::vector<double> d = {1, 2, 3, 4, 5, 6};
  const double want[4][4] = {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 4, 0, 6},
                             {3, 5, 6, 0}};
  for (std::uint64_t a = 0; a < 4; ++a)
    for (std::uint64_t b = 0; b < 4; ++b)
      EXPECT_EQ(distance(d.data(), 4, a, b), want[a][b]) << a << ", " << b;
  // Same point: 0 without a read.
  EXPECT_EQ(distance(nullptr, 4, 2, 2), 0.0);
  EXPECT_EQ(pair_count(0), 0u);
  EXPECT_EQ(pair_count(1), 0u);
  EXPECT_EQ(pair_count(4), 6u);
}

TEST(PackedLookup, IndexArithmeticHasSixtyFourBits) {
  // Sizes whose products overflow 32 bits (and, for the last, whose
  // n(n-1) needs all 64).
  for (std::uint64_t n : {std::uint64_t{92682}, std::uint64_t{100000},
                          std::uint64_t{3000000000}, std::uint64_t{4294967296}}) {
    for (std::uint64_t lo : {std::uint64_t{0}, n / 3, n - 2}) {
      const std::uint64_t hi = n - 1;
      const unsigned __int128 want =
          (unsigned __int128)n * lo - (unsigned __int128)lo * (lo + 1) / 2 +
          (hi - lo - 1);
      EXPECT_EQ(perturbix::packed::index(n, lo, hi), std::uint64_t(want))
          << n << " " << lo;
    }
    EXPECT_EQ(pair_count(n),
              std::uint64_t((unsigned __int128)n * (n - 1) / 2));
    // The last pair is the last position.
    EXPECT_EQ(perturbix::packed::index(n, n - 2, n - 1), pair_count(n) - 1);
  }
}

// ---- average linkage --------------------------------------------------------

TEST(AverageLinkage, WorkedExample) {
  // Clusters {0, 1, 2} and {3}.
  const std::vector<double> d = {1.0, 2.0, 0.5, 1.5, 3.0, 4.0};
  //                            d01  d02  d03  d12  d13  d23
  const auto out = average_linkage({0, 0, 0, 1}, 2, d);
  EXPECT_EQ(out[0], (1.0 + 2.0) / 2);        // (0, 0)
  EXPECT_EQ(out[1], 0.5);                    // (0, 1) = d(0, 3)
  EXPECT_EQ(out[2], (1.0 + 1.5) / 2);        // (1, 0)
  EXPECT_EQ(out[5], 4.0);                    // (2, 1) = d(2, 3)
  EXPECT_EQ(out[6], (0.5 + 3.0 + 4.0) / 3);  // (3, 0)
  EXPECT_EQ(out[7], 0.0);                    // (3, 1): alone in its cluster
}

TEST(AverageLinkage, NoPointsAndOnePoint) {
  // n = 0 reads and writes nothing.
  std::vector<double> out(3, kUnwritten);
  perturbix::calculateAverageLinkageDistances(out.data(), nullptr, 0, 3,
                                              nullptr);
  EXPECT_EQ(out, std::vector<double>(3, kUnwritten));
  perturbix::calculateAverageLinkageDistances(out.data(), nullptr, 0, 0,
                                              nullptr);
  // n = 1: the packed vector is empty and never read; the row is all 0.
  const std::int32_t label = 1;
  perturbix::calculateAverageLinkageDistances(out.data(), &label, 1, 3,
                                              nullptr);
  EXPECT_EQ(out, std::vector<double>(3, 0.0));
}

TEST(AverageLinkage, EmptyClustersSingletonsAndNaN) {
  // Cluster 1 is empty, point 4 is alone in cluster 2.
  std::mt19937_64 gen(3);
  std::vector<double> d = make_pairwise(5, Values::kSpread, gen);
  const std::vector<std::int32_t> labels = {0, 0, 0, 0, 2};
  auto out = average_linkage(labels, 3, d);
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(out[i * 3 + 1], 0.0);
  EXPECT_EQ(out[4 * 3 + 2], 0.0);
  for (std::uint64_t i = 0; i < 4; ++i)
    EXPECT_EQ(out[i * 3 + 2], distance(d.data(), 5, i, 4));

  // d(1, 3) is NaN: it enters (1, 0) and (3, 0), nothing else.
  d[perturbix::packed::index(5, 1, 3)] = kNaN;
  out = average_linkage(labels, 3, d);
  for (std::uint64_t i = 0; i < 5; ++i)
    for (std::uint64_t c = 0; c < 3; ++c)
      EXPECT_EQ(std::isnan(out[i * 3 + c]), (i == 1 || i == 3) && c == 0)
          << i << ", " << c;
}

TEST(AverageLinkage, MatchesTheDefinitionToTheBit) {
  std::uint64_t seed = 0;
  for (const Case& c : cases()) {
    std::mt19937_64 gen(++seed);
    const auto labels = make_labels(c.n, c.k, c.layout, gen);
    const auto d = make_pairwise(c.n, c.values, gen);
    const auto out = average_linkage(labels, c.k, d);
    const std::string diff =
        bit_difference(out, reference_average_linkage(labels, c.k, d), c.k);
    ASSERT_EQ(diff, "") << describe(c, seed);
    // Same arguments, same bits.
    ASSERT_EQ(bit_difference(average_linkage(labels, c.k, d), out, c.k), "");
  }
}

// ---- representative points --------------------------------------------------

TEST(Representative, WorkedExample) {
  // Clusters {0, 1, 2} and {3}; sums 3, 2.5 and 3.5: point 1 represents
  // cluster 0 and point 3 cluster 1.
  const std::vector<double> d = {1.0, 2.0, 7.0, 1.5, 8.0, 9.0};
  //                            d01  d02  d03  d12  d13  d23
  const auto out = representative({0, 0, 0, 1}, 2, d);
  const std::vector<double> want = {1.0, 7.0, 0.0, 8.0, 1.5, 9.0, 8.0, 0.0};
  EXPECT_EQ(out, want);
}

TEST(Representative, NoPointsAndOnePoint) {
  std::vector<double> out(2, kUnwritten);
  perturbix::calculateRepresentativeDistances(out.data(), nullptr, 0, 2,
                                              nullptr);
  EXPECT_EQ(out, std::vector<double>(2, kUnwritten));
  // Point 0 represents its cluster, and the empty one too (representative
  // 0): the row is all 0, and nothing is read.
  const std::int32_t label = 1;
  perturbix::calculateRepresentativeDistances(out.data(), &label, 1, 2,
                                              nullptr);
  EXPECT_EQ(out, std::vector<double>(2, 0.0));
}

TEST(Representative, TiesLargeSumsEmptyClustersAndNaN) {
  struct Example {
    const char* what;
    std::vector<std::int32_t> labels;
    std::uint64_t k;
    std::vector<double> d;  // n = 4: d01 d02 d03 d12 d13 d23
    std::vector<std::uint64_t> want;
  };
  const Example examples[] = {
      // Two members have the same sum: the lower index wins.
      {"pair", {1, 0, 1, 0}, 2, {1, 5, 2, 3, 4, 6}, {1, 0}},
      // Cluster 1 is empty: representative 0, its column the distances to
      // point 0.
      {"empty", {0, 2, 0, 2}, 3, {1, 2, 3, 4, 5, 6}, {0, 0, 1}},
      // Sums of 1e16 and beyond are compared like any others: a member
      // represents its cluster at every scale.
      {"large sums", {0, 1, 0, 1}, 2, {1, 2, 3, 4, 1e16, 6}, {0, 1}},
      {"below 1e16", {0, 1, 0, 1}, 2, {1, 2, 3, 4, 9e15, 6}, {0, 1}},
      {"near the largest double", {0, 1, 1, 1}, 2,
       {1, 2, 3, 1e308, 5e307, 5e307}, {0, 3}},
      // Two members at +Inf from each other: the lower one, not point 0.
      {"infinite pair", {0, 1, 0, 1}, 2, {1, 2, 3, 4, kInf, 6}, {0, 1}},
      // All sums NaN (cluster 0) or +Inf (cluster 1): the lowest member.
      {"nan and inf", {0, 0, 1, 1}, 2, {kNaN, 2, 3, 4, 5, kInf}, {0, 2}},
      // A NaN or infinite sum never wins over a finite one.
      {"nan then finite", {0, 0, 0, 1}, 2, {kNaN, 2, 3, 4, 5, 6}, {2, 3}},
      {"inf then finite", {0, 0, 0, 1}, 2, {kInf, 2, 3, 4, 5, 6}, {2, 3}},
  };
  for (const Example& e : examples) {
    const auto rep = reference_representatives(e.labels, e.k, e.d);
    ASSERT_EQ(rep, e.want) << e.what;
    const auto out = representative(e.labels, e.k, e.d);
    for (std::uint64_t p = 0; p < 4; ++p)
      for (std::uint64_t c = 0; c < e.k; ++c) {
        const double want = distance(e.d.data(), 4, p, e.want[c]);
        EXPECT_TRUE(same_bits(out[p * e.k + c], want))
            << e.what << " (" << p << ", " << c << ")";
      }
  }
}

// Each cluster's representative read back from the output: the member
// whose own entry is 0 (distances between distinct points are positive
// here), or n when there is none.
std::vector<std::uint64_t> members_at_zero(
    const std::vector<double>& out, const std::vector<std::int32_t>& labels,
    std::uint64_t k) {
  std::vector<std::uint64_t> rep(k, labels.size());
  for (std::uint64_t p = 0; p < labels.size(); ++p) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[p]);
    if (out[p * k + c] == 0.0 && rep[c] == labels.size()) rep[c] = p;
  }
  return rep;
}

TEST(Representative, TheSameMembersAtEveryScale) {
  // Scaling by a power of two is exact (no sum overflows), so every sum
  // scales alike and the same members win, far beyond 1e16 included; 1e15
  // rounds, but no two sums here are close enough for it to reorder them.
  std::mt19937_64 gen(11);
  const auto labels = make_labels(200, 5, Layout::kRandom, gen);
  auto d = make_pairwise(200, Values::kSpread, gen);
  for (double& v : d) v += 1.0;  // positive, so each 0 is a representative
  const auto base = members_at_zero(representative(labels, 5, d), labels, 5);
  for (double scale : {0x1p-60, 0x1p40, 0x1p60, 0x1p900, 1e15}) {
    std::vector<double> scaled(d);
    for (double& v : scaled) v *= scale;
    EXPECT_EQ(members_at_zero(representative(labels, 5, scaled), labels, 5),
              base)
        << "scale " << scale;
  }
  for (std::uint64_t c = 0; c < 5; ++c) {
    ASSERT_LT(base[c], labels.size());
    EXPECT_EQ(labels[base[c]], std::int32_t(c));
  }
}

TEST(Representative, MatchesTheDefinitionToTheBit) {
  std::uint64_t seed = 1000;
  for (const Case& c : cases()) {
    std::mt19937_64 gen(++seed);
    const auto labels = make_labels(c.n, c.k, c.layout, gen);
    const auto d = make_pairwise(c.n, c.values, gen);
    const auto out = representative(labels, c.k, d);
    const std::string diff = bit_difference(
        out, reference_representative_distances(labels, c.k, d), c.k);
    ASSERT_EQ(diff, "") << describe(c, seed);
    // Wherever some member's sum is below 1e16, the representative is the
    // one the rule with a 1e16 threshold and point 0 as fallback picked.
    const auto rep = reference_representatives(labels, c.k, d);
    const auto old = threshold_representatives(labels, c.k, d);
    for (std::uint64_t k = 0; k < c.k; ++k)
      if (old.below[k]) {
        ASSERT_EQ(rep[k], old.rep[k]) << describe(c, seed);
      }
  }
}

TEST(Representative, EachRepresentativeHasZeroInItsOwnColumn) {
  std::mt19937_64 gen(7);
  const auto labels = make_labels(300, 6, Layout::kRandom, gen);
  const auto d = make_pairwise(300, Values::kSpread, gen);
  const auto out = representative(labels, 6, d);
  const auto rep = reference_representatives(labels, 6, d);
  for (std::uint64_t c = 0; c < 6; ++c) {
    EXPECT_EQ(labels[rep[c]], std::int32_t(c));
    EXPECT_EQ(out[rep[c] * 6 + c], 0.0);
  }
}

}  // namespace
