// The distance routines on several threads, reading each pair once.
//
// Every entry is a sum over partners in increasing index order from 0.0
// (average linkage: one per cluster, divided once at the end; medoids: each
// point's sum over its own cluster). The points are cut into chunks (see
// chunk_points), which serve both as chunks of columns of the packed vector and as
// bands of rows of the sums. Tile (i, j), j >= i, holds the pairs between
// the columns of chunk i and the partners of band j; it adds each pair to
// both of its points' sums, as the plain routines do.
//
// A band's rows must meet their partners in index order: first from the
// columns of chunks 0, 1, ... (tiles (0, j), (1, j), ...), then from their
// own columns. So tile (i, j) waits until tiles (0..i-1, j) are done, and a
// chunk's own tiles run in order j = i, i+1, ... on one thread. Chunks are
// handed out in order; chunk i runs one tile behind chunk i-1, and the
// threads move down the bands together. Every sum gets the additions of the
// plain routine in the same order, so the bits are the same on any number
// of threads, and one thread reads the packed vector once, as they do.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "distances/lanes.h"
#include "distances/mean_distance.h"
#include "distances/packed.h"
#include "distances/representatives.h"
#include "distances/stoppable.h"
#include "parallel/run_tasks.h"

namespace perturbix {
namespace {

using lanes::kLanes;

// Points per chunk: a multiple of kLanes, at least 256, about four chunks
// per thread (one chunk on one thread: the plain routines' order, every
// column read whole). Longer chunks read longer runs of each column;
// shorter ones keep more threads busy on the way down the bands.
std::uint64_t chunk_points(std::uint64_t n, unsigned threads) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  if (t == 1) return std::max<std::uint64_t>(n, 1);
  const std::uint64_t per = (n + 4 * t - 1) / (4 * t);
  return std::max<std::uint64_t>(256, (per + kLanes - 1) / kLanes * kLanes);
}

// On one thread the plain routines run, asking the hook between blocks of
// columns: they pair two partners per step and are faster alone than the
// tiles' walk, which is bound by memory bandwidth and makes up for that
// only from four threads (on two it took 1.2 times as long as the plain
// walk, on four 0.7 to 0.95 times). Fewer threads than that run plain.
constexpr unsigned kTileThreads = 4;

// The threads a call on n points pays for: one per 2.5 * 10^7 pairs (20 to
// 40 ms of one thread's walk). The tiles' threads move down the bands
// together, each waiting on the one before, so on a loaded machine a thread
// that is not running holds the others up: at n = 10^4 (5 * 10^7 pairs)
// four and eight threads took 0.9 to 1.5 times as long as the plain walk,
// at n = 2 * 10^4 the medoids' 0.5 to 0.8 times (bench_thread_sizes).
// The work is counted so that the default 2 ms per thread buys a thread per
// kPairsPerThread pairs.
constexpr double kPairsPerThread = 2.5e7;
RunOptions distance_threads(const RunOptions& requested, std::uint64_t n) {
  const double pairs = static_cast<double>(packed::pair_count(n));
  return parallel::paid_threads(requested, pairs / kPairsPerThread * 2e6);
}
struct PlainStop {
  parallel::Stop stop;
  static bool requested(void* self) {
    return static_cast<PlainStop*>(self)->stop.requested(0);
  }
};

// Runs `plain(stop, context)` on the calling thread when the call has
// fewer threads than the tiles need (or no points) and says how it ended;
// otherwise runs nothing and returns false.
template <typename Plain>
bool ran_plain(std::uint64_t n, const RunOptions& options, RunStatus& status,
               Plain plain, unsigned tile_threads = kTileThreads) {
  if (n == 0) {
    status = RunStatus::completed;
    return true;
  }
  if (options.threads >= tile_threads) return false;
  PlainStop hook{parallel::Stop(options)};
  status = plain(&PlainStop::requested, &hook) ? RunStatus::completed
                                               : RunStatus::interrupted;
  return true;
}

struct Span {
  std::uint64_t begin, end;
};

// For each band, how many chunks have added their tile to it.
class TileOrder {
 public:
  explicit TileOrder(std::uint64_t bands)
      : done_(new std::atomic<std::uint64_t>[bands]) {
    for (std::uint64_t j = 0; j < bands; ++j) done_[j].store(0);
  }

  // Waits until chunks 0..i-1 are done with band j; false when the call
  // is to stop.
  bool wait(std::uint64_t i, std::uint64_t j, unsigned worker,
            parallel::Stop& stop) {
    while (done_[j].load(std::memory_order_acquire) != i) {
      if (stop.requested(worker)) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void finish(std::uint64_t i, std::uint64_t j) {
    done_[j].store(i + 1, std::memory_order_release);
  }

 private:
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
};

// Runs tile(i, j, worker) for every chunk i and band j >= i in the order
// above, then done(i, worker) once chunk i's rows are complete.
template <typename Tile, typename Done>
RunStatus over_tiles(std::uint64_t n, const RunOptions& options, Tile&& tile,
                     Done&& done) {
  const std::uint64_t kChunk = chunk_points(n, options.threads);
  const std::uint64_t chunks = parallel::block_count(n, kChunk);
  TileOrder order(chunks);
  parallel::Stop stop(options);
  return parallel::run_tasks(
      stop, parallel::worker_count(options, chunks), chunks,
      [&](std::uint64_t i, unsigned worker, parallel::Stop& s) {
        const Span columns{i * kChunk, std::min(n, (i + 1) * kChunk)};
        for (std::uint64_t j = i; j < chunks; ++j) {
          if (!order.wait(i, j, worker, s)) return;
          const Span band{j * kChunk, std::min(n, (j + 1) * kChunk)};
          tile(columns, band, j == i, worker);
          order.finish(i, j);
          if (s.requested(worker)) return;
        }
        done(columns, worker);
      });
}

// ---- average linkage --------------------------------------------------------

// Columns a0..a0+7 against the partners of `band` (all after a0+7): each
// lane's sums (row a0+x, kept in `out` between tiles) take the partner's
// distance under the partner's cluster, and each partner's row takes the
// eight lanes in order under the lanes' clusters. On the diagonal the pairs
// inside the eight columns come first.
void linkage_lanes(double* out, const std::int32_t* labels,
                   const double* pairwise, std::uint64_t n, std::uint64_t k,
                   std::uint64_t a0, Span band, bool inside, double* lane_sum) {
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      lane_sum[c * kLanes + x] = out[(a0 + x) * k + c];
  if (inside) lanes::add_inside_by_cluster(lane_sum, labels, pairwise, n, a0);
  std::uint64_t lane_cluster[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x)
    lane_cluster[x] = static_cast<std::uint64_t>(labels[a0 + x]);

  const lanes::Block columns(pairwise, n, a0);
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
                    std::uint64_t a, Span band) {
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
                  Span columns, Span band, bool diagonal, double* lane_sum) {
  std::uint64_t a = columns.begin;
  for (; a + kLanes <= columns.end; a += kLanes)
    linkage_lanes(out, labels, pairwise, n, k, a, band, diagonal, lane_sum);
  // Only the last chunk can end in fewer than kLanes columns; its last
  // tile is its diagonal.
  for (; a < columns.end; ++a)
    linkage_column(out, labels, pairwise, n, k, a, band);
}


// ---- medoids ----------------------------------------------------------------

// Columns a0..a0+7 against the partners of `band`: a pair in one cluster
// adds its distance to both points' member sums (and +0.0 otherwise, which
// changes no sum that starts from +0.0). Every pair read is looked at for
// NaN on the way (`nan`).
void member_lanes(double* own, const std::int32_t* labels,
                  const double* pairwise, std::uint64_t n, std::uint64_t a0,
                  Span band, bool inside, bool& nan) {
  double lane_sum[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x) lane_sum[x] = own[a0 + x];
  if (inside) {
    nan |= lanes::inside_has_nan(pairwise, n, a0);
    lanes::add_inside_own(lane_sum, labels, pairwise, n, a0);
  }
  std::int32_t lane_label[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x) lane_label[x] = labels[a0 + x];
  const lanes::Block columns(pairwise, n, a0);
  const std::uint64_t first = a0 + kLanes;
  bool any_nan = false;
  for (std::uint64_t b = std::max(first, band.begin); b < band.end; ++b) {
    const std::uint64_t r = b - first;
    const std::int32_t lb = labels[b];
    double partner = own[b];
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x) {
      const double v = *columns.at(x, r);
      any_nan |= v != v;
      const double d = lane_label[x] == lb ? v : 0.0;
      lane_sum[x] += d;
      partner += d;
    }
    own[b] = partner;
  }
  nan |= any_nan;
  for (std::uint64_t x = 0; x < kLanes; ++x) own[a0 + x] = lane_sum[x];
}

void member_column(double* own, const std::int32_t* labels,
                   const double* pairwise, std::uint64_t n, std::uint64_t a,
                   Span band, bool& nan) {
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
                 const double* pairwise, std::uint64_t n, Span columns,
                 Span band, bool diagonal, bool& nan) {
  std::uint64_t a = columns.begin;
  for (; a + kLanes <= columns.end; a += kLanes)
    member_lanes(own, labels, pairwise, n, a, band, diagonal, nan);
  for (; a < columns.end; ++a)
    member_column(own, labels, pairwise, n, a, band, nan);
}

}  // namespace

namespace run {

RunStatus calculateAverageLinkageDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& requested) {
  const std::uint64_t n = n_points, k = n_clusters;
  const RunOptions options = distance_threads(requested, n);
  RunStatus on_one;
  if (ran_plain(n, options, on_one, [&](bool (*stop)(void*), void* context) {
        return detail::average_linkage_stoppable(
            distances, labels, n, k, pairwise_distances, stop, context);
      }))
    return on_one;
  std::vector<std::uint64_t> sizes(k, 0);
  for (std::uint64_t i = 0; i < n; ++i)
    ++sizes[static_cast<std::uint64_t>(labels[i])];
  // Each worker's lane sums apart from the others' (their own cache lines).
  const unsigned workers = std::max(1u, options.threads);
  const std::uint64_t stride = (k * kLanes + 7) / 8 * 8 + 8;
  std::vector<double> lane_sums(workers * stride);
  std::fill(distances, distances + n * k, 0.0);
  return over_tiles(
      n, options,
      [&](Span columns, Span band, bool diagonal, unsigned worker) {
        linkage_tile(distances, labels, pairwise_distances, n, k, columns,
                     band, diagonal, lane_sums.data() + worker * stride);
      },
      [&](Span rows, unsigned) {
        for (std::uint64_t b = rows.begin; b < rows.end; ++b) {
          const std::uint64_t own = static_cast<std::uint64_t>(labels[b]);
          double* row = distances + b * k;
          for (std::uint64_t c = 0; c < k; ++c)
            row[c] = detail::mean_distance(row[c], sizes[c], c == own);
        }
      });
}

RunStatus calculateRepresentativeDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options) {
  return calculateRepresentativeDistances(distances, labels, n_points,
                                          n_clusters, pairwise_distances,
                                          options, nullptr);
}

RunStatus calculateRepresentativeDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& requested,
                                           bool* nan_seen) {
  const std::uint64_t n = n_points, k = n_clusters;
  const RunOptions options = distance_threads(requested, n);
  if (nan_seen != nullptr) *nan_seen = false;
  // The plain medoid walk that need not look for NaN is faster still: the
  // tiles beat it only from eight threads (at n = 2 * 10^4, four took 1.0
  // to 1.7 times as long, eight 0.6 to 1.05; looking for NaN, four took
  // 0.75 times as long as the plain walk).
  RunStatus on_one;
  if (ran_plain(
          n, options, on_one,
          [&](bool (*stop)(void*), void* context) {
            return detail::representative_stoppable(distances, labels, n, k,
                                                    pairwise_distances, stop,
                                                    context, nan_seen);
          },
          nan_seen != nullptr ? kTileThreads : 2 * kTileThreads))
    return on_one;
  std::vector<double> own(n, 0.0);
  std::vector<std::uint64_t> representative(k, 0);
  std::vector<double> best(k);
  // Each worker's NaN flag apart from the others' (their own cache lines).
  struct alignas(64) Flag {
    bool nan = false;
  };
  std::vector<Flag> nan_by(std::max(1u, options.threads));
  const RunStatus status = over_tiles(
      n, options,
      [&](Span columns, Span band, bool diagonal, unsigned worker) {
        member_tile(own.data(), labels, pairwise_distances, n, columns, band,
                    diagonal, nan_by[worker].nan);
      },
      [](Span, unsigned) {});
  if (status == RunStatus::interrupted) return status;
  if (nan_seen != nullptr)
    for (const Flag& flag : nan_by) *nan_seen = *nan_seen || flag.nan;
  detail::choose_representatives(representative.data(), best.data(),
                                 own.data(), labels, n, k);
  // The output in blocks of rows; each reads the representatives'
  // distances to its points.
  const std::uint64_t rows = 4096;
  const std::uint64_t blocks = parallel::block_count(n, rows);
  parallel::Stop stop(options);
  return parallel::run_tasks(
      stop, parallel::worker_count(options, blocks), blocks,
      [&](std::uint64_t t, unsigned, parallel::Stop&) {
        const std::uint64_t end = std::min(n, (t + 1) * rows);
        for (std::uint64_t c = 0; c < k; ++c)
          for (std::uint64_t p = t * rows; p < end; ++p)
            distances[p * k + c] = packed::distance(pairwise_distances, n, p,
                                                    representative[c]);
      });
}

}  // namespace run
}  // namespace perturbix
