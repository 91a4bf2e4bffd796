// The routines taking RunOptions: the same bits as the plain routines for
// every thread count, and an early stop when the caller's hook asks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "perturbix.h"
#include "random_matrix.h"
#include "same_bits.h"
#include "stability/baselines_together.h"
#include "stability/kernel_blocks.h"
#include "stability/scoring.h"
#include "tasks/run_tasks.h"

namespace {

using perturbix::RunOptions;
using perturbix::RunStatus;

const unsigned kThreadCounts[] = {1, 2, 3, 7};

// Exactly `threads` threads, however small the work: the threaded paths
// themselves are under test.
RunOptions on(unsigned threads) {
  RunOptions o;
  o.threads = threads;
  o.work_per_thread = 0;
  return o;
}

// An n-by-K matrix stored column after column, back row after row.
std::vector<double> transposed(const std::vector<double>& columns,
                               std::uint64_t n, std::uint64_t k) {
  const perturbix::ConstMatrixView in(columns.data(), n, k,
                                      perturbix::Layout::columns);
  std::vector<double> rows(n * k);
  const perturbix::MatrixView out{rows.data(), n, k, perturbix::Layout::rows};
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j) out.at(i, j) = in.at(i, j);
  return rows;
}

TEST(Threads, KernelGivesThePlainBitsOnEveryThreadCount) {
  struct Case {
    std::uint64_t n, k;
  } cases[] = {{0, 3}, {1, 2}, {5, 1}, {9000, 2}, {10001, 8}, {4099, 17},
               {3000, 40}, {7, 0}};
  for (const Case& c : cases) {
    std::vector<double> d = random_values(c.n * c.k, 11);
    if (c.n * c.k > 10) {
      d[3] = std::numeric_limits<double>::quiet_NaN();
      d[7] = std::numeric_limits<double>::infinity();
      d[9] = 0.0;
    }
    std::vector<double> plain(c.n * c.k, -1.0);
    perturbix::stability_matrix(plain.data(), d.data(), c.n, c.k, 1.5);
    for (unsigned t : kThreadCounts) {
      std::vector<double> out(c.n * c.k, -1.0);
      EXPECT_EQ(perturbix::run::stability_matrix(out.data(), d.data(), c.n, c.k,
                                            1.5, on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(out, plain))
          << "n " << c.n << " K " << c.k << " threads " << t;
      // Column after column: the transposed bits.
      std::vector<double> columns_in(c.n * c.k), columns_out(c.n * c.k, -1.0);
      for (std::uint64_t i = 0; i < c.n; ++i)
        for (std::uint64_t j = 0; j < c.k; ++j)
          columns_in[j * c.n + i] = d[i * c.k + j];
      EXPECT_EQ(perturbix::run::stability_matrix_columns(
                    columns_out.data(), columns_in.data(), c.n, c.k, 1.5, on(t)),
                RunStatus::completed);
      bool same = true;
      for (std::uint64_t i = 0; i < c.n; ++i)
        for (std::uint64_t j = 0; j < c.k; ++j)
          same = same && std::memcmp(&columns_out[j * c.n + i],
                                     &plain[i * c.k + j], sizeof(double)) == 0;
      EXPECT_TRUE(same) << "columns, n " << c.n << " K " << c.k;
    }
  }
}

TEST(Threads, KernelInEveryLayoutReportsNaNWhereverItIs) {
  // Many blocks and pieces (K = 3: 1365 rows a piece, 10922 a block); the
  // bad row first, in the middle or last.
  const std::uint64_t n = 25000, k = 3;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint64_t row;
    double value;  // put in every column of the row; 1 leaves d as it is
    bool distances, stability;
  };
  const Case cases[] = {{0, 1.0, false, false},
                        {0, nan, true, true},
                        {12345, nan, true, true},
                        {n - 1, nan, true, true},
                        {n - 1, inf, false, true}};
  for (const Case& c : cases) {
    std::vector<double> d = random_values(n * k, 21);
    if (c.value != 1.0)
      for (std::uint64_t j = 0; j < k; ++j) d[j * n + c.row] = c.value;
    std::vector<double> plain(n * k, -1.0);
    perturbix::run::stability_matrix_columns(plain.data(), d.data(), n, k,
                                             1.0, on(1));
    // Each layout of the distances into each layout of the stabilities:
    // the same bits, where each layout puts them, and the same NaN found.
    const std::vector<double> d_rows = transposed(d, n, k);
    const std::vector<double> plain_rows = transposed(plain, n, k);
    using perturbix::Layout;
    for (unsigned t : kThreadCounts)
      for (Layout in : {Layout::columns, Layout::rows})
        for (Layout to : {Layout::columns, Layout::rows}) {
          std::vector<double> out(n * k, -1.0);
          perturbix::detail::NanSeen seen;
          seen.distances = seen.stability = true;
          EXPECT_EQ(perturbix::detail::kernel_matrix(
                        perturbix::MatrixView(out.data(), n, k, to),
                        perturbix::ConstMatrixView(
                            in == Layout::columns ? d.data() : d_rows.data(),
                            n, k, in),
                        1.0, on(t), &seen),
                    RunStatus::completed);
          const bool by_rows = to == Layout::rows;
          const std::string where = "row " + std::to_string(c.row) +
                                    " threads " + std::to_string(t) +
                                    (in == Layout::rows ? " from rows" : "") +
                                    (by_rows ? " into rows" : "");
          EXPECT_TRUE(same_bits(out, by_rows ? plain_rows : plain)) << where;
          EXPECT_EQ(seen.distances, c.distances) << where;
          EXPECT_EQ(seen.stability, c.stability) << where;
        }
  }
}

// Column layout on the shapes where a scheme copies instead of drawing (one
// entry, one row) or a column is a single value, and on a matrix large
// enough that the resampling schemes copy it for the call.
TEST(Threads, ScoringInColumnsIsTheRowScoringTransposed) {
  struct Case {
    std::uint64_t n, k, b;
  } cases[] = {{1, 1, 3}, {1, 4, 3}, {9, 1, 3}, {2, 2, 5}, {70000, 9, 2}};
  for (const Case& c : cases) {
    const std::uint64_t n = c.n, k = c.k;
    const std::vector<double> d = random_values(n * k, 31);
    const std::vector<std::int32_t> labels = random_labels(n, k, 32);
    std::vector<double> d_columns(n * k);
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
    for (int scheme = 0; scheme < 4; ++scheme) {
      const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
      std::vector<double> scores(c.b), stability(n * k);
      perturbix::run::calculateScores(scores.data(), nullptr, stability.data(),
                                      d.data(), labels.data(), n, k, 7, c.b,
                                      1.0, permute, by_column, on(1));
      for (unsigned t : {1u, 3u}) {
        std::vector<double> s2(c.b, -1.0), st2(n * k, -1.0);
        EXPECT_EQ(perturbix::run::calculateScores_columns(
                      s2.data(), nullptr, st2.data(), d_columns.data(),
                      labels.data(), n, k, 7, c.b, 1.0, permute, by_column,
                      on(t)),
                  RunStatus::completed);
        EXPECT_TRUE(same_bits(s2, scores))
            << "n " << n << " k " << k << " scheme " << scheme << " threads " << t;
        std::vector<double> rows(n * k);
        for (std::uint64_t i = 0; i < n; ++i)
          for (std::uint64_t j = 0; j < k; ++j) rows[i * k + j] = st2[j * n + i];
        EXPECT_TRUE(same_bits(rows, stability)) << "n " << n << " scheme " << scheme;
      }
    }
  }
}

// A score's baselines split into ranges, in either layout and on any
// thread count, put together give the whole call's scores bit for bit; the
// stability outputs of every range are the whole call's.
TEST(Threads, BaselineRangesPutTogetherGiveTheWholeScore) {
  const std::uint64_t n = 1500, k = 4, b = 11;
  const std::vector<double> d = random_values(n * k, 41);
  const std::vector<std::int32_t> labels = random_labels(n, k, 42);
  std::vector<double> d_columns(n * k);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
  struct Split {
    std::uint64_t first, count;
  } splits[] = {{0, 11}, {0, 1}, {1, 4}, {5, 6}, {10, 1}, {3, 0}};
  for (int scheme = 0; scheme < 4; ++scheme) {
    const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
    std::vector<double> whole(b), cluster(k * k), stability(n * k);
    perturbix::calculateScores<perturbix::RawIn>(
        whole.data(), cluster.data(), stability.data(), d.data(),
        labels.data(), n, k, 2024, b, 1.0, permute, by_column);
    for (const Split& sp : splits) {
      const std::vector<double> expected(whole.begin() + sp.first,
                                         whole.begin() + sp.first + sp.count);
      for (unsigned t : kThreadCounts) {
        for (bool columns : {false, true}) {
          std::vector<double> part(sp.count, -1.0), c2(k * k, -1.0),
              st2(n * k, -1.0);
          const auto range = columns
                                 ? perturbix::run::calculateScores_columns_range
                                 : perturbix::run::calculateScores_range;
          EXPECT_EQ(range(part.data(), c2.data(), st2.data(),
                          columns ? d_columns.data() : d.data(), labels.data(),
                          n, k, 2024, sp.first, sp.count, 1.0, permute,
                          by_column, on(t)),
                    RunStatus::completed);
          EXPECT_TRUE(same_bits(part, expected))
              << "scheme " << scheme << " first " << sp.first << " count "
              << sp.count << " threads " << t << " columns " << columns;
          // The column routines write the cluster means in R's layout too.
          EXPECT_TRUE(same_bits(columns ? transposed(c2, k, k) : c2, cluster))
              << "scheme " << scheme << " columns " << columns;
          if (!columns) {
            EXPECT_TRUE(same_bits(st2, stability));
          }
        }
      }
    }
  }
}

TEST(Threads, ScoringGivesThePlainBitsOnEveryThreadCount) {
  const std::uint64_t n = 2003, k = 5, b = 13;
  const std::vector<double> d = random_values(n * k, 5);
  const std::vector<std::int32_t> labels = random_labels(n, k, 6);
  for (int scheme = 0; scheme < 4; ++scheme) {
    const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
    std::vector<double> scores(b), cluster(k * k), stability(n * k);
    const double* in = d.data();
    perturbix::calculateScores<perturbix::RawIn>(
        scores.data(), cluster.data(), stability.data(), in, labels.data(), n,
        k, 42, b, 1.0, permute, by_column);
    for (unsigned t : kThreadCounts) {
      std::vector<double> s2(b, -1.0), c2(k * k, -1.0), st2(n * k, -1.0);
      EXPECT_EQ(perturbix::run::calculateScores(s2.data(), c2.data(), st2.data(),
                                           d.data(), labels.data(), n, k, 42,
                                           b, 1.0, permute, by_column, on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(s2, scores)) << "scheme " << scheme << " threads " << t;
      EXPECT_TRUE(same_bits(c2, cluster)) << "scheme " << scheme << " threads " << t;
      EXPECT_TRUE(same_bits(st2, stability)) << "scheme " << scheme << " threads " << t;
      // Distances and stabilities column after column: the transposed bits.
      std::vector<double> s4(b, -1.0), c4(k * k, -1.0), st4(n * k, -1.0);
      std::vector<double> d_columns(n * k);
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
      perturbix::run::calculateScores_columns(
          s4.data(), c4.data(), st4.data(), d_columns.data(), labels.data(), n,
          k, 42, b, 1.0, permute, by_column, on(t));
      EXPECT_TRUE(same_bits(s4, scores));
      EXPECT_TRUE(same_bits(transposed(c4, k, k), cluster));
      std::vector<double> rows(n * k);
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < k; ++j) rows[i * k + j] = st4[j * n + i];
      EXPECT_TRUE(same_bits(rows, stability));
      // Without the optional outputs.
      std::vector<double> s3(b, -1.0);
      perturbix::run::calculateScores(s3.data(), nullptr, nullptr, d.data(),
                                 labels.data(), n, k, 42, b, 1.0, permute,
                                 by_column, on(t));
      EXPECT_TRUE(same_bits(s3, scores));
    }
  }
}

TEST(Threads, ClusterMeansOverBlocksAndColumnsGiveThePlainBits) {
  // Several blocks of rows for the own-cluster gather, labels in runs as
  // well as scattered, and a cluster with no points (its means divide by
  // the tiny count of the plain routine).
  const std::uint64_t n = 40001, k = 3, b = 2;
  const std::vector<double> d = random_values(n * k, 21);
  std::vector<std::int32_t> labels = random_labels(n, k, 22);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (labels[i] == 1) labels[i] = 2;
    if (i < n / 3) labels[i] = i < n / 6 ? 0 : 2;
  }
  std::vector<double> scores(b), cluster(k * k), stability(n * k);
  perturbix::calculateScores<perturbix::RawIn>(
      scores.data(), cluster.data(), stability.data(), d.data(),
      labels.data(), n, k, 5, b, 1.0, true, true);
  std::vector<double> d_columns(n * k);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
  for (unsigned t : {2u, 5u}) {
    for (bool columns : {false, true}) {
      std::vector<double> s2(b, -1.0), c2(k * k, -1.0), st2(n * k, -1.0);
      const auto score = columns ? perturbix::run::calculateScores_columns
                                 : perturbix::run::calculateScores;
      EXPECT_EQ(score(s2.data(), c2.data(), st2.data(),
                      columns ? d_columns.data() : d.data(), labels.data(), n,
                      k, 5, b, 1.0, true, true, on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(s2, scores)) << columns << " threads " << t;
      EXPECT_TRUE(same_bits(columns ? transposed(c2, k, k) : c2, cluster))
          << columns << " threads " << t;
      std::vector<double> s3(b, -1.0);
      score(s3.data(), nullptr, nullptr,
            columns ? d_columns.data() : d.data(), labels.data(), n, k, 5, b,
            1.0, true, true, on(t));
      EXPECT_TRUE(same_bits(s3, scores)) << columns << " threads " << t;
    }
  }
}

TEST(Threads, ScoringALargeMatrixGivesThePlainBits) {
  // Large enough for the resampling schemes to share one copy of the
  // distances on large pages among the threads.
  const std::uint64_t n = 70001, k = 8, b = 4;
  const std::vector<double> d = random_values(n * k, 8);
  const std::vector<std::int32_t> labels = random_labels(n, k, 9);
  for (int scheme = 0; scheme < 4; ++scheme) {
    const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
    std::vector<double> scores(b);
    const double* in = d.data();
    perturbix::calculateScores<perturbix::RawIn>(
        scores.data(), nullptr, nullptr, in, labels.data(), n, k, 3, b, 1.0,
        permute, by_column);
    for (unsigned t : {1u, 3u}) {
      std::vector<double> s2(b, -1.0);
      EXPECT_EQ(perturbix::run::calculateScores(s2.data(), nullptr, nullptr,
                                                d.data(), labels.data(), n, k,
                                                3, b, 1.0, permute, by_column,
                                                on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(s2, scores)) << "scheme " << scheme << " threads " << t;
    }
  }
}

TEST(Threads, PermutationBaselinesTogetherGiveEachBaselinesBits) {
  // One baseline at a time over every thread: under permute_by_column its
  // columns shuffled side by side from the stream moved on past the columns
  // before, under permute_all its exchanges in order on one thread; the
  // means one baseline whole on one thread gives, in either layout.
  struct Case {
    std::uint64_t n, k;
  } cases[] = {{2, 2}, {3, 5}, {1001, 2}, {1001, 7}, {4099, 3},
               {20011, 4},    // three blocks of rows, the last one short
               {70001, 9}};   // columns of many chunks of draws, K odd
  for (bool by_column : {true, false}) {
    const perturbix::ShuffleScheme scheme =
        perturbix::shuffle_scheme(true, by_column);
    for (const Case& c : cases) {
      const std::uint64_t b = 5;
      std::vector<double> d = random_values(c.n * c.k, 21);
      d[1] = 0.0;
      std::vector<double> d_columns(c.n * c.k);
      for (std::uint64_t i = 0; i < c.n; ++i)
        for (std::uint64_t j = 0; j < c.k; ++j)
          d_columns[j * c.n + i] = d[i * c.k + j];
      const std::vector<std::uint64_t> seeds =
          perturbix::draw_baseline_seeds(9, b);
      std::vector<double> each(b);
      perturbix::BaselineScratch scratch;
      for (std::uint64_t i = 0; i < b; ++i)
        ASSERT_TRUE(perturbix::baseline_max_mean(
            &each[i],
            perturbix::ConstMatrixView(d.data(), c.n, c.k,
                                       perturbix::Layout::rows),
            seeds[i], 1.0, scheme, scratch, nullptr, nullptr));
      // One baseline, two (the fewest that shuffle the next while the
      // kernel of one runs) and five; up to eight threads, as many as K
      // and more.
      for (unsigned t : {1u, 2u, 3u, 7u, 8u}) {
        for (bool columns : {false, true}) {
          for (std::uint64_t count : {std::uint64_t{1}, std::uint64_t{2}, b}) {
            std::vector<double> together(count, -1.0), values(c.n * c.k);
            EXPECT_EQ(perturbix::detail::together_baseline_means(
                          together.data(),
                          perturbix::ConstMatrixView(
                              columns ? d_columns.data() : d.data(), c.n, c.k,
                              columns ? perturbix::Layout::columns
                                      : perturbix::Layout::rows),
                          scheme, seeds.data(), count, 1.0, values.data(),
                          on(t)),
                      RunStatus::completed);
            EXPECT_TRUE(same_bits(
                together, std::vector<double>(each.begin(),
                                              each.begin() + count)))
                << "n " << c.n << " K " << c.k << " threads " << t
                << " columns " << columns << " by column " << by_column
                << " baselines " << count;
          }
        }
      }
    }
  }
  // Chosen for a permutation scheme on several threads and a large matrix
  // only.
  using perturbix::detail::baselines_together;
  using perturbix::permute_all;
  using perturbix::permute_by_column;
  using perturbix::resample_by_column;
  EXPECT_TRUE(baselines_together(1 << 20, 8, permute_by_column, on(2)));
  EXPECT_TRUE(baselines_together(1 << 20, 8, permute_all, on(2)));
  EXPECT_FALSE(baselines_together(1 << 20, 8, permute_by_column, on(1)));
  EXPECT_FALSE(baselines_together(1 << 20, 8, resample_by_column, on(2)));
  EXPECT_FALSE(baselines_together(1000, 8, permute_by_column, on(2)));
}

TEST(Threads, TheScorePlanSaysHowTheScoreRunsAndWhatItHolds) {
  using perturbix::ShuffleScheme;
  // The plan's word on running together is the rule the score follows,
  // and the copies it counts are one per thread past the first, up to
  // one per baseline, under the permutation schemes when each baseline
  // runs whole, and one under permute_by_column together. Threads asked
  // for as R asks (the work decides the rest).
  struct Case {
    std::uint64_t n, k, b;
    ShuffleScheme scheme;
    unsigned threads;
    bool together;
    std::uint64_t extra;
  };
  const Case cases[] = {
      {1000, 8, 20, perturbix::permute_by_column, 4, false, 3},
      {1000, 8, 20, perturbix::permute_all, 4, false, 3},
      {1000, 8, 20, perturbix::resample_all, 4, false, 0},
      {1000, 8, 20, perturbix::resample_by_column, 4, false, 0},
      {1000, 8, 2, perturbix::permute_all, 8, false, 1},  // one per baseline
      {1000, 8, 20, perturbix::permute_all, 1, false, 0},
      {1000, 8, 20, perturbix::permute_all, 0, false, 0},  // 0: one thread
      {1 << 19, 8, 2, perturbix::permute_all, 4, true, 0},  // 2^22 entries
      // Together, permute_by_column shuffles the next baseline into a
      // copy of its own while the kernel of the one before runs.
      {1 << 19, 8, 2, perturbix::permute_by_column, 4, true, 1},
      {1 << 19, 8, 1, perturbix::permute_by_column, 4, true, 0},
      {1 << 19, 8, 20, perturbix::permute_by_column, 8, true, 1},
      {1 << 19, 8, 20, perturbix::permute_all, 8, true, 0},
      {(1 << 19) - 1, 8, 2, perturbix::permute_by_column, 4, false, 1},
      {1 << 19, 8, 2, perturbix::permute_all, 1, false, 0},
      {1 << 19, 8, 2, perturbix::resample_all, 4, false, 0},
      {1 << 22, 1, 2, perturbix::permute_all, 4, false, 1},  // one column
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.threads = c.threads;
    const perturbix::ScorePlan plan =
        perturbix::plan_score(c.n, c.k, c.b, c.scheme, o);
    const double n = static_cast<double>(c.n), k = static_cast<double>(c.k);
    const double b = static_cast<double>(c.b);
    EXPECT_EQ(plan.baselines_together, c.together)
        << "n " << c.n << " scheme " << c.scheme << " threads " << c.threads;
    EXPECT_EQ(plan.extra_matrices, c.extra)
        << "n " << c.n << " scheme " << c.scheme << " threads " << c.threads;
    EXPECT_EQ(plan.peak_bytes,
              8 * (3 * b + k * k + n * k + static_cast<double>(c.extra) * n * k))
        << "n " << c.n << " scheme " << c.scheme << " threads " << c.threads;
  }
}

TEST(Threads, SchemeNumbersAndNamesAgree) {
  const char* names[] = {"resample_all", "resample_by_column", "permute_all",
                         "permute_by_column"};
  for (int permute = 0; permute < 2; ++permute)
    for (int by_column = 0; by_column < 2; ++by_column) {
      const int code = perturbix::shuffle_scheme(permute, by_column);
      EXPECT_EQ(code, 2 * permute + by_column);
      EXPECT_STREQ(perturbix::scheme_name(code), names[code]);
    }
  EXPECT_EQ(perturbix::scheme_name(4), nullptr);
  EXPECT_EQ(perturbix::scheme_name(-1), nullptr);
}

TEST(Threads, ScoringALargeMatrixTogetherGivesThePlainBits) {
  // Just above the size where the permutation schemes on several threads
  // run one baseline at a time over them all.
  const std::uint64_t n = (std::uint64_t{1} << 19) + 3, k = 8, b = 3;
  ASSERT_TRUE(perturbix::detail::baselines_together(
      n, k, perturbix::permute_by_column, on(3)));
  const std::vector<double> d = random_values(n * k, 12);
  const std::vector<std::int32_t> labels = random_labels(n, k, 13);
  std::vector<double> d_columns(n * k);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
  for (bool by_column : {true, false}) {
    std::vector<double> scores(b), cluster(k * k), stability(n * k);
    perturbix::calculateScores<perturbix::RawIn>(
        scores.data(), cluster.data(), stability.data(), d.data(),
        labels.data(), n, k, 17, b, 1.0, true, by_column);
    for (unsigned t : {3u, 8u}) {
      std::vector<double> s2(b, -1.0), c2(k * k, -1.0), st2(n * k, -1.0);
      EXPECT_EQ(perturbix::run::calculateScores_columns(
                    s2.data(), c2.data(), st2.data(), d_columns.data(),
                    labels.data(), n, k, 17, b, 1.0, true, by_column, on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(s2, scores)) << by_column << " threads " << t;
      EXPECT_TRUE(same_bits(transposed(c2, k, k), cluster))
          << by_column << " threads " << t;
      EXPECT_TRUE(same_bits(transposed(st2, n, k), stability))
          << by_column << " threads " << t;
    }
    std::vector<double> s3(b, -1.0);
    EXPECT_EQ(perturbix::run::calculateScores(s3.data(), nullptr, nullptr,
                                              d.data(), labels.data(), n, k,
                                              17, b, 1.0, true, by_column,
                                              on(3)),
              RunStatus::completed);
    EXPECT_TRUE(same_bits(s3, scores)) << by_column;
  }
}

TEST(Threads, DistancesGiveThePlainBitsOnEveryThreadCount) {
  struct Case {
    std::uint64_t n, k;
  } cases[] = {{1, 1}, {2, 2}, {9, 3}, {17, 4}, {300, 1}, {777, 5}, {1030, 9}};
  for (const Case& c : cases) {
    const std::uint64_t pairs = c.n * (c.n - 1) / 2;
    std::vector<double> packed = random_values(pairs, 3);
    if (pairs > 20) {
      packed[5] = std::numeric_limits<double>::infinity();
      packed[pairs - 1] = 0.0;
      packed[pairs / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    const std::vector<std::int32_t> labels = random_labels(c.n, c.k, 4);
    std::vector<double> average(c.n * c.k), medoid(c.n * c.k);
    perturbix::calculateAverageLinkageDistances(average.data(), labels.data(),
                                                c.n, c.k, packed.data());
    perturbix::calculateRepresentativeDistances(medoid.data(), labels.data(),
                                                c.n, c.k, packed.data());
    // (Three threads on: the medoids' tiles when no NaN is looked for.)
    for (unsigned t : {1u, 2u, 3u, 7u, 8u}) {
      std::vector<double> a2(c.n * c.k, -1.0), m2(c.n * c.k, -1.0);
      EXPECT_EQ(perturbix::run::calculateAverageLinkageDistances(
                    a2.data(), labels.data(), c.n, c.k, packed.data(), on(t)),
                RunStatus::completed);
      EXPECT_EQ(perturbix::run::calculateRepresentativeDistances(
                    m2.data(), labels.data(), c.n, c.k, packed.data(), on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(a2, average)) << "n " << c.n << " threads " << t;
      EXPECT_TRUE(same_bits(m2, medoid)) << "n " << c.n << " threads " << t;
    }
  }
}

TEST(Threads, DistancesInColumnsAreTheRowDistancesTransposed) {
  // Odd and even n (the plain walk's last row apart), below and above one
  // block of eight columns, on one thread (the plain walk) and on the
  // tiles (four and eight threads).
  using perturbix::Layout;
  struct Case {
    std::uint64_t n, k;
  } cases[] = {{0, 2}, {1, 1}, {2, 2}, {9, 3}, {16, 1}, {777, 5}, {1030, 9}};
  for (const Case& c : cases) {
    const std::uint64_t pairs = c.n < 2 ? 0 : c.n * (c.n - 1) / 2;
    std::vector<double> packed = random_values(pairs, 5);
    if (pairs > 20) packed[pairs / 3] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::int32_t> labels = random_labels(c.n, c.k, 6);
    std::vector<double> average(c.n * c.k), medoid(c.n * c.k);
    perturbix::calculateAverageLinkageDistances(average.data(), labels.data(),
                                                c.n, c.k, packed.data());
    perturbix::calculateRepresentativeDistances(medoid.data(), labels.data(),
                                                c.n, c.k, packed.data());
    const auto transposed = [&](const std::vector<double>& rows) {
      std::vector<double> columns(rows.size());
      for (std::uint64_t i = 0; i < c.n; ++i)
        for (std::uint64_t j = 0; j < c.k; ++j)
          columns[j * c.n + i] = rows[i * c.k + j];
      return columns;
    };
    for (unsigned t : {1u, 4u, 8u}) {
      for (bool look : {false, true}) {
        std::vector<double> a2(c.n * c.k, -1.0), m2(c.n * c.k, -1.0);
        bool nan = false;
        EXPECT_EQ(perturbix::run::calculateAverageLinkageDistances(
                      a2.data(), Layout::columns, labels.data(), c.n, c.k,
                      packed.data(), on(t)),
                  RunStatus::completed);
        EXPECT_EQ(perturbix::run::calculateRepresentativeDistances(
                      m2.data(), Layout::columns, labels.data(), c.n, c.k,
                      packed.data(), on(t), look ? &nan : nullptr),
                  RunStatus::completed);
        EXPECT_TRUE(same_bits(a2, transposed(average)))
            << "n " << c.n << " threads " << t;
        EXPECT_TRUE(same_bits(m2, transposed(medoid)))
            << "n " << c.n << " threads " << t << " look " << look;
        if (look) {
          EXPECT_EQ(nan, pairs > 20) << "n " << c.n << " threads " << t;
        }
      }
    }
  }
}

// The medoid pass reports a NaN wherever it lies: among the pairs walked
// eight columns at a time (across clusters or within one), inside such a
// block, in the last columns walked one at a time, or nowhere; on one
// thread (the plain walk) and on the tiles, with the same distances.
TEST(Threads, MedoidPassReportsANaNWhereverItIs) {
  const std::uint64_t n = 1030, k = 4;
  const std::uint64_t pairs = n * (n - 1) / 2;
  const std::vector<std::int32_t> labels = random_labels(n, k, 8);
  const std::vector<double> clean = random_values(pairs, 9);
  std::vector<double> want(n * k);
  perturbix::calculateRepresentativeDistances(want.data(), labels.data(), n,
                                              k, clean.data());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (a, b) pairs: a block's first and last lanes far out, inside the first
  // block, the last pair of all (the one-at-a-time columns).
  const std::uint64_t at[][2] = {{0, 900}, {7, 8}, {1, 5}, {500, 501},
                                 {1027, 1029}, {1028, 1029}};
  for (unsigned t : kThreadCounts) {
    bool seen = true;
    std::vector<double> out(n * k, -1.0);
    ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                  out.data(), labels.data(), n, k, clean.data(), on(t), &seen),
              RunStatus::completed);
    EXPECT_FALSE(seen) << "threads " << t;
    EXPECT_TRUE(same_bits(out, want)) << "threads " << t;
    for (const auto& p : at) {
      std::vector<double> packed = clean;
      packed[p[0] * (2 * n - p[0] - 1) / 2 + (p[1] - p[0] - 1)] = nan;
      seen = false;
      ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                    out.data(), labels.data(), n, k, packed.data(), on(t),
                    &seen),
                RunStatus::completed);
      EXPECT_TRUE(seen) << "threads " << t << " pair " << p[0] << ", " << p[1];
    }
    // +Inf and -Inf in one column (their sum is NaN) are no NaN; with a NaN
    // in the same column after them, there is one.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> packed = clean;
    packed[3 * (2 * n - 3 - 1) / 2 + (600 - 3 - 1)] = inf;
    packed[3 * (2 * n - 3 - 1) / 2 + (700 - 3 - 1)] = -inf;
    std::vector<double> plain(n * k);
    perturbix::calculateRepresentativeDistances(plain.data(), labels.data(), n,
                                                k, packed.data());
    seen = true;
    ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                  out.data(), labels.data(), n, k, packed.data(), on(t), &seen),
              RunStatus::completed);
    EXPECT_FALSE(seen) << "threads " << t << ", infinities";
    EXPECT_TRUE(same_bits(out, plain)) << "threads " << t << ", infinities";
    packed[3 * (2 * n - 3 - 1) / 2 + (800 - 3 - 1)] = nan;
    ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                  out.data(), labels.data(), n, k, packed.data(), on(t), &seen),
              RunStatus::completed);
    EXPECT_TRUE(seen) << "threads " << t << ", infinities and NaN";
  }
}

// A call takes no more threads than its work pays for: one per
// work_per_thread nanoseconds, at least one, at most the count asked for;
// work_per_thread = 0 takes the count as it is.
TEST(Threads, ACallTakesTheThreadsItsWorkPaysFor) {
  struct Case {
    unsigned asked;
    double work, per_thread;
    unsigned paid;
  } cases[] = {{8, 0, 2e6, 1},       {8, 1.9e6, 2e6, 1}, {8, 4e6, 2e6, 2},
               {8, 5.9e6, 2e6, 2},   {8, 1e9, 2e6, 8},   {8, 16e6, 2e6, 8},
               {8, 100, 0, 8},       {1, 1e12, 2e6, 1},  {0, 1e12, 2e6, 0},
               {1024, 1e12, 1, 1024}};
  for (const Case& c : cases) {
    RunOptions o;
    o.threads = c.asked;
    o.work_per_thread = c.per_thread;
    EXPECT_EQ(perturbix::tasks::paid_threads(o, c.work).threads, c.paid)
        << c.asked << " threads, work " << c.work;
  }
  // With the default rate, a small call on many threads gives the bits of
  // the plain routine, as every call does.
  const std::uint64_t n = 5000, k = 8;
  const std::vector<double> d = random_values(n * k, 12);
  std::vector<double> plain(n * k), paid(n * k);
  perturbix::stability_matrix(plain.data(), d.data(), n, k, 1.0);
  RunOptions o;
  o.threads = 7;
  perturbix::run::stability_matrix(paid.data(), d.data(), n, k, 1.0, o);
  EXPECT_TRUE(same_bits(plain, paid));
}

TEST(Threads, ImageGivesThePlainBitsOnEveryThreadCount) {
  const double centres[] = {0.0, 0.0, 1.0, 2.0, -1.5, 0.5, 3.0, -1.0};
  struct Case {
    std::uint64_t nx, ny, k;
    double bounds[4];
  } cases[] = {{200, 150, 4, {0, 0, 0, 0}},
               {1, 700, 3, {-2, 2, -2, 2}},
               {40000, 3, 2, {0, 0, 0, 0}},
               {5, 5, 1, {0, 1, 0, 1}}};
  for (const Case& c : cases) {
    std::vector<double> image(c.nx * c.ny), gx(c.nx), gy(c.ny);
    perturbix::make_stability_image(image.data(), c.nx, c.ny, c.bounds[0],
                                    c.bounds[1], c.bounds[2], c.bounds[3],
                                    centres, c.k, 2.0, gx.data(), gy.data(),
                                    0.1);
    for (unsigned t : kThreadCounts) {
      std::vector<double> i2(c.nx * c.ny, -1.0), gx2(gx), gy2(gy);
      EXPECT_EQ(perturbix::run::make_stability_image(
                    i2.data(), c.nx, c.ny, c.bounds[0], c.bounds[1],
                    c.bounds[2], c.bounds[3], centres, c.k, 2.0, gx2.data(),
                    gy2.data(), 0.1, on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(i2, image)) << "nx " << c.nx << " threads " << t;
      EXPECT_TRUE(same_bits(gx2, gx));
      EXPECT_TRUE(same_bits(gy2, gy));
    }
  }
}

// The column layout's ordering is the row layout's, transposed: the same
// point order and cluster ranks, the same values in the same places, for
// every ordering, with ties, NaN stabilities and empty clusters.
TEST(Threads, SortInColumnsIsTheRowSortTransposed) {
  struct Case {
    std::uint64_t n, k;
  } cases[] = {{0, 3}, {1, 1}, {7, 4}, {2000, 5}, {5000, 12}};
  for (const Case& c : cases) {
    std::vector<double> rows = random_values(c.n * c.k, 21);
    for (std::uint64_t i = 0; i < rows.size(); i += 7) rows[i] = 1.0;  // ties
    if (rows.size() > 20) rows[13] = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::int32_t> labels = random_labels(c.n, c.k, 22);
    // The last cluster left empty where there are others.
    if (c.k > 1)
      for (std::int32_t& l : labels)
        if (l == static_cast<std::int32_t>(c.k - 1)) l = 0;
    std::vector<double> columns(rows.size());
    for (std::uint64_t i = 0; i < c.n; ++i)
      for (std::uint64_t j = 0; j < c.k; ++j)
        columns[j * c.n + i] = rows[i * c.k + j];
    for (std::int32_t ordering : {0, 1, 2}) {
      std::vector<double> sorted_rows(rows.size());
      std::vector<std::int32_t> order_rows(c.n), rank_rows(c.k);
      perturbix::sort_stability_matrix(sorted_rows.data(), order_rows.data(),
                                       rank_rows.data(), rows.data(),
                                       labels.data(), c.n, c.k, ordering);
      std::vector<double> sorted_columns(rows.size(), -1.0);
      std::vector<std::int32_t> order_columns(c.n, -1), rank_columns(c.k, -1);
      EXPECT_EQ(perturbix::run::sort_stability_matrix_columns(
                    sorted_columns.data(), order_columns.data(),
                    rank_columns.data(), columns.data(), labels.data(), c.n,
                    c.k, ordering, on(1)),
                RunStatus::completed);
      EXPECT_EQ(order_columns, order_rows) << "n " << c.n << " ordering " << ordering;
      EXPECT_EQ(rank_columns, rank_rows);
      std::vector<double> back(rows.size());
      for (std::uint64_t i = 0; i < c.n; ++i)
        for (std::uint64_t j = 0; j < c.k; ++j)
          back[i * c.k + j] = sorted_columns[j * c.n + i];
      EXPECT_TRUE(same_bits(back, sorted_rows)) << "n " << c.n;
    }
  }
}

// A hook that asks to stop from its `after`-th poll on and records whether
// it ever ran off the calling thread.
struct Hook {
  int after;
  std::atomic<int> polls{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> off_caller{false};

  static bool poll(void* context) {
    Hook* h = static_cast<Hook*>(context);
    if (std::this_thread::get_id() != h->caller) h->off_caller = true;
    return ++h->polls >= h->after;
  }
};

RunOptions hooked(unsigned threads, Hook& hook) {
  RunOptions o = on(threads);
  o.interrupted = &Hook::poll;
  o.context = &hook;
  return o;
}

TEST(Threads, AHookThatAsksToStopEndsBaselinesTogetherEarly) {
  // Stopped part way through a long run of baselines over the threads,
  // while the next baseline's columns are shuffled beside a kernel, or
  // between the exchanges of permute_all: every thread joined, the hook
  // asked on the calling thread only.
  const std::uint64_t n = 70001, k = 9, b = 200;
  const std::vector<double> d = random_values(n * k, 31);
  const std::vector<std::uint64_t> seeds = perturbix::draw_baseline_seeds(5, b);
  for (bool by_column : {true, false}) {
    for (unsigned t : {2u, 8u}) {
      Hook hook{3};
      std::vector<double> means(b), values(n * k);
      EXPECT_EQ(perturbix::detail::together_baseline_means(
                    means.data(),
                    perturbix::ConstMatrixView(d.data(), n, k,
                                               perturbix::Layout::columns),
                    perturbix::shuffle_scheme(true, by_column), seeds.data(),
                    b, 1.0, values.data(), hooked(t, hook)),
                RunStatus::interrupted)
          << "threads " << t << " by column " << by_column;
      EXPECT_EQ(hook.polls.load(), 3);
      EXPECT_FALSE(hook.off_caller);
    }
  }
}

TEST(Threads, AHookThatAsksToStopEndsEveryRoutineEarly) {
  const std::uint64_t n = 3000, k = 6;
  const std::vector<double> d = random_values(n * k, 8);
  const std::vector<std::int32_t> labels = random_labels(n, k, 9);
  const std::vector<double> packed = random_values(n * (n - 1) / 2, 10);
  for (unsigned t : kThreadCounts) {
    Hook h1{1};
    std::vector<double> scores(100000), out(n * k);
    EXPECT_EQ(perturbix::run::calculateScores(scores.data(), nullptr, nullptr,
                                         d.data(), labels.data(), n, k, 1,
                                         scores.size(), 1.0, true, true,
                                         hooked(t, h1)),
              RunStatus::interrupted);
    Hook h2{1};
    EXPECT_EQ(perturbix::run::calculateAverageLinkageDistances(
                  out.data(), labels.data(), n, k, packed.data(), hooked(t, h2)),
              RunStatus::interrupted);
    Hook h3{1};
    EXPECT_EQ(perturbix::run::calculateRepresentativeDistances(
                  out.data(), labels.data(), n, k, packed.data(), hooked(t, h3)),
              RunStatus::interrupted);
    Hook h4{1};
    std::vector<std::int32_t> order(n), rank(k);
    EXPECT_EQ(perturbix::run::sort_stability_matrix_columns(
                  out.data(), order.data(), rank.data(), d.data(),
                  labels.data(), n, k, 1, hooked(t, h4)),
              RunStatus::interrupted);
    EXPECT_FALSE(h1.off_caller || h2.off_caller || h3.off_caller ||
                 h4.off_caller);
  }
}

// The ordering asks the hook as it sorts and gathers, not only between its
// steps: a hook that says stop at its tenth poll ends a call on 2^20
// points early (between its steps it would be asked three times), and one
// that never says stop is asked once per 2^16 elements moved or so.
TEST(Threads, TheOrderingAsksTheHookWithinItsSteps) {
  const std::uint64_t n = std::uint64_t{1} << 20, k = 4;
  const std::vector<double> s = random_values(n * k, 13);
  const std::vector<std::int32_t> labels = random_labels(n, k, 14);
  std::vector<double> sorted(n * k);
  std::vector<std::int32_t> order(n), rank(k);
  Hook stop_at_ten{10};
  EXPECT_EQ(perturbix::run::sort_stability_matrix_columns(
                sorted.data(), order.data(), rank.data(), s.data(),
                labels.data(), n, k, 1, hooked(1, stop_at_ten)),
            RunStatus::interrupted);
  EXPECT_EQ(stop_at_ten.polls.load(), 10);
  Hook never{1 << 30};
  EXPECT_EQ(perturbix::run::sort_stability_matrix_columns(
                sorted.data(), order.data(), rank.data(), s.data(),
                labels.data(), n, k, 1, hooked(1, never)),
            RunStatus::completed);
  // A pass over the records at least for each merge level (16 of them
  // above runs of 16) and the layout, each polled every 2^16 elements.
  EXPECT_GT(never.polls.load(), 16 * 16);
  EXPECT_FALSE(never.off_caller.load());
}

TEST(Threads, AHookThatNeverAsksChangesNothing) {
  const std::uint64_t n = 5000, k = 3;
  const std::vector<double> d = random_values(n * k, 12);
  std::vector<double> plain(n * k), out(n * k);
  perturbix::stability_matrix(plain.data(), d.data(), n, k, 1.0);
  for (unsigned t : kThreadCounts) {
    Hook never{std::numeric_limits<int>::max()};
    EXPECT_EQ(perturbix::run::stability_matrix(out.data(), d.data(), n, k, 1.0,
                                          hooked(t, never)),
              RunStatus::completed);
    EXPECT_TRUE(same_bits(out, plain));
    EXPECT_FALSE(never.off_caller);
  }
}

}  // namespace
