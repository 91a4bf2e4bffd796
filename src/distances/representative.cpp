// Representative-point distances: each cluster's representative is the
// member with the smallest summed distance to its cluster's members (lowest
// index on ties), and entry (i, k) is d(i, representative of k). A cluster
// none of whose sums is below +Inf (all +Inf or NaN) is represented by its
// lowest-index member; an empty cluster by point 0.
//
// A point's sum runs over its cluster's members j in increasing order from
// 0.0. Rather than one member loop per point (a lookup per ordered pair in
// a cluster, most of them far apart in the packed vector), every point's
// sum is built in one pass over the packed vector in storage order
// (eight_columns.h), adding d(a, b) to both points' sums when a and b share a
// cluster. Sums only decide the comparisons, and they decide them alike:
// the pass adds the same values to each sum in the same order. It adds +0.0
// for each partner outside the cluster (and leaves out the member loop's
// d(i, i) = 0), which changes no sum: a sum starting from +0.0 is never
// -0.0, and s + 0.0 == s for every other s, NaN and infinities included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "distances/eight_columns.h"
#include "distances/packed.h"
#include "distances/representatives.h"
#include "distances/tiles.h"
#include "perturbix.h"

namespace perturbix {
namespace {

using eight_columns::kLanes;
using lanes::Pair;

// A cluster's representative before its first member is seen.
constexpr std::uint64_t kNoMember = std::numeric_limits<std::uint64_t>::max();

// The comparison of two pairs, lane by lane: all ones where equal.
typedef std::int64_t Mask __attribute__((vector_size(16)));

inline Pair masked(Pair v, Mask m) { return (Pair)((Mask)v & m); }

// Points a0..a0+7 and their partners b in [begin, end) after them, with
// the pairs among the eight themselves when `inside`: the lanes' sums stay
// in registers, each partner's sum takes the eight lanes in order. With
// kLookForNan, every pair read is looked at for NaN (R's NA among them) on
// the way, and `nan` is set when one is (the pairs among the eight
// excepted: the caller looks at those). The look costs one addition per
// pair: each lane also sums all its distances, which ends NaN whenever
// one is NaN (and also when +Inf meets -Inf, which only these columns'
// second read, pair by pair, tells apart). A compare per pair folded
// into a mask costs as much again as the walk: the compiler splits the
// mask's lanes apart on every partner.
// With `kPrefetch`, every eighth partner asks for the columns' lines
// ahead; within the last Block::kAhead partners, for the first lines of
// the next eight columns (`next`: their first partners' distances, or
// nullptr when the walk's next block is not known). A tile's columns run
// a few hundred partners each, and without it the start of every block
// waited on memory: on eight threads the medoids over 10^8 pairs took a
// tenth longer.
template <bool kLookForNan, bool kPrefetch>
void own_cluster_walk(double* own, const std::int32_t* labels,
                      const double* pairwise, std::uint64_t n,
                      std::uint64_t a0, std::uint64_t begin,
                      std::uint64_t end, bool inside, bool& nan,
                      const double* const* next) {
  double lane_sum[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x) lane_sum[x] = own[a0 + x];
  if (inside) eight_columns::add_inside_own(lane_sum, labels, pairwise, n, a0);

  // Labels as doubles compare exactly, lane by lane.
  Pair lane_label[kLanes / 2];
  Pair sum[kLanes / 2];
  for (std::uint64_t j = 0; j < kLanes / 2; ++j) {
    lane_label[j] = Pair{static_cast<double>(labels[a0 + 2 * j]),
                         static_cast<double>(labels[a0 + 2 * j + 1])};
    sum[j] = Pair{lane_sum[2 * j], lane_sum[2 * j + 1]};
  }

  const eight_columns::Block columns(pairwise, n, a0);
  const std::uint64_t first = a0 + kLanes;
  const std::uint64_t from = std::max(first, begin);
  Pair every[kLanes / 2] = {};  // with kLookForNan: each lane's sum of all
  for (std::uint64_t b = from; b < end; ++b) {
    const std::uint64_t r = b - first;
    const double label = static_cast<double>(labels[b]);
    const Pair partner_label = {label, label};
    double partner_sum = own[b];
#pragma GCC unroll 4
    for (std::uint64_t j = 0; j < kLanes / 2; ++j) {
      const Pair d = {*columns.at(2 * j, r), *columns.at(2 * j + 1, r)};
      if constexpr (kLookForNan) every[j] += d;
      const Pair add = masked(d, lane_label[j] == partner_label);
      sum[j] += add;
      partner_sum += add[0];
      partner_sum += add[1];
    }
    own[b] = partner_sum;
    if constexpr (kPrefetch) {
      if ((r & 7) == 0) {
        if (next != nullptr && b + eight_columns::Block::kAhead >= end) {
          const std::uint64_t into = b + eight_columns::Block::kAhead - end;
#pragma GCC unroll 8
          for (std::uint64_t x = 0; x < kLanes; ++x)
            __builtin_prefetch(next[x] + into);
        } else {
#pragma GCC unroll 8
          for (std::uint64_t x = 0; x < kLanes; ++x)
            __builtin_prefetch(columns.ahead(x, r));
        }
      }
    }
  }
  if constexpr (kLookForNan) {
    bool maybe = false;
    for (std::uint64_t j = 0; j < kLanes / 2; ++j)
      maybe = maybe || every[j][0] != every[j][0] || every[j][1] != every[j][1];
    if (maybe && !nan)
      for (std::uint64_t b = from; b < end && !nan; ++b)
        for (std::uint64_t x = 0; x < kLanes; ++x)
          nan = nan || std::isnan(*columns.at(x, b - first));
  }

  for (std::uint64_t j = 0; j < kLanes / 2; ++j) {
    own[a0 + 2 * j] = sum[j][0];
    own[a0 + 2 * j + 1] = sum[j][1];
  }
}

// Prefetching pays where the vector is beyond the last-level cache (32 MB
// of distances); in the caches it only costs, so the walk there carries no
// test for it.
// (The next block, a0 + 8, is known when it lies before `columns_end`
// and has partners below `end`.)
template <bool kLookForNan>
void own_cluster_block(double* own, const std::int32_t* labels,
                       const double* pairwise, std::uint64_t n,
                       std::uint64_t a0, std::uint64_t begin,
                       std::uint64_t end, bool inside, bool& nan,
                       std::uint64_t columns_end) {
  if (packed::pair_count(n) > (std::uint64_t{1} << 22)) {
    const double* next[kLanes];
    const std::uint64_t a1 = a0 + kLanes;
    const std::uint64_t from = std::max(a1 + kLanes, begin);
    const bool has_next = a1 + kLanes <= columns_end && from < end;
    if (has_next)
      for (std::uint64_t x = 0; x < kLanes; ++x)
        next[x] = pairwise + packed::index(n, a1 + x, from);
    own_cluster_walk<kLookForNan, true>(own, labels, pairwise, n, a0, begin,
                                        end, inside, nan,
                                        has_next ? next : nullptr);
  } else {
    own_cluster_walk<kLookForNan, false>(own, labels, pairwise, n, a0, begin,
                                         end, inside, nan, nullptr);
  }
}

void own_cluster_column(double* own, const std::int32_t* labels,
                        const double* pairwise, std::uint64_t n,
                        std::uint64_t a, bool& nan) {
  const double* column = pairwise + packed::column_start(n, a);
  double sum = own[a];
  for (std::uint64_t b = a + 1; b < n; ++b) nan = nan || std::isnan(column[b - a - 1]);
  for (std::uint64_t b = a + 1; b < n; ++b)
    if (labels[b] == labels[a]) {
      sum += column[b - a - 1];
      own[b] += column[b - a - 1];
    }
  own[a] = sum;
}

}  // namespace

namespace detail {

void choose_representatives(std::uint64_t* representative, double* best,
                            const double* own, const std::int32_t* labels,
                            std::uint64_t n, std::uint64_t k) {
  for (std::uint64_t c = 0; c < k; ++c) {
    representative[c] = kNoMember;
    best[c] = std::numeric_limits<double>::infinity();
  }
  // The first member stands in until a sum below +Inf replaces it; the
  // comparison is strict (ties keep the lower index) and false for NaN.
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    if (representative[c] == kNoMember) representative[c] = i;
    if (own[i] < best[c]) {
      best[c] = own[i];
      representative[c] = i;
    }
  }
  for (std::uint64_t c = 0; c < k; ++c)
    if (representative[c] == kNoMember) representative[c] = 0;
}

}  // namespace detail

namespace detail {

bool representative_stoppable(MatrixView distances, const std::int32_t* labels,
                              const double* pairwise_distances,
                              bool (*stop)(void*), void* context,
                              bool* nan_seen) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  std::vector<double> own(n, 0.0);  // each point's sum over its cluster
  std::vector<std::uint64_t> representative(k, kNoMember);
  std::vector<double> best(k, std::numeric_limits<double>::infinity());
  if (n == 0) return true;

  bool nan = false;
  std::uint64_t a = 0;
  for (; a + kLanes <= n; a += kLanes) {
    if (stop != nullptr && stop(context)) return false;
    if (nan_seen != nullptr) {
      nan = nan || eight_columns::inside_has_nan(pairwise_distances, n, a);
      own_cluster_block<true>(own.data(), labels, pairwise_distances, n, a,
                              0, n, true, nan, n);
    } else {
      own_cluster_block<false>(own.data(), labels, pairwise_distances, n, a,
                               0, n, true, nan, n);
    }
  }
  for (; a < n; ++a)
    own_cluster_column(own.data(), labels, pairwise_distances, n, a, nan);
  if (nan_seen != nullptr) *nan_seen = nan;

  choose_representatives(representative.data(), best.data(), own.data(),
                         labels, n, k);

  // Cluster by cluster: the points after a representative read its column
  // in order.
  for (std::uint64_t c = 0; c < k; ++c) {
    if (stop != nullptr && stop(context)) return false;
    for (std::uint64_t p = 0; p < n; ++p)
      distances.at(p, c) =
          packed::distance(pairwise_distances, n, p, representative[c]);
  }
  return true;
}

}  // namespace detail

namespace {

// ---- medoids ----------------------------------------------------------------

// Columns a0..a0+7 against the partners of `band`: a pair in one cluster
// adds its distance to both points' member sums (and +0.0 otherwise, which
// changes no sum that starts from +0.0), in the plain walk's order. Every
// pair read is looked at for NaN on the way (`nan`).
void member_lanes(double* own, const std::int32_t* labels,
                  const double* pairwise, std::uint64_t n, std::uint64_t a0,
                  tiles::Span band, bool inside, std::uint64_t columns_end,
                  bool& nan) {
  if (inside) nan |= eight_columns::inside_has_nan(pairwise, n, a0);
  own_cluster_block<true>(own, labels, pairwise, n, a0, band.begin, band.end,
                          inside, nan, columns_end);
}

void member_column(double* own, const std::int32_t* labels,
                   const double* pairwise, std::uint64_t n, std::uint64_t a,
                   tiles::Span band, bool& nan) {
  const double* column = pairwise + packed::column_start(n, a);
  double sum = own[a];
  for (std::uint64_t b = std::max(a + 1, band.begin); b < band.end; ++b)
    nan |= std::isnan(column[b - a - 1]);
  for (std::uint64_t b = std::max(a + 1, band.begin); b < band.end; ++b)
    if (labels[b] == labels[a]) {
      sum += column[b - a - 1];
      own[b] += column[b - a - 1];
    }
  own[a] = sum;
}

void member_tile(double* own, const std::int32_t* labels,
                 const double* pairwise, std::uint64_t n, tiles::Span columns,
                 tiles::Span band, bool diagonal, bool& nan) {
  std::uint64_t a = columns.begin;
  for (; a + kLanes <= columns.end; a += kLanes)
    member_lanes(own, labels, pairwise, n, a, band, diagonal, columns.end,
                 nan);
  for (; a < columns.end; ++a)
    member_column(own, labels, pairwise, n, a, band, nan);
}

}  // namespace

// One body for the plain routine and the threaded one: on fewer threads
// than the tiles need, the walk above on the calling thread; else the
// tiles (tiles.h).
namespace run {

// Rows per block of the threaded output.
constexpr std::uint64_t kOutputRows = 512;

RunStatus calculateRepresentativeDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options) {
  return calculateRepresentativeDistances(distances, Layout::rows, labels,
                                          n_points, n_clusters,
                                          pairwise_distances, options,
                                          nullptr);
}

RunStatus calculateRepresentativeDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options,
                                           bool* nan_seen) {
  return calculateRepresentativeDistances(distances, Layout::rows, labels,
                                          n_points, n_clusters,
                                          pairwise_distances, options,
                                          nan_seen);
}

RunStatus calculateRepresentativeDistances(double* distances, Layout layout,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& requested,
                                           bool* nan_seen) {
  const std::uint64_t n = n_points, k = n_clusters;
  const MatrixView out{distances, n, k, layout};
  const RunOptions options =
      tiles::distance_threads(requested, n, tiles::kMedoidPairsPerThread);
  if (nan_seen != nullptr) *nan_seen = false;
  // The tiles walk as fast per thread as the plain walk; looking for NaN
  // (one more addition per pair in either walk) they take over from two
  // threads, else from three (bench_thread_sizes prints where each pays).
  RunStatus on_one;
  if (tiles::ran_plain(
          n, options, on_one,
          [&](bool (*stop)(void*), void* context) {
            return detail::representative_stoppable(
                out, labels, pairwise_distances, stop, context, nan_seen);
          },
          nan_seen != nullptr ? 2u : 3u))
    return on_one;
  std::vector<double> own(n, 0.0);
  std::vector<std::uint64_t> representative(k, 0);
  std::vector<double> best(k);
  // Each worker's NaN flag apart from the others' (their own cache lines).
  struct alignas(64) Flag {
    bool nan = false;
  };
  std::vector<Flag> nan_by(std::max(1u, options.threads));
  // Once the sums are in, the representatives are chosen and the output
  // written in blocks of rows on the same threads; each block reads the
  // representatives' distances to its points. A point before a
  // representative finds that distance in its own column, a line (and,
  // past a few thousand points, a page) of its own: the blocks of the
  // first points take the longest, so the blocks are short and the first
  // go first.
  const std::uint64_t rows = kOutputRows;
  return tiles::over_tiles_then(
      n, options,
      [&](tiles::Span columns, tiles::Span band, bool diagonal, unsigned worker) {
        member_tile(own.data(), labels, pairwise_distances, n, columns, band,
                    diagonal, nan_by[worker].nan);
      },
      [](tiles::Span, unsigned) {},
      [&] {
        detail::choose_representatives(representative.data(), best.data(),
                                       own.data(), labels, n, k);
        if (nan_seen != nullptr)
          for (const Flag& flag : nan_by) *nan_seen = *nan_seen || flag.nan;
      },
      tasks::block_count(n, rows),
      [&](std::uint64_t t, unsigned) {
        const std::uint64_t end = std::min(n, (t + 1) * rows);
        for (std::uint64_t c = 0; c < k; ++c)
          for (std::uint64_t p = t * rows; p < end; ++p)
            out.at(p, c) = packed::distance(pairwise_distances, n, p,
                                            representative[c]);
      });
}

}  // namespace run

void calculateRepresentativeDistances(double* distances,
                                      const std::int32_t* labels,
                                      std::uint64_t n_points,
                                      std::uint64_t n_clusters,
                                      const double* pairwise_distances) {
  run::calculateRepresentativeDistances(distances, Layout::rows, labels,
                                        n_points, n_clusters,
                                        pairwise_distances, RunOptions{},
                                        nullptr);
}

}  // namespace perturbix
