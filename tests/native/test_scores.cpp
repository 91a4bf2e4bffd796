// Scoring a clustering against shuffled baselines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "perturbix.h"
#include "same_bits.h"
#include "stability/scoring.h"
#include "stability/stability.h"

namespace {

// Distances are stored row by row: point i's distance to cluster j stands at i * k + j. Labels
// hold one cluster index below k for each point. The library gets both as bare pointers, so their
// lengths must agree with n and k.
struct Problem {
  std::uint64_t n, k;
  std::vector<double> distances;
  std::vector<std::int32_t> labels;
};

// Labels go round the clusters in turn. A point's distance to its own cluster is drawn from 0.1 to
// 5, and 2 is added for the others, so its own cluster is often, but not always, the nearest. When
// k exceeds n, the clusters from n upwards stay empty.
Problem make_problem(std::uint64_t n, std::uint64_t k, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.1, 5.0);
  Problem p{n, k, std::vector<double>(n * k), std::vector<std::int32_t>(n)};
  for (std::uint64_t i = 0; i < n; ++i) {
    p.labels[i] = static_cast<std::int32_t>(i % k);
    for (std::uint64_t j = 0; j < k; ++j)
      p.distances[i * k + j] = u(gen) + (j == i % k ? 0.0 : 2.0);
  }
  return p;
}

// Scores has one entry per baseline, stability one row per point. Cluster is k by k: row c holds
// the mean stability row of the points labelled c.
struct Outputs {
  std::vector<double> scores, cluster, stability;
};

// Outputs start at -7, which no stability, mean or score difference can reach, so an entry left
// unwritten stands out.
Outputs score(const Problem& p, std::uint64_t seed, std::uint64_t b,
              bool permute, bool by_column, double beta = 1.0) {
  Outputs o{std::vector<double>(b, -7.0), std::vector<double>(p.k * p.k, -7.0),
            std::vector<double>(p.n * p.k, -7.0)};
  const double* d = p.distances.data();
  perturbix::calculateScores<perturbix::RawIn>(
      o.scores.data(), o.cluster.data(), o.stability.data(), d,
      p.labels.data(), p.n, p.k, seed, b, beta, permute, by_column);
  return o;
}

TEST(LogScore, MeanOfRowMaxima) {
  // The row maxima are 0.7 and 0.5, and their mean is 0.6.
  const std::vector<double> m = {0.2, 0.7, 0.5, 0.5};
  EXPECT_DOUBLE_EQ(perturbix::log_score(m, 2, 2), 0.6);
  // No comparison with NaN is true, so a running maximum that starts at NaN keeps it, while one
  // that starts at a number passes over a later NaN.
  const std::vector<double> nan_first = {NAN, 3.0};
  EXPECT_TRUE(std::isnan(perturbix::log_score(nan_first, 1, 2)));
  const std::vector<double> nan_later = {1.0, NAN, 0.5};
  EXPECT_EQ(perturbix::log_score(nan_later, 1, 3), 1.0);
}

// Rebuilds each score from the library's separate steps: the mean stability at the points' own
// labels, less the log score of one shuffled baseline.
TEST(CalculateScores, StabilityAndScoresFollowTheirDefinitions) {
  const Problem p = make_problem(60, 4, 1);
  const Outputs o = score(p, 12345, 7, true, true, 1.5);

  std::vector<double> s(p.n * p.k);
  perturbix::stability_matrix(s.data(), p.distances.data(), p.n, p.k, 1.5);
  EXPECT_TRUE(same_bits(o.stability, s));

  // Summed in row order and divided once at the end, because the comparison below is exact and
  // another order could round differently.
  double own = 0.0;
  for (std::uint64_t i = 0; i < p.n; ++i) own += s[i * p.k + p.labels[i]];
  own /= double(p.n);

  const auto seeds = perturbix::draw_baseline_seeds(12345, 7);
  std::vector<double> copy(p.n * p.k);
  perturbix::Growable base(p.n * p.k), shuffled(p.n * p.k);
  for (std::uint64_t b = 0; b < 7; ++b) {
    // Each baseline shuffles the original distances, not the previous shuffle, so score b depends
    // on seeds[b] alone.
    perturbix::shuffle_distances(shuffled.data(), p.distances.data(), p.n, p.k,
                                 true, true, seeds[b]);
    perturbix::stability_matrix(base.data(), shuffled.data(), p.n, p.k, 1.5);
    EXPECT_EQ(o.scores[b], own - perturbix::log_score(base, p.n, p.k)) << b;
  }
}

TEST(CalculateScores, BaselinesScoredInBlocksMatchTheWholeCopy) {
  // Baselines are shuffled and scored a block of rows at a time: shapes of
  // several blocks with a short last one, and of one row per block.
  // The last shape is large enough for the resampling schemes to read a
  // copy of the distances on large pages (the reference reads them in place).
  const std::uint64_t shapes[][2] = {
      {3000, 3}, {2100, 2}, {4, 5000}, {70001, 8}};
  for (const auto& shape : shapes) {
    const Problem p = make_problem(shape[0], shape[1], 5);
    for (int scheme = 0; scheme < 4; ++scheme) {
      // Schemes 0 to 3 cover both flags: odd ones work by column, and 2 and 3 permute where 0 and
      // 1 resample.
      const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
      const Outputs o = score(p, 99, 3, permute, by_column, 0.8);
      // Taken from the returned stability, so a mismatch below points to the baselines or the
      // subtraction, not to the stability kernel.
      const double own =
          perturbix::own_cluster_mean(o.stability.data(), p.labels.data(),
                                      p.n, p.k);
      const auto seeds = perturbix::draw_baseline_seeds(99, 3);
      perturbix::Growable copy(p.n * p.k), base(p.n * p.k);
      for (std::uint64_t b = 0; b < 3; ++b) {
        perturbix::shuffle_distances(copy.data(), p.distances.data(), p.n,
                                     p.k, permute, by_column, seeds[b]);
        perturbix::stability_matrix(base.data(), copy.data(), p.n, p.k, 0.8);
        EXPECT_TRUE(same_bits(o.scores[b],
                              own - perturbix::log_score(base, p.n, p.k)))
            << "n " << p.n << " k " << p.k << " scheme " << scheme;
      }
    }
  }
}

TEST(CalculateScores, PerClusterMeansWithEmptyAndSingletonClusters) {
  // Labels 0, 0, 2: cluster 1 is empty, cluster 2 holds point 2 alone.
  Problem p{3, 3, {1, 2, 3, 2, 1, 3, 3, 2, 1}, {0, 0, 2}};
  const Outputs o = score(p, 1, 2, true, false);
  for (std::uint64_t j = 0; j < 3; ++j) {
    EXPECT_EQ(o.cluster[1 * 3 + j], 0.0);
    // One member's mean is its own row exactly, since 1 + 1e-32 rounds to 1.
    EXPECT_EQ(o.cluster[2 * 3 + j], o.stability[2 * 3 + j]);
    // Here 2 + 1e-32 is exactly 2; such an addend matters only for an empty cluster, where it
    // turns 0 / 0 into 0.
    EXPECT_EQ(o.cluster[0 * 3 + j],
              (o.stability[j] + o.stability[3 + j]) / (2.0 + 1e-32));
  }
}

// With one cluster each stability is 1, shuffled or not, so both means are 1 and their difference
// is exactly 0.
TEST(CalculateScores, OneClusterScoresExactlyZero) {
  const Problem p = make_problem(25, 1, 3);
  for (int scheme = 0; scheme < 4; ++scheme) {
    const Outputs o = score(p, 9, 4, scheme >= 2, scheme % 2);
    for (double v : o.stability) EXPECT_EQ(v, 1.0);
    for (double v : o.scores) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(o.cluster[0], 1.0);
  }
}

// Asking for five baselines must begin with the three that a shorter run gives, so a baseline's
// seed may not depend on how many are requested.
TEST(CalculateScores, MoreBaselinesExtendTheSameScores) {
  const Problem p = make_problem(40, 3, 4);
  for (int scheme = 0; scheme < 4; ++scheme) {
    const Outputs three = score(p, 55, 3, scheme >= 2, scheme % 2);
    const Outputs five = score(p, 55, 5, scheme >= 2, scheme % 2);
    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(three.scores[b], five.scores[b]) << "scheme " << scheme;
    const Outputs again = score(p, 55, 5, scheme >= 2, scheme % 2);
    EXPECT_TRUE(same_bits(again.scores, five.scores));
    EXPECT_TRUE(same_bits(again.cluster, five.cluster));
  }
}

// Null cluster and stability pointers mean those results are not wanted; the scores must keep the
// same bits.
TEST(CalculateScores, OptionalOutputsDoNotChangeTheScores) {
  const Problem p = make_problem(30, 5, 6);
  const Outputs full = score(p, 8, 6, false, true);
  std::vector<double> scores(6);
  const double* d = p.distances.data();
  perturbix::calculateScores<perturbix::RawIn>(scores.data(), nullptr, nullptr,
                                               d, p.labels.data(), p.n, p.k, 8,
                                               6, 1.0, false, true);
  EXPECT_TRUE(same_bits(scores, full.scores));
}

// A mean over no points is 0 / 0, hence NaN scores, while the cluster means are still written as
// zeros.
TEST(CalculateScores, NoPointsGiveNaNScoresAndZeroClusterMeans) {
  Problem p{0, 2, {}, {}};
  const Outputs o = score(p, 1, 3, true, true);
  for (double v : o.scores) EXPECT_TRUE(std::isnan(v));
  for (double v : o.cluster) EXPECT_EQ(v, 0.0);
}

TEST(CalculateScores, NoBaselinesLeaveScoresAloneButFillTheRest) {
  const Problem p = make_problem(10, 2, 7);
  // Scores has room for two although none are asked for, so a stray write would show.
  std::vector<double> scores(2, -7.0), cluster(4, -7.0), stab(20, -7.0);
  const double* d = p.distances.data();
  perturbix::calculateScores<perturbix::RawIn>(
      scores.data(), cluster.data(), stab.data(), d, p.labels.data(), p.n,
      p.k, 1, 0, 1.0, true, true);
  EXPECT_EQ(scores, (std::vector<double>{-7.0, -7.0}));
  for (double v : stab) EXPECT_NE(v, -7.0);
  for (double v : cluster) EXPECT_NE(v, -7.0);
}

TEST(CalculateScores, ResamplingOneRowIsDefined) {
  // One point: resampling by column would draw modulo 0; it copies instead.
  Problem p{1, 3, {1.0, 2.0, 4.0}, {0}};
  for (int scheme = 0; scheme < 4; ++scheme) {
    const Outputs o = score(p, 5, 2, scheme >= 2, scheme % 2);
    // A copied row gives a baseline equal to the stability row itself. Label 0 is the nearest
    // cluster, at distance 1, so the row's maximum is the point's own value and the score is 0.
    // The even schemes work within the row and need only avoid NaN.
    if (scheme % 2 == 1) {
      for (double v : o.scores) EXPECT_EQ(v, 0.0) << "scheme " << scheme;
    }
    for (double v : o.scores) EXPECT_FALSE(std::isnan(v));
  }
}

}  // namespace
