// Average-linkage distances and silhouette widths computed from the data.
//
// The packed vector of the data's distances is built here as R's dist()
// builds it (d(lo, hi) from x[hi] - x[lo], summed over the coordinates in
// order); the routines from data must give, to the bit, what the packed
// average linkage gives on that vector, on one thread or several, in either
// storage order of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "distances/data_linkage.h"
#include "distances/data_rows.h"
#include "perturbix.h"
#include "same_bits.h"

namespace {

using perturbix::DataMetric;
using perturbix::RunOptions;
using perturbix::RunStatus;

// Points one after another: coordinate c of point i at i * p + c.
struct Data {
  // x holds n * p values. p is also the distance between the starts of two neighbouring points,
  // which the first layout in the tests passes as its point step.
  std::uint64_t n, p;
  std::vector<double> x;
  double at(std::uint64_t i, std::uint64_t c) const { return x[i * p + c]; }
  std::vector<double> columns() const {  // coordinate c of point i at c*n + i
    std::vector<double> out(n * p);
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t c = 0; c < p; ++c) out[c * n + i] = at(i, c);
    return out;
  }
};

// Pairs are pushed with lo in the outer loop and hi in the inner one, so the vector is the packed
// lower triangle column by column. For n = 3 the order is d(0,1), d(0,2), d(1,2), and n below 2
// gives an empty vector.
std::vector<double> packed_from(const Data& d, DataMetric metric) {
  std::vector<double> out;
  for (std::uint64_t lo = 0; lo < d.n; ++lo)
    for (std::uint64_t hi = lo + 1; hi < d.n; ++hi) {
      double s = 0.0;
      // Coordinates are added in ascending order because floating-point sums depend on their
      // order, and the results are compared to the bit. The metric is tested inside the loop, so a
      // single accumulator s serves as a sum or as a running maximum.
      for (std::uint64_t c = 0; c < d.p; ++c) {
        const double dev = d.at(hi, c) - d.at(lo, c);
        if (metric == DataMetric::euclidean) s += dev * dev;
        if (metric == DataMetric::manhattan) s += std::fabs(dev);
        if (metric == DataMetric::maximum && std::fabs(dev) > s)
          s = std::fabs(dev);
      }
      // Only the Euclidean sum holds squares and needs the root; the other two metrics are already
      // distances.
      out.push_back(metric == DataMetric::euclidean ? std::sqrt(s) : s);
    }
  return out;
}

// Widths and neighbours from an n-by-K average-linkage matrix, written as
// the silhouette is defined.
void widths_from(const std::vector<double>& dist,
                 const std::vector<std::int32_t>& labels, std::uint64_t k,
                 std::vector<double>* widths,
                 std::vector<std::int32_t>* neighbours) {
  const std::uint64_t n = labels.size();
  std::vector<std::uint64_t> size(k, 0);
  for (std::int32_t l : labels) ++size[l];
  // These are also the final values when k is below 2: with no other cluster to compare with, each
  // width stays 0 and each neighbour stays -1.
  widths->assign(n, 0.0);
  neighbours->assign(n, -1);
  if (k < 2) return;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t own = labels[i];
    // The search starts from the lowest cluster that isn't the point's own. As the comparison
    // below is strict, a tie keeps the lower index, and a NaN distance never replaces the current
    // choice.
    std::int32_t nb = own == 0 ? 1 : 0;
    for (std::uint64_t c = 0; c < k; ++c)
      if (static_cast<std::int32_t>(c) != own && dist[i * k + c] < dist[i * k + nb])
        nb = static_cast<std::int32_t>(c);
    const double a = dist[i * k + own], b = dist[i * k + nb];
    // When a and b are both 0 or both infinite this is NaN, but the next statement then takes 0
    // because a == b. The size test matters too: a point alone in its cluster has a = 0, so with b
    // = 2.5 the formula would give 1 where the definition wants 0.
    const double s = (b - a) / std::max(a, b);
    (*widths)[i] = size[own] <= 1 || a == b ? 0.0 : s;
    (*neighbours)[i] = nb;
  }
}

enum class Labels { random, sorted, singletons, one_cluster };
// Ties draws from a few small integers, so equal distances are common and the choice between
// equally near clusters is put to the test.
enum class Values { spread, ties };

struct Case {
  // k is the number of clusters asked for, not the number that end up with points: random labels
  // may leave some empty.
  std::uint64_t n, p, k;
  Labels labels;
  Values values;
};

const char* name(Labels l) {
  switch (l) {
    case Labels::random: return "random";
    case Labels::sorted: return "sorted";
    case Labels::singletons: return "singletons";
    default: return "one cluster";
  }
}

std::vector<std::int32_t> make_labels(const Case& c, std::mt19937_64& rng) {
  std::vector<std::int32_t> out(c.n);
  for (std::uint64_t i = 0; i < c.n; ++i) {
    switch (c.labels) {
      case Labels::random:
        out[i] = static_cast<std::int32_t>(rng() % c.k);
        break;
      case Labels::sorted:
        // Integer division cuts the points into k consecutive runs of nearly equal length. With n
        // = 9 and k = 2, points 0 to 4 get label 0 (4 * 2 / 9 = 0) and points 5 to 8 get label 1.
        out[i] = static_cast<std::int32_t>(i * c.k / c.n);
        break;
      case Labels::singletons:  // clusters 1..K-1 hold one point each
        // Points 3, 10, 17 and so on open clusters 1, 2, 3 until k - 1 is reached. With n = 100
        // and k = 5, points 3, 10, 17 and 24 stand alone; point 31 would be cluster 5, so it joins
        // cluster 0 with the rest.
        out[i] = i % 7 == 3 && i / 7 + 1 < c.k ? static_cast<std::int32_t>(i / 7 + 1)
                                               : 0;
        break;
      case Labels::one_cluster:
        out[i] = 0;
    }
  }
  return out;
}

Data make_data(const Case& c, std::mt19937_64& rng) {
  Data d{c.n, c.p, std::vector<double>(c.n * c.p)};
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> small(-2, 2);
  // Spread values lie around either 0 or 1000, so differences of very unequal size meet in one sum
  // and rounding comes into play. The two draws in that expression have no fixed order, so
  // compilers may produce different data; the test only compares results computed from the same
  // data.
  for (double& v : d.x)
    v = c.values == Values::ties ? static_cast<double>(small(rng))
                                 : normal(rng) * 3.7 + 1e3 * (rng() % 2);
  return d;
}

std::vector<Case> cases() {
  // The sizes include no points at all, a single point, more clusters than some labellings fill,
  // and point counts on and off multiples of 8.
  return {{0, 3, 2, Labels::random, Values::spread},
          {1, 2, 1, Labels::one_cluster, Values::spread},
          {2, 1, 2, Labels::random, Values::spread},
          {7, 1, 3, Labels::random, Values::ties},
          {9, 3, 2, Labels::sorted, Values::spread},
          {61, 5, 4, Labels::random, Values::spread},
          {64, 2, 3, Labels::random, Values::ties},
          {100, 4, 5, Labels::singletons, Values::spread},
          {131, 7, 1, Labels::one_cluster, Values::spread},
          {257, 3, 6, Labels::sorted, Values::ties},
          {300, 13, 9, Labels::random, Values::spread}};
}

std::string describe(const Case& c, DataMetric m) {
  return "n = " + std::to_string(c.n) + ", p = " + std::to_string(c.p) +
         ", K = " + std::to_string(c.k) + ", labels " + name(c.labels) +
         (c.values == Values::ties ? ", tied values" : "") + ", metric " +
         std::to_string(static_cast<int>(m));
}

RunOptions threads(unsigned t) {
  RunOptions o;
  o.threads = t;
  o.work_per_thread = 0;  // every thread asked for, however small the work
  return o;
}

TEST(DataDistances, TheBitsOfThePackedRoutineOnTheDataDistances) {
  // One generator runs through all cases and metrics, so each combination gets fresh data and
  // labels. Adding or reordering a case changes the data of those after it.
  std::mt19937_64 rng(20261225);
  for (const Case& c : cases())
    for (DataMetric m :
         {DataMetric::euclidean, DataMetric::manhattan, DataMetric::maximum}) {
      SCOPED_TRACE(describe(c, m));
      const Data d = make_data(c, rng);
      const std::vector<std::int32_t> labels = make_labels(c, rng);
      const std::vector<double> packed = packed_from(d, m);
      // The expected and computed arrays start from different fillers (-1 here, -2 and -3 below),
      // so an entry that a routine leaves unwritten shows up as a difference.
      std::vector<double> want(c.n * c.k, -1.0);
      perturbix::calculateAverageLinkageDistances(want.data(), labels.data(),
                                                  c.n, c.k, packed.data());
      std::vector<double> want_widths;
      std::vector<std::int32_t> want_neighbours;
      widths_from(want, labels, c.k, &want_widths, &want_neighbours);

      const std::vector<double> columns = d.columns();
      // Points one after another, coordinates one after another, and every
      // second point of data twice as long.
      std::vector<double> spaced(2 * c.n * c.p, 99.0);
      // The gaps between the copied points keep the filler 99, so a walk that ignored the point
      // step would read it and give other distances.
      for (std::uint64_t i = 0; i < c.n; ++i)
        std::copy(d.x.begin() + i * c.p, d.x.begin() + (i + 1) * c.p,
                  spaced.begin() + 2 * i * c.p);
      // Coordinate c of point i is at x[i * point_step + c * coordinate_step]. For the column
      // layout the steps are 1 and n, which matches c * n + i.
      struct Layout {
        const double* x;
        std::uint64_t point_step, coordinate_step;
      };
      for (const Layout& l : {Layout{d.x.data(), c.p, 1},
                              Layout{columns.data(), 1, c.n},
                              Layout{spaced.data(), 2 * c.p, 1}}) {
        std::vector<double> got(c.n * c.k, -2.0);
        perturbix::calculateAverageLinkageDistancesFromData(
            got.data(), labels.data(), c.n, c.k, l.x, c.p, l.point_step,
            l.coordinate_step, m);
        EXPECT_TRUE(same_bits(got, want)) << "step " << l.point_step;

        std::vector<double> widths(c.n, -2.0);
        std::vector<std::int32_t> neighbours(c.n, -2);
        perturbix::calculateSilhouetteWidthsFromData(
            widths.data(), neighbours.data(), labels.data(), c.n, c.k, l.x,
            c.p, l.point_step, l.coordinate_step, m);
        EXPECT_TRUE(same_bits(widths, want_widths)) << "step " << l.point_step;
        EXPECT_EQ(neighbours, want_neighbours);

        for (unsigned t : {1u, 3u, 8u}) {
          std::vector<double> run_got(c.n * c.k, -3.0);
          EXPECT_EQ(perturbix::run::calculateAverageLinkageDistancesFromData(
                        run_got.data(), labels.data(), c.n, c.k, l.x, c.p,
                        l.point_step, l.coordinate_step, m, threads(t)),
                    RunStatus::completed);
          EXPECT_TRUE(same_bits(run_got, want)) << t << " threads";
          std::vector<double> run_widths(c.n, -3.0);
          // Passing null for the neighbours covers the call that wants widths only; the call above
          // asks for both.
          EXPECT_EQ(perturbix::run::calculateSilhouetteWidthsFromData(
                        run_widths.data(), nullptr, labels.data(), c.n, c.k,
                        l.x, c.p, l.point_step, l.coordinate_step, m,
                        threads(t)),
                    RunStatus::completed);
          EXPECT_TRUE(same_bits(run_widths, want_widths)) << t << " threads";
        }
      }
    }
}

// The routes of the walk (pairs of doubles; AVX2 and AVX-512 where the
// processor has them) against each other, on every fixed and any other number of
// coordinates.
TEST(DataDistances, EveryRouteGivesTheSameBits) {
  using perturbix::from_data::Route;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  // 77 isn't a multiple of 8, so the block loop below ends with a short block: nine blocks of 8
  // rows, then 5 rows from i = 72.
  const std::uint64_t n = 77, k = 3;
  std::vector<std::int32_t> labels(n);
  for (auto& l : labels) l = static_cast<std::int32_t>(rng() % k);
  const std::vector<std::uint64_t> sizes =
      perturbix::detail::cluster_sizes(labels.data(), n, k);
  for (std::uint64_t p = 1; p <= 9; ++p) {
    std::vector<double> x(n * p);
    for (double& v : x) v = normal(rng);
    const perturbix::from_data::Points points{x.data(), p, p, 1};
    for (DataMetric m :
         {DataMetric::euclidean, DataMetric::manhattan, DataMetric::maximum}) {
      // Emptied for each metric, so the first available route fills the reference and the later
      // ones are compared with it.
      std::vector<double> want;
      for (Route route : {Route::pairs, Route::avx2, Route::avx512}) {
        if (!perturbix::from_data::route_available(route)) continue;
        // One scratch serves all blocks of a route, so anything a block leaves behind in it must
        // not change the next block's rows.
        perturbix::detail::DataScratch scratch(p, k);
        std::vector<double> got(n * k);
        for (std::uint64_t i = 0; i < n; i += 8)
          ASSERT_TRUE(perturbix::detail::data_linkage_rows(
              got.data() + i * k, labels.data(), n, k, points, m, sizes.data(),
              i, std::min<std::uint64_t>(8, n - i), scratch, nullptr, nullptr,
              route));
        if (want.empty())
          want = got;
        else
          EXPECT_TRUE(same_bits(got, want))
              << "p = " << p << ", metric " << static_cast<int>(m);
      }
    }
  }
}

TEST(DataDistances, WorkedExample) {
  // Points 0, 3 and 4 on a line (cluster 0: 0 and 3; cluster 1: 4), then a
  // point at (0, 0) away by 3-4-5 from (3, 4) in the plane.
  const std::vector<double> line = {0.0, 3.0, 4.0};
  const std::vector<std::int32_t> labels = {0, 0, 1};
  std::vector<double> got(6);
  perturbix::calculateAverageLinkageDistancesFromData(
      got.data(), labels.data(), 3, 2, line.data(), 1, 1, 1,
      DataMetric::euclidean);
  // Rows are points, columns clusters. Point 2 is 4 and 1 away from cluster 0's members, a mean of
  // 2.5, and has no other member in its own cluster, hence 0. These values are exact in binary, so
  // plain equality is fine.
  EXPECT_EQ(got, (std::vector<double>{3.0, 4.0, 3.0, 1.0, 2.5, 0.0}));
  std::vector<double> widths(3);
  std::vector<std::int32_t> neighbours(3);
  perturbix::calculateSilhouetteWidthsFromData(
      widths.data(), neighbours.data(), labels.data(), 3, 2, line.data(), 1, 1,
      1, DataMetric::euclidean);
  // Point 0: (4 - 3) / 4; point 1: (1 - 3) / 3; point 2 alone: 0.
  EXPECT_EQ(widths, (std::vector<double>{0.25, -2.0 / 3.0, 0.0}));
  EXPECT_EQ(neighbours, (std::vector<std::int32_t>{1, 1, 0}));

  const std::vector<double> plane = {0.0, 0.0, 3.0, 4.0};
  const std::vector<std::int32_t> both = {0, 0};
  std::vector<double> d(2);
  // The deviations are 3 and 4: the root of 9 + 16 is 5, the sum 7, the larger 4. With both points
  // in one cluster, each point's mean covers just the other one, so both entries equal the
  // distance.
  for (auto [m, want] : {std::pair{DataMetric::euclidean, 5.0},
                         std::pair{DataMetric::manhattan, 7.0},
                         std::pair{DataMetric::maximum, 4.0}}) {
    perturbix::calculateAverageLinkageDistancesFromData(
        d.data(), both.data(), 2, 1, plane.data(), 2, 2, 1, m);
    EXPECT_EQ(d, (std::vector<double>{want, want}));
  }
}

// A hook that says to stop on its `after`-th call.
struct CountingHook {
  int calls = 0;
  int after;
  // A static member, so that it fits a plain function pointer; the object comes back through the
  // context pointer. The test is >= rather than ==, so once the hook has said stop it keeps saying
  // so.
  static bool ask(void* self) {
    auto* h = static_cast<CountingHook*>(self);
    return ++h->calls >= h->after;
  }
};

TEST(DataDistances, StopsWhenTheHookSaysSoAndRunsToTheEndOtherwise) {
  const std::uint64_t n = 6000, p = 2, k = 3;
  std::vector<double> x(n * p);
  std::vector<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    x[i * p] = static_cast<double>(i % 101);
    x[i * p + 1] = static_cast<double>(i % 37);
    labels[i] = static_cast<std::int32_t>(i % k);
  }
  for (unsigned t : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(t) + " threads");
    // Stops on the first call. The same hook serves both interrupted runs without a reset, which
    // works because its count only grows.
    CountingHook stop_now{0, 1};
    RunOptions o = threads(t);
    o.interrupted = &CountingHook::ask;
    o.context = &stop_now;
    std::vector<double> widths(n, -1.0), dist(n * k);
    EXPECT_EQ(perturbix::run::calculateSilhouetteWidthsFromData(
                  widths.data(), nullptr, labels.data(), n, k, x.data(), p, p,
                  1, DataMetric::euclidean, o),
              RunStatus::interrupted);
    EXPECT_GE(stop_now.calls, 1);
    EXPECT_EQ(perturbix::run::calculateAverageLinkageDistancesFromData(
                  dist.data(), labels.data(), n, k, x.data(), p, p, 1,
                  DataMetric::euclidean, o),
              RunStatus::interrupted);

    // The limit is far above the number of calls expected, so this hook counts without stopping
    // the run.
    CountingHook never{0, 1 << 30};
    o.context = &never;
    std::vector<double> want(n);
    perturbix::calculateSilhouetteWidthsFromData(
        want.data(), nullptr, labels.data(), n, k, x.data(), p, p, 1,
        DataMetric::euclidean);
    // widths still holds whatever the interrupted run left there, so the comparison below also
    // shows that a completed run overwrites it all.
    EXPECT_EQ(perturbix::run::calculateSilhouetteWidthsFromData(
                  widths.data(), nullptr, labels.data(), n, k, x.data(), p, p,
                  1, DataMetric::euclidean, o),
              RunStatus::completed);
    EXPECT_TRUE(same_bits(widths, want));
    EXPECT_GE(never.calls, 1);  // asked on the way, though it never stopped
  }
}

}  // namespace
