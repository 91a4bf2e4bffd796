// Stability kernel: worked rows, dispatch, storage forms, and the general
// routine against the fixed-K specialisations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "perturbix.h"
#include "same_bits.h"
#include "stability/kernel_routes.h"

namespace {

using perturbix::Growable;
using perturbix::RawIn;
using perturbix::RawOut;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> run(const std::vector<double>& row, double beta) {
  std::vector<double> out(row.size(), -7.0);
  perturbix::stability_matrix(out.data(), row.data(), 1, row.size(), beta);
  return out;
}

std::vector<double> run_var(const std::vector<double>& in, std::uint64_t n,
                            std::uint64_t k, double beta) {
  std::vector<double> out(in.size(), -7.0);
  RawOut o = out.data();
  RawIn i = in.data();
  perturbix::_calc_stability_matrix_var<RawOut, RawIn>(o, i, n, k, beta);
  return out;
}

struct RowCase {
  const char* what;
  std::vector<double> row;
  double beta;
  std::vector<double> expected;  // NaN means "must be NaN"
  double tolerance;
};

class KernelRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(KernelRows, GivesTheWorkedValues) {
  const RowCase& c = GetParam();
  const std::vector<double> got = run(c.row, c.beta);
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t j = 0; j < got.size(); ++j) {
    if (std::isnan(c.expected[j]))
      EXPECT_TRUE(std::isnan(got[j])) << c.what << " column " << j;
    else
      EXPECT_NEAR(got[j], c.expected[j], c.tolerance)
          << c.what << " column " << j;
  }
}

const double kThirdE = 1.0 / (3.0 * std::exp(1.0));

INSTANTIATE_TEST_SUITE_P(
    WorkedRows, KernelRows,
    ::testing::Values(
        RowCase{"all zero", {0, 0, 0, 0}, 1.0, {0.25, 0.25, 0.25, 0.25}, 0},
        RowCase{"one zero", {0, 3, 2}, 1.0, {1, 0, 0}, 0},
        RowCase{"two zeros", {0, 3, 0}, 1.0, {0.5, 0, 0.5}, 0},
        RowCase{"negative is zero", {-1, 3, 2}, 1.0, {1, 0, 0}, 0},
        RowCase{"minus infinity is zero", {-kInf, 3, 2}, 1.0, {1, 0, 0}, 0},
        RowCase{"negative zero", {-0.0, 3, 2}, 1.0, {1, 0, 0}, 0},
        RowCase{"lambda 0, three", {4, 1, 2}, 0.0, {1.0 / 7, 4.0 / 7, 2.0 / 7},
                1e-15},
        RowCase{"lambda 0, two", {1, 2}, -3.0, {2.0 / 3, 1.0 / 3}, 1e-15},
        RowCase{"lambda 0 from -inf", {1, 2}, -kInf, {2.0 / 3, 1.0 / 3}, 1e-15},
        RowCase{"lambda 0 from NaN", {1, 2}, kNaN, {2.0 / 3, 1.0 / 3}, 1e-15},
        RowCase{"lambda 1", {1, 2}, std::log(2.0), {1 - kThirdE, kThirdE},
                1e-12},
        RowCase{"lambda 1 swapped", {2, 1}, std::log(2.0),
                {kThirdE, 1 - kThirdE}, 1e-12},
        RowCase{"equal", {5, 5, 5}, 1.0, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1e-15},
        RowCase{"infinity, lambda 1", {1, kInf, 2}, std::log(2.0),
                {1 - kThirdE, 0, kThirdE}, 1e-12},
        RowCase{"all infinite", {kInf, kInf}, 1.0, {kNaN, kNaN}, 0},
        RowCase{"infinity, lambda 0", {1, kInf, 2}, 0.0, {kNaN, kNaN, kNaN}, 0},
        RowCase{"NaN in the middle", {1, kNaN, 2}, 1.0, {kNaN, kNaN, kNaN}, 0},
        RowCase{"NaN first keeps the minimum", {kNaN, 0, 2}, 1.0,
                {kNaN, kNaN, kNaN}, 0},
        RowCase{"NaN after a zero", {0, kNaN, 2}, 1.0, {1, 0, 0}, 0},
        RowCase{"lambda infinite, distinct", {1, 2, 3}, 1000.0, {1, 0, 0}, 0},
        RowCase{"lambda infinite, tied", {2, 1, 1}, 1000.0, {0, kNaN, kNaN}, 0},
        // A minimum far below 1 makes k - a[k]*S[k-1] round to a tiny
        // positive number; the exponent is clipped at 0, so the row stays a
        // probability row instead of (-inf, +inf, 0).
        RowCase{"tiny tied minimum, sharp", {1e-300, 1e-300, 2}, 50.0,
                {0.5, 0.5, 0}, 1e-9}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Kernel, ScalingLeavesTheRowUnchanged) {
  for (double beta : {0.0, 0.5, 3.0}) {
    const auto a = run({1e-32, 2e-32}, beta);
    const auto b = run({1, 2}, beta);
    EXPECT_NEAR(a[0], b[0], 1e-12);
    EXPECT_NEAR(a[1], b[1], 1e-12);
  }
}

TEST(Kernel, TwoClustersFollowTheClosedForm) {
  const double lambda = std::exp(1.5) - 1.0;
  for (double r : {1.0, 1.5, 4.0}) {
    const auto s = run({2.0, 2.0 * r}, 1.5);
    EXPECT_NEAR(s[1], std::exp(-lambda * (r - 1)) / (r + 1), 1e-12) << r;
    EXPECT_NEAR(s[0] + s[1], 1.0, 1e-12);
  }
}

TEST(Kernel, OneClusterIsAlwaysOne) {
  const std::vector<double> in = {-1, 0, kNaN, 5};
  std::vector<double> out(4, -7.0);
  perturbix::stability_matrix(out.data(), in.data(), 4, 1, kNaN);
  for (double v : out) EXPECT_EQ(v, 1.0);
}

TEST(Kernel, NoRowsOrNoClustersWriteNothing) {
  std::vector<double> out(4, -7.0);
  const std::vector<double> in(4, 1.0);
  for (std::uint64_t k : {0, 1, 2, 5, 16, 17, 40})
    perturbix::stability_matrix(out.data(), in.data(), 0, k, 1.0);
  perturbix::stability_matrix(out.data(), in.data(), 4, 0, 1.0);
  for (double v : out) EXPECT_EQ(v, -7.0);
}

std::vector<double> random_matrix(std::uint64_t n, std::uint64_t k,
                                  std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<double> m(n * k);
  for (auto& v : m) v = u(gen);
  // Some rows with ties, zeros and tiny minima.
  for (std::uint64_t i = 0; i < n; i += 7) m[i * k + (i % k)] = 0.0;
  for (std::uint64_t i = 3; i < n; i += 11)
    m[i * k + (k - 1)] = m[i * k];
  for (std::uint64_t i = 5; i < n; i += 13) m[i * k + 1 % k] = 1e-20;
  return m;
}

TEST(Kernel, RowsAreIndependent) {
  const std::uint64_t n = 50;
  for (std::uint64_t k : {3, 8, 20}) {
    const auto in = random_matrix(n, k, 11);
    std::vector<double> whole(n * k), single(n * k);
    perturbix::stability_matrix(whole.data(), in.data(), n, k, 2.0);
    for (std::uint64_t i = 0; i < n; ++i)
      perturbix::stability_matrix(single.data() + i * k, in.data() + i * k, 1,
                                  k, 2.0);
    for (std::uint64_t e = 0; e < n * k; ++e)
      ASSERT_TRUE(same_bits(whole[e], single[e])) << "k " << k << " e " << e;
  }
}

// Random rows with the awkward values mixed in: NaN (R's NA among them),
// +infinity, all-infinite rows and negative entries.
std::vector<double> awkward_matrix(std::uint64_t n, std::uint64_t k,
                                   std::uint32_t seed) {
  std::vector<double> m = random_matrix(n, k, seed);
  std::uint64_t na_bits = 0x7FF00000000007A2ull;  // R's NA_real_
  double na;
  std::memcpy(&na, &na_bits, sizeof na);
  for (std::uint64_t i = 2; i < n; i += 17) m[i * k + (i % k)] = kNaN;
  for (std::uint64_t i = 4; i < n; i += 19) m[i * k + ((i + 1) % k)] = na;
  for (std::uint64_t i = 6; i < n; i += 23) m[i * k + ((i + 2) % k)] = kInf;
  for (std::uint64_t i = 8; i < n; i += 29)
    for (std::uint64_t j = 0; j < k; ++j) m[i * k + j] = kInf;
  for (std::uint64_t i = 9; i < n; i += 31) m[i * k] = -2.0;
  return m;
}

TEST(Kernel, GeneralRoutineMatchesEverySpecialisationBitForBit) {
  const std::uint64_t n = 400;
  for (std::uint64_t k = 2; k <= 32; ++k) {
    for (double beta : {-1.0, 0.3, 1.0, 4.0, 60.0, 1000.0}) {
      const auto in = awkward_matrix(n, k, static_cast<std::uint32_t>(k));
      std::vector<double> fixed(n * k);
      perturbix::stability_matrix(fixed.data(), in.data(), n, k, beta);
      const auto general = run_var(in, n, k, beta);
      for (std::uint64_t e = 0; e < n * k; ++e)
        ASSERT_TRUE(same_bits(fixed[e], general[e]))
            << "k " << k << " beta " << beta << " entry " << e;
    }
  }
}

// The kernel written out plainly, one row at a time, with the insertion sort
// (stable for equal values) and no shortcuts: the library's counting sort,
// blocks and paired steps must give exactly these bits.
std::vector<double> reference_row(const double* in, std::uint64_t k,
                                  double beta) {
  std::vector<double> out(k);
  double lambda = std::exp(beta) - 1.0;
  if (!(lambda > 0.0)) lambda = 0.0;
  std::vector<perturbix::IdxPair> p(k);
  for (std::uint64_t j = 0; j < k; ++j) {
    double x = in[j];
    if (x < 0.0) x = 0.0;
    p[j] = {x, j};
  }
  double m = p[0].value;
  for (std::uint64_t j = 1; j < k; ++j)
    if (p[j].value < m) m = p[j].value;
  if (m == 0.0) {
    double z = 0;
    for (auto& e : p) z += e.value == 0.0;
    for (std::uint64_t j = 0; j < k; ++j)
      out[j] = p[j].value == 0.0 ? 1.0 / z : 0.0;
    return out;
  }
  const double d = m + 1e-32;
  for (auto& e : p) e.value = e.value / d;
  for (std::uint64_t i = 1; i < k; ++i)
    for (std::uint64_t j = i; j > 0 && p[j - 1].value > p[j].value; --j)
      std::swap(p[j - 1], p[j]);
  std::vector<double> S(k), E(k), T(k);
  S[0] = 1.0 / p[0].value;
  E[0] = 1.0;
  for (std::uint64_t i = 1; i < k; ++i) {
    S[i] = 1.0 / p[i].value + S[i - 1];
    double t = double(i) - p[i].value * S[i - 1];
    if (t > 0.0) t = 0.0;
    E[i] = std::exp(t * lambda);
  }
  T[k - 1] = 0.0;
  for (std::uint64_t i = k - 1; i >= 1; --i)
    T[i - 1] = E[i] / ((p[i].value * S[i - 1] + 1.0) * S[i - 1]) + T[i];
  for (std::uint64_t i = 0; i < k; ++i) {
    double s = (E[i] / S[i] - T[i]) / p[i].value;
    if (s > 1.0) s = 1.0;  // a share of 1 never exceeds it
    out[p[i].index] = s;
  }
  return out;
}

// Every row of `in` against the plain transcription; NaN only has to be NaN.
// Beyond 16 columns the order of tied values is free, so only rows without
// ties (and without NaN, which has no order) are compared there.
void expect_plain_rows(const std::vector<double>& in,
                       const std::vector<double>& out, std::uint64_t n,
                       std::uint64_t k, double beta, const char* what) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* row = in.data() + i * k;
    if (k > 16) {
      std::vector<double> sorted(row, row + k);
      if (std::any_of(sorted.begin(), sorted.end(),
                      [](double x) { return std::isnan(x); }))
        continue;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        continue;
    }
    const auto want = reference_row(row, k, beta);
    for (std::uint64_t j = 0; j < k; ++j) {
      if (std::isnan(want[j])) {
        ASSERT_TRUE(std::isnan(out[i * k + j]))
            << what << " k " << k << " beta " << beta << " row " << i;
        continue;
      }
      ASSERT_TRUE(same_bits(out[i * k + j], want[j]))
          << what << " k " << k << " beta " << beta << " row " << i << " col "
          << j << ": " << out[i * k + j] << " vs " << want[j];
    }
  }
}

TEST(Kernel, MatchesAPlainTranscriptionBitForBit) {
  const std::uint64_t n = 300;
  for (std::uint64_t k = 2; k <= 65; ++k) {
    for (double beta : {0.0, 1.0, 5.0, 1000.0}) {
      // Ties, zeros and tiny minima in some rows; NaN, infinities and
      // negative entries in others.
      const auto in = awkward_matrix(n, k, static_cast<std::uint32_t>(k + 100));
      std::vector<double> out(n * k);
      perturbix::stability_matrix(out.data(), in.data(), n, k, beta);
      expect_plain_rows(in, out, n, k, beta, "library");
      const auto general = run_var(in, n, k, beta);
      expect_plain_rows(in, general, n, k, beta, "general");
    }
  }
}

// Two columns take a closed form when the row minimum normalises to exactly
// 1, two rows at a time, and the general steps otherwise. Every ordered pair
// of these rows (each lane meeting each kind of neighbour), at each beta,
// gives the plain transcription's bits.
TEST(Kernel, TwoColumnsClosedFormAndItsFallbacksMatchThePlainRows) {
  const double tiny = 1e-17;  // tiny + 1e-32 != tiny
  const double edge = 1e-16;  // at the edge of where m + 1e-32 == m
  const std::vector<std::vector<double>> rows = {
      {1, 2},       {2, 1},        {3, 3},          {1, 1 + 1e-15},
      {edge, 1},    {1, edge},     {tiny, 2},       {2, tiny},
      {tiny, tiny}, {5e-324, 1},   {1, kInf},       {kInf, 1},
      {kInf, kInf}, {kNaN, 1},     {1, kNaN},       {0, 1},
      {1, -0.0},    {-3, 2},       {1e300, 1e-300}, {1e308, 1.7e308},
      {4, 9e15},    {7.5, 7.5001}, {1e-300, 1e300}, {0.3, 0.1}};
  std::vector<double> in;
  for (const auto& x : rows)
    for (const auto& y : rows) in.insert(in.end(), {x[0], x[1], y[0], y[1]});
  in.insert(in.end(), {2.0, 3.0});  // an odd last row
  const std::uint64_t n = in.size() / 2;
  for (double beta : {-2.0, 0.0, 0.7, 3.0, 40.0, 1000.0}) {
    std::vector<double> out(in.size());
    perturbix::stability_matrix(out.data(), in.data(), n, 2, beta);
    expect_plain_rows(in, out, n, 2, beta, "fixed");
    const auto general = run_var(in, n, 2, beta);
    for (std::uint64_t e = 0; e < in.size(); ++e)
      ASSERT_TRUE(same_bits(out[e], general[e])) << "beta " << beta << " entry " << e;
  }
}

TEST(Kernel, StorageFormsAgreeBitForBit) {
  const std::uint64_t n = 120;
  for (std::uint64_t k : {1, 2, 7, 16, 17, 33}) {
    const Growable in = random_matrix(n, k, 5);
    Growable grown(n * k, 0.0);
    perturbix::_calc_stability_matrix<Growable, Growable>(grown, in, n, k, 1.2);
    std::vector<double> raw(n * k, 0.0);
    RawOut o = raw.data();
    RawIn i = in.data();
    perturbix::_calc_stability_matrix<RawOut, RawIn>(o, i, n, k, 1.2);
    const std::uint64_t written = k == 1 ? n : n * k;
    for (std::uint64_t e = 0; e < written; ++e)
      ASSERT_TRUE(same_bits(grown[e], raw[e])) << "k " << k;
  }
}

TEST(Kernel, RowsSumToOneAndPeakAtTheNearestCluster) {
  const std::uint64_t n = 300;
  for (std::uint64_t k : {2, 5, 16, 17, 64}) {
    const auto in = random_matrix(n, k, 99);
    std::vector<double> out(n * k);
    perturbix::stability_matrix(out.data(), in.data(), n, k, 1.0);
    for (std::uint64_t i = 0; i < n; ++i) {
      double sum = 0.0;
      std::uint64_t nearest = 0, peak = 0;
      for (std::uint64_t j = 0; j < k; ++j) {
        const double s = out[i * k + j];
        ASSERT_GE(s, 0.0);
        sum += s;
        if (in[i * k + j] < in[i * k + nearest]) nearest = j;
        if (s > out[i * k + peak]) peak = j;
      }
      EXPECT_NEAR(sum, 1.0, 1e-9) << "k " << k << " row " << i;
      EXPECT_EQ(in[i * k + nearest], in[i * k + peak]) << "k " << k;
    }
  }
}

TEST(Kernel, LongRowsWithNaNComeOutNaN) {
  for (std::uint64_t k : {17, 40, 200}) {
    std::vector<double> row(k);
    for (std::uint64_t j = 0; j < k; ++j) row[j] = 1.0 + double((j * 7) % k);
    for (std::uint64_t j = 1; j < k; j += 3) row[j] = kNaN;
    const auto out = run(row, 1.0);
    for (double v : out) EXPECT_TRUE(std::isnan(v)) << "k " << k;
  }
}

// The rows four at a time (processors with AVX2) and two at a time (any
// other), each route called by name whichever this processor would choose:
// both give the plain transcription's bits, through every fixed K and the
// general routine.
TEST(Kernel, BothLaneWidthsGiveThePlainBits) {
  using perturbix::detail::kernel_by_route;
  const bool quads = perturbix::detail::quad_route_available();
  const std::uint64_t n = 301;  // blocks of every fill, an odd last row
  for (bool general : {false, true}) {
    for (std::uint64_t k = 2; k <= (general ? 70 : 32); ++k) {
      for (double beta : {0.0, 1.0, 5.0, 1000.0}) {
        const auto in = awkward_matrix(n, k, static_cast<std::uint32_t>(k + 7));
        std::vector<double> out(n * k, -7.0);
        kernel_by_route(out.data(), in.data(), n, k, beta, false, general);
        expect_plain_rows(in, out, n, k, beta, general ? "pairs" : "pairs, fixed");
        if (!quads) continue;
        std::vector<double> wide(n * k, -7.0);
        kernel_by_route(wide.data(), in.data(), n, k, beta, true, general);
        for (std::uint64_t e = 0; e < n * k; ++e)
          ASSERT_TRUE(same_bits(wide[e], out[e]))
              << "k " << k << " beta " << beta << " entry " << e
              << (general ? " general" : " fixed");
      }
    }
  }
}

// Rows whose smallest distance is below about 1e-16 no longer normalise it
// to exactly 1 (the minimum no longer absorbs the normaliser's 1e-32), and
// the nearest column's quotient rounds to 1 + 2^-52 in about one row in
// twenty: such stabilities are 1, every other bit as before. Every route
// (two and four rows at a time, fixed K and general, one row alone, on
// several threads) agrees, and rows of ordinary scale are unchanged.
TEST(Kernel, TinyMinimaGiveStabilitiesOfAtMostOne) {
  using perturbix::detail::kernel_by_route;
  const bool quads = perturbix::detail::quad_route_available();
  const std::uint64_t n = 2001;
  std::uint64_t ones = 0;
  for (std::uint64_t k : {2, 3, 4, 8, 16, 17, 33}) {
    std::mt19937 gen(static_cast<std::uint32_t>(k));
    std::exponential_distribution<double> e(1.0);
    std::vector<double> in(n * k);
    for (double& x : in) x = e(gen) * 1e-20;
    for (double beta : {0.0, 1.0, 5.0}) {
      std::vector<double> out(n * k, -7.0);
      perturbix::stability_matrix(out.data(), in.data(), n, k, beta);
      expect_plain_rows(in, out, n, k, beta, "tiny");
      for (std::uint64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::uint64_t j = 0; j < k; ++j) {
          ASSERT_LE(out[i * k + j], 1.0) << "k " << k << " row " << i;
          ASSERT_GE(out[i * k + j], 0.0) << "k " << k << " row " << i;
          ones += out[i * k + j] == 1.0;
          sum += out[i * k + j];
        }
        ASSERT_NEAR(sum, 1.0, 1e-12) << "k " << k << " row " << i;
      }
      for (bool general : {false, true})
        for (bool wide : {false, true}) {
          if (wide && !quads) continue;
          std::vector<double> by(n * k, -7.0);
          kernel_by_route(by.data(), in.data(), n, k, beta, wide, general);
          ASSERT_EQ(std::memcmp(by.data(), out.data(), n * k * sizeof(double)),
                    0)
              << "k " << k << (wide ? " quads" : " pairs")
              << (general ? " general" : " fixed");
        }
      for (unsigned threads : {2u, 7u}) {
        perturbix::RunOptions o;
        o.threads = threads;
        o.work_per_thread = 0;  // the threads, however small the work
        std::vector<double> by(n * k, -7.0);
        perturbix::run::stability_matrix(by.data(), in.data(), n, k, beta, o);
        ASSERT_EQ(std::memcmp(by.data(), out.data(), n * k * sizeof(double)),
                  0)
            << "k " << k << " threads " << threads;
      }
      for (std::uint64_t i = 0; i < n; i += 97) {
        std::vector<double> one(k, -7.0);
        perturbix::stability_matrix(one.data(), in.data() + i * k, 1, k, beta);
        ASSERT_EQ(std::memcmp(one.data(), out.data() + i * k,
                              k * sizeof(double)),
                  0)
            << "k " << k << " row " << i << " alone";
      }
    }
  }
  EXPECT_GT(ones, 0u);
  // A row whose nearest column's quotient rounds to 1 + 2^-52 at beta = 1.
  const std::vector<double> row = {0x1.7203c97a14ba2p-69, 0x1.3afb59b6f39adp-67,
                                   0x1.17a7afe40307ap-82, 0x1.19fc42d6dbb21p-67};
  for (bool general : {false, true}) {
    std::vector<double> out(4, -7.0);
    kernel_by_route(out.data(), row.data(), 1, 4, 1.0, false, general);
    EXPECT_EQ(out[2], 1.0) << (general ? "general" : "fixed");
    EXPECT_LT(out[0], 1e-13);
  }
}

TEST(Kernel, SixteenAndSeventeenFollowTheSameSteps) {
  // A 17-column row whose last column is far away gives nearly the 16-column
  // row (the far cluster takes almost nothing).
  std::vector<double> row16(16), row17(17);
  for (int j = 0; j < 16; ++j) row16[j] = row17[j] = 1.0 + j * 0.25;
  row17[16] = 1e12;
  const auto a = run(row16, 0.0);
  const auto b = run(row17, 0.0);
  for (int j = 0; j < 16; ++j) EXPECT_NEAR(a[j], b[j], 1e-9);
}

}  // namespace
