// Average-linkage point-to-cluster distances: entry (i, k) is the mean of
// d(i, j) over the points j != i labelled k, 0 when there are none.
//
// Each entry's sum runs over j in increasing order from 0.0 and is divided
// once, at the end. The packed vector is read once in storage order (see
// eight_columns.h): a pair (a, b), a < b, is read in column a and added both to row
// a's sum for the cluster of b and to row b's sum for the cluster of a.
// Row b's sums gather over the earlier columns and are complete once
// column b has gone by.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "distances/eight_columns.h"
#include "distances/mean_distance.h"
#include "distances/packed.h"
#include "distances/tiles.h"
#include "perturbix.h"

namespace perturbix {
namespace {

using eight_columns::kLanes;
using lanes::Pair;

// Pairs from which the one-thread walk prefetches: 32 MB of distances.
constexpr std::uint64_t kPrefetchPairs = std::uint64_t{1} << 22;

// The running sums, held in the output while the columns are walked. Rows
// 2t and 2t+1 are interleaved: entry (b, k) stands at 2t*K + 2k + (b - 2t),
// so the two sums one column feeds for partners b and b+1 are adjacent. The
// last row of an odd n keeps its own place. finish() puts every row back.
struct Sums {
  double* out;
  std::uint64_t k;
  std::uint64_t paired;  // rows below are interleaved: n rounded down to even

  double& at(std::uint64_t b, std::uint64_t c) const {
    return b < paired ? out[(b & ~std::uint64_t{1}) * k + 2 * c + (b & 1)]
                      : out[b * k + c];
  }
};

// The sums of the eight rows of a block are held apart in `block`: cluster
// c, lane x at c*8 + x, so the sums one partner feeds (one per lane, all for
// the partner's cluster) are adjacent.
//
// Partners first, first+2, ... below `end` (all paired rows) of the block's
// columns. `lane_labels` are the clusters of the block's points; with
// `kOneCluster` they are all the same and the eight additions to a
// partner's entry chain in a register.
// With `kPrefetch`, every eighth partner pair asks for the columns' lines
// ahead.
template <bool kOneCluster, bool kPrefetch>
void walk_partner_pairs(const Sums& sums, const std::int32_t* labels,
                        double* block, const eight_columns::Block& columns,
                        const std::int32_t* lane_labels, std::uint64_t first,
                        std::uint64_t end) {
  std::uint64_t lane_offset[kLanes];  // of the lane's cluster in a row pair
  for (std::uint64_t x = 0; x < kLanes; ++x)
    lane_offset[x] = 2 * static_cast<std::uint64_t>(lane_labels[x]);

  for (std::uint64_t b = first; b < end; b += 2) {
    const std::uint64_t r = b - first;
    Pair d[kLanes];  // lane x: d(a0+x, b), d(a0+x, b+1)
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x)
      d[x] = lanes::load_pair(columns.at(x, r));
    // (After the loads: asked before them, it saves nothing.)
    if constexpr (kPrefetch) {
      if ((r & 7) == 0) {
#pragma GCC unroll 8
        for (std::uint64_t x = 0; x < kLanes; ++x)
          __builtin_prefetch(columns.ahead(x, r));
      }
    }

    // The block's rows: partner b to the sums for b's cluster, then b+1.
    double* to_b = block + static_cast<std::uint64_t>(labels[b]) * kLanes;
    double* to_next = block + static_cast<std::uint64_t>(labels[b + 1]) * kLanes;
    if (to_b == to_next) {
#pragma GCC unroll 4
      for (std::uint64_t j = 0; j < kLanes; j += 2) {
        const Pair sum = lanes::load_pair(to_b + j) +
                         eight_columns::first_of_each(d[j], d[j + 1]);
        lanes::store_pair(to_b + j,
                          sum + eight_columns::second_of_each(d[j], d[j + 1]));
      }
    } else {
#pragma GCC unroll 4
      for (std::uint64_t j = 0; j < kLanes; j += 2) {
        lanes::store_pair(to_b + j, lanes::load_pair(to_b + j) +
                                        eight_columns::first_of_each(d[j], d[j + 1]));
        lanes::store_pair(to_next + j,
                          lanes::load_pair(to_next + j) +
                              eight_columns::second_of_each(d[j], d[j + 1]));
      }
    }

    // Rows b and b+1: each lane to the entry of its own cluster, in lane
    // order.
    double* row_pair = sums.out + b * sums.k;
    if (kOneCluster) {
      double* entry = row_pair + lane_offset[0];
      Pair t = lanes::load_pair(entry);
#pragma GCC unroll 8
      for (std::uint64_t x = 0; x < kLanes; ++x) t += d[x];
      lanes::store_pair(entry, t);
    } else {
#pragma GCC unroll 8
      for (std::uint64_t x = 0; x < kLanes; ++x) {
        double* entry = row_pair + lane_offset[x];
        lanes::store_pair(entry, lanes::load_pair(entry) + d[x]);
      }
    }
  }
}

// Columns a0..a0+7 against every partner.
void walk_block(const Sums& sums, const std::int32_t* labels,
                const double* pairwise, std::uint64_t n, std::uint64_t a0,
                double* lane_sum) {
  const std::uint64_t k = sums.k;
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      lane_sum[c * kLanes + x] = sums.at(a0 + x, c);

  eight_columns::add_inside_by_cluster(lane_sum, labels, pairwise, n, a0);

  const eight_columns::Block columns(pairwise, n, a0);
  const std::int32_t* lane_labels = labels + a0;
  const bool one_cluster =
      std::all_of(lane_labels + 1, lane_labels + kLanes,
                  [&](std::int32_t v) { return v == lane_labels[0]; });
  const std::uint64_t first = a0 + kLanes;
  // Prefetching pays where the vector is beyond the last-level cache; in
  // the caches it only costs.
  // (A choice made once per call, so that the walk in the caches carries
  // no test for it.)
  const bool prefetch = packed::pair_count(n) > kPrefetchPairs;
  if (one_cluster && prefetch)
    walk_partner_pairs<true, true>(sums, labels, lane_sum, columns,
                                   lane_labels, first, sums.paired);
  else if (one_cluster)
    walk_partner_pairs<true, false>(sums, labels, lane_sum, columns,
                                    lane_labels, first, sums.paired);
  else if (prefetch)
    walk_partner_pairs<false, true>(sums, labels, lane_sum, columns,
                                    lane_labels, first, sums.paired);
  else
    walk_partner_pairs<false, false>(sums, labels, lane_sum, columns,
                                     lane_labels, first, sums.paired);

  // With n odd the last point is a partner of every block, and the last.
  if (sums.paired < n) {
    const std::uint64_t b = n - 1;
    const std::uint64_t cb = static_cast<std::uint64_t>(labels[b]);
    for (std::uint64_t x = 0; x < kLanes; ++x) {
      const double d = *columns.at(x, b - first);
      lane_sum[cb * kLanes + x] += d;
      sums.at(b, static_cast<std::uint64_t>(lane_labels[x])) += d;
    }
  }

  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      sums.at(a0 + x, c) = lane_sum[c * kLanes + x];
}

// Column a against every partner, one pair at a time.
void walk_column(const Sums& sums, const std::int32_t* labels,
                 const double* pairwise, std::uint64_t n, std::uint64_t a) {
  const double* column = pairwise + packed::column_start(n, a);
  const std::uint64_t ca = static_cast<std::uint64_t>(labels[a]);
  for (std::uint64_t b = a + 1; b < n; ++b) {
    const double d = column[b - a - 1];
    sums.at(a, static_cast<std::uint64_t>(labels[b])) += d;
    sums.at(b, ca) += d;
  }
}

// Every row back in its place, each sum turned into its mean; or, with
// `out` stored by columns (the sums in a buffer of their own), each mean
// written from the sums into its column of `out`.
void finish(const Sums& sums, const std::int32_t* labels, std::uint64_t n,
            const std::vector<std::uint64_t>& sizes, double* scratch,
            MatrixView out) {
  const std::uint64_t k = sums.k;
  if (out.layout == Layout::columns) {
    for (std::uint64_t b = 0; b < n; ++b) {
      const std::uint64_t own = static_cast<std::uint64_t>(labels[b]);
      for (std::uint64_t c = 0; c < k; ++c)
        out.at(b, c) = detail::mean_distance(sums.at(b, c), sizes[c],
                                             c == own);
    }
    return;
  }
  for (std::uint64_t b = 0; b < sums.paired; b += 2) {
    double* rows = sums.out + b * k;
    std::copy(rows, rows + 2 * k, scratch);
    for (std::uint64_t h = 0; h < 2; ++h) {
      const std::uint64_t own = static_cast<std::uint64_t>(labels[b + h]);
      for (std::uint64_t c = 0; c < k; ++c)
        rows[h * k + c] =
            detail::mean_distance(scratch[2 * c + h], sizes[c], c == own);
    }
  }
  if (sums.paired < n) {
    double* row = sums.out + (n - 1) * k;
    const std::uint64_t own = static_cast<std::uint64_t>(labels[n - 1]);
    for (std::uint64_t c = 0; c < k; ++c)
      row[c] = detail::mean_distance(row[c], sizes[c], c == own);
  }
}

}  // namespace

namespace detail {

// The running sums are held in the output, row pairs interleaved, when it
// is stored by rows; by columns, in a buffer of the call's own, from which
// the means are written into the columns at the end.
bool average_linkage_stoppable(MatrixView distances,
                               const std::int32_t* labels,
                               const double* pairwise_distances,
                               bool (*stop)(void*), void* context) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const bool by_columns = distances.layout == Layout::columns;
  std::vector<std::uint64_t> sizes(k, 0);
  if (n == 0) return true;
  // Everything the call allocates, before the output is written.
  std::vector<double> block(k * kLanes);
  std::vector<double> scratch(2 * k);
  std::vector<double> held(by_columns ? n * k : 0);
  double* sum_store = by_columns ? held.data() : distances.data;

  for (std::uint64_t i = 0; i < n; ++i)
    ++sizes[static_cast<std::uint64_t>(labels[i])];
  std::fill(sum_store, sum_store + n * k, 0.0);

  const Sums sums{sum_store, k, n & ~std::uint64_t{1}};
  std::uint64_t a = 0;
  for (; a + kLanes <= n; a += kLanes) {
    if (stop != nullptr && stop(context)) return false;
    walk_block(sums, labels, pairwise_distances, n, a, block.data());
  }
  for (; a < n; ++a) walk_column(sums, labels, pairwise_distances, n, a);
  finish(sums, labels, n, sizes, scratch.data(), distances);
  return true;
}

}  // namespace detail

namespace {

// ---- average linkage --------------------------------------------------------

// (Without the plain walk's prefetch: on four and eight threads, which
// share the memory bus already, it made the tiles slower.)
// Columns a0..a0+7 against the partners of `band` (all after a0+7): each
// lane's sums (row a0+x, kept in `out` between tiles) take the partner's
// distance under the partner's cluster, and each partner's row takes the
// eight lanes in order under the lanes' clusters. On the diagonal the pairs
// inside the eight columns come first.
void linkage_lanes(double* out, const std::int32_t* labels,
                   const double* pairwise, std::uint64_t n, std::uint64_t k,
                   std::uint64_t a0, tiles::Span band, bool inside, double* lane_sum) {
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      lane_sum[c * kLanes + x] = out[(a0 + x) * k + c];
  if (inside) eight_columns::add_inside_by_cluster(lane_sum, labels, pairwise, n, a0);
  std::uint64_t lane_cluster[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x)
    lane_cluster[x] = static_cast<std::uint64_t>(labels[a0 + x]);

  const eight_columns::Block columns(pairwise, n, a0);
  const std::uint64_t first = a0 + kLanes;
  for (std::uint64_t b = std::max(first, band.begin); b < band.end; ++b) {
    const std::uint64_t r = b - first;
    double d[kLanes];
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x) d[x] = *columns.at(x, r);
    double* to = lane_sum + static_cast<std::uint64_t>(labels[b]) * kLanes;
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x) to[x] += d[x];
    double* row = out + b * k;
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x) row[lane_cluster[x]] += d[x];
  }
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      out[(a0 + x) * k + c] = lane_sum[c * kLanes + x];
}

// Column a against the partners of `band` after it, one pair at a time.
void linkage_column(double* out, const std::int32_t* labels,
                    const double* pairwise, std::uint64_t n, std::uint64_t k,
                    std::uint64_t a, tiles::Span band) {
  const double* column = pairwise + packed::column_start(n, a);
  const std::uint64_t ca = static_cast<std::uint64_t>(labels[a]);
  double* row = out + a * k;
  for (std::uint64_t b = std::max(a + 1, band.begin); b < band.end; ++b) {
    const double d = column[b - a - 1];
    row[static_cast<std::uint64_t>(labels[b])] += d;
    out[b * k + ca] += d;
  }
}

void linkage_tile(double* out, const std::int32_t* labels,
                  const double* pairwise, std::uint64_t n, std::uint64_t k,
                  tiles::Span columns, tiles::Span band, bool diagonal, double* lane_sum) {
  std::uint64_t a = columns.begin;
  for (; a + kLanes <= columns.end; a += kLanes)
    linkage_lanes(out, labels, pairwise, n, k, a, band, diagonal, lane_sum);
  // Only the last chunk can end in fewer than kLanes columns; its last
  // tile is its diagonal.
  for (; a < columns.end; ++a)
    linkage_column(out, labels, pairwise, n, k, a, band);
}

}  // namespace

// One body for the plain routine and the threaded one: on fewer threads
// than the tiles need, the walk above on the calling thread; else the
// tiles (tiles.h).
namespace run {

RunStatus calculateAverageLinkageDistances(double* distances, Layout layout,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& requested) {
  const std::uint64_t n = n_points, k = n_clusters;
  const MatrixView out{distances, n, k, layout};
  const RunOptions options = tiles::distance_threads(requested, n);
  RunStatus on_one;
  if (tiles::ran_plain(n, options, on_one, [&](bool (*stop)(void*), void* context) {
        return detail::average_linkage_stoppable(
            out, labels, pairwise_distances, stop, context);
      }))
    return on_one;
  std::vector<std::uint64_t> sizes(k, 0);
  for (std::uint64_t i = 0; i < n; ++i)
    ++sizes[static_cast<std::uint64_t>(labels[i])];
  // Each worker's lane sums apart from the others' (their own cache lines).
  const unsigned workers = std::max(1u, options.threads);
  const std::uint64_t stride = (k * kLanes + 7) / 8 * 8 + 8;
  std::vector<double> lane_sums(workers * stride);
  // The sums row after row: in the output, or by columns in a buffer.
  std::vector<double> held(layout == Layout::columns ? n * k : 0);
  double* sums = layout == Layout::columns ? held.data() : distances;
  std::fill(sums, sums + n * k, 0.0);
  return tiles::over_tiles(
      n, options,
      [&](tiles::Span columns, tiles::Span band, bool diagonal, unsigned worker) {
        linkage_tile(sums, labels, pairwise_distances, n, k, columns, band,
                     diagonal, lane_sums.data() + worker * stride);
      },
      [&](tiles::Span rows, unsigned) {
        for (std::uint64_t b = rows.begin; b < rows.end; ++b) {
          const std::uint64_t own = static_cast<std::uint64_t>(labels[b]);
          const double* row = sums + b * k;
          for (std::uint64_t c = 0; c < k; ++c)
            out.at(b, c) = detail::mean_distance(row[c], sizes[c], c == own);
        }
      });
}

RunStatus calculateAverageLinkageDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options) {
  return calculateAverageLinkageDistances(distances, Layout::rows, labels,
                                          n_points, n_clusters,
                                          pairwise_distances, options);
}

}  // namespace run

void calculateAverageLinkageDistances(double* distances,
                                      const std::int32_t* labels,
                                      std::uint64_t n_points,
                                      std::uint64_t n_clusters,
                                      const double* pairwise_distances) {
  run::calculateAverageLinkageDistances(distances, Layout::rows, labels,
                                        n_points, n_clusters,
                                        pairwise_distances, RunOptions{});
}

}  // namespace perturbix
