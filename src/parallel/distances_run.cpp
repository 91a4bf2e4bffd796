// The distance routines over bands of output rows on several threads.
//
// Every entry is a sum over partners in increasing index order from 0.0,
// divided once (average linkage), or a member sum that only decides the
// comparisons (medoids). A band of rows r0..r1-1 gets its partners a < r0
// from the slices r0..r1-1 of columns 0..r0-1, and then walks its own
// columns whole: a pair inside the band feeds both of its rows, a pair with
// a later partner only the band's row. Each row thus meets its partners in
// increasing order, as in the plain routines, and its sums come out the
// same to the bit. A band reads the distances of its rows once, so bands
// together read the packed vector about twice; one band over all rows reads
// it once, as the plain routines do.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "distances/lanes.h"
#include "distances/packed.h"
#include "parallel/run_tasks.h"

namespace perturbix {
namespace {

using lanes::kLanes;

// Rows per band when the work is shared (a multiple of kLanes).
constexpr std::uint64_t kBandRows = 256;

struct Band {
  std::uint64_t first, end;
};

// Bands of kBandRows rows, or one band of all rows on one thread.
std::uint64_t band_rows(std::uint64_t n, unsigned threads) {
  return threads <= 1 ? std::max<std::uint64_t>(n, 1) : kBandRows;
}

// ---- average linkage --------------------------------------------------------

// Columns a0..a0+7 of the band against all their partners; the band's
// running sums are its rows of `out` (row b, cluster c at b*k + c).
void linkage_block(double* out, const std::int32_t* labels,
                   const double* pairwise, std::uint64_t n, std::uint64_t k,
                   std::uint64_t a0, std::uint64_t band_end, double* lane_sum) {
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      lane_sum[c * kLanes + x] = out[(a0 + x) * k + c];
  for (std::uint64_t x = 0; x < kLanes; ++x) {
    const std::uint64_t cx = static_cast<std::uint64_t>(labels[a0 + x]);
    for (std::uint64_t y = x + 1; y < kLanes; ++y) {
      const double d = pairwise[packed::index(n, a0 + x, a0 + y)];
      lane_sum[static_cast<std::uint64_t>(labels[a0 + y]) * kLanes + x] += d;
      lane_sum[cx * kLanes + y] += d;
    }
  }
  std::uint64_t lane_cluster[kLanes];
  for (std::uint64_t x = 0; x < kLanes; ++x)
    lane_cluster[x] = static_cast<std::uint64_t>(labels[a0 + x]);

  const lanes::Block columns(pairwise, n, a0);
  const std::uint64_t first = a0 + kLanes;
  const std::uint64_t inside = std::max(first, band_end);
  for (std::uint64_t b = first; b < inside; ++b) {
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
  for (std::uint64_t b = inside; b < n; ++b) {
    const std::uint64_t r = b - first;
    double* to = lane_sum + static_cast<std::uint64_t>(labels[b]) * kLanes;
#pragma GCC unroll 8
    for (std::uint64_t x = 0; x < kLanes; ++x) to[x] += *columns.at(x, r);
  }
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t x = 0; x < kLanes; ++x)
      out[(a0 + x) * k + c] = lane_sum[c * kLanes + x];
}

void linkage_column(double* out, const std::int32_t* labels,
                    const double* pairwise, std::uint64_t n, std::uint64_t k,
                    std::uint64_t a, std::uint64_t band_end) {
  const double* column = pairwise + packed::column_start(n, a);
  const std::uint64_t ca = static_cast<std::uint64_t>(labels[a]);
  double* row = out + a * k;
  for (std::uint64_t b = a + 1; b < n; ++b) {
    const double d = column[b - a - 1];
    row[static_cast<std::uint64_t>(labels[b])] += d;
    if (b < band_end) out[b * k + ca] += d;
  }
}

double divided(double sum, std::uint64_t size, bool own) {
  std::uint64_t c = own ? size - 1 : size;
  if (c == 0) c = 1;
  return sum / static_cast<double>(c);
}

bool linkage_band(double* out, const std::int32_t* labels,
                  const double* pairwise, std::uint64_t n, std::uint64_t k,
                  const std::vector<std::uint64_t>& sizes, Band band,
                  std::vector<double>& lane_sum, unsigned worker,
                  parallel::Stop& stop) {
  std::fill(out + band.first * k, out + band.end * k, 0.0);
  for (std::uint64_t a = 0; a < band.first; ++a) {
    if ((a & 1023) == 0 && stop.requested(worker)) return false;
    const double* column = pairwise + packed::column_start(n, a);
    const std::uint64_t ca = static_cast<std::uint64_t>(labels[a]);
    for (std::uint64_t b = band.first; b < band.end; ++b)
      out[b * k + ca] += column[b - a - 1];
  }
  std::uint64_t a = band.first;
  for (; a + kLanes <= band.end; a += kLanes) {
    if ((a & 127) == 0 && stop.requested(worker)) return false;
    linkage_block(out, labels, pairwise, n, k, a, band.end, lane_sum.data());
  }
  for (; a < band.end; ++a)
    linkage_column(out, labels, pairwise, n, k, a, band.end);
  for (std::uint64_t b = band.first; b < band.end; ++b) {
    const std::uint64_t own = static_cast<std::uint64_t>(labels[b]);
    double* row = out + b * k;
    for (std::uint64_t c = 0; c < k; ++c)
      row[c] = divided(row[c], sizes[c], c == own);
  }
  return true;
}

// ---- medoids ----------------------------------------------------------------

bool member_sums_band(double* own, const std::int32_t* labels,
                      const double* pairwise, std::uint64_t n, Band band,
                      unsigned worker, parallel::Stop& stop) {
  std::fill(own + band.first, own + band.end, 0.0);
  for (std::uint64_t a = 0; a < band.first; ++a) {
    if ((a & 1023) == 0 && stop.requested(worker)) return false;
    const double* column = pairwise + packed::column_start(n, a);
    const std::int32_t la = labels[a];
    for (std::uint64_t b = band.first; b < band.end; ++b)
      own[b] += labels[b] == la ? column[b - a - 1] : 0.0;
  }
  for (std::uint64_t a = band.first; a < band.end; ++a) {
    if ((a & 127) == 0 && stop.requested(worker)) return false;
    const double* column = pairwise + packed::column_start(n, a);
    const std::int32_t la = labels[a];
    double sum = own[a];
    const std::uint64_t inside = std::max(a + 1, band.end);
    for (std::uint64_t b = a + 1; b < inside; ++b) {
      const double d = labels[b] == la ? column[b - a - 1] : 0.0;
      sum += d;
      own[b] += d;
    }
    for (std::uint64_t b = inside; b < n; ++b)
      sum += labels[b] == la ? column[b - a - 1] : 0.0;
    own[a] = sum;
  }
  return true;
}

template <typename BandBody>
RunStatus over_bands(std::uint64_t n, const RunOptions& options,
                     parallel::Stop& stop, BandBody&& body) {
  const std::uint64_t rows = band_rows(n, options.threads);
  const std::uint64_t bands = parallel::block_count(n, rows);
  const unsigned workers = parallel::worker_count(options, bands);
  return parallel::run_tasks(
      stop, workers, bands,
      [&](std::uint64_t t, unsigned worker, parallel::Stop& s) {
        const Band band{t * rows, std::min(n, (t + 1) * rows)};
        body(band, worker, s);
      });
}

}  // namespace

namespace run {

RunStatus calculateAverageLinkageDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options) {
  const std::uint64_t n = n_points, k = n_clusters;
  if (n == 0) return RunStatus::completed;
  std::vector<std::uint64_t> sizes(k, 0);
  for (std::uint64_t i = 0; i < n; ++i)
    ++sizes[static_cast<std::uint64_t>(labels[i])];
  parallel::Stop stop(options);
  const unsigned workers = std::max(1u, options.threads);
  std::vector<std::vector<double>> lane_sum(workers);
  return over_bands(n, options, stop,
                    [&](Band band, unsigned worker, parallel::Stop& s) {
                      std::vector<double>& scratch = lane_sum[worker];
                      scratch.resize(k * kLanes);
                      linkage_band(distances, labels, pairwise_distances, n, k,
                                   sizes, band, scratch, worker, s);
                    });
}

RunStatus calculateRepresentativeDistances(double* distances,
                                           const std::int32_t* labels,
                                           std::uint64_t n_points,
                                           std::uint64_t n_clusters,
                                           const double* pairwise_distances,
                                           const RunOptions& options) {
  const std::uint64_t n = n_points, k = n_clusters;
  if (n == 0) return RunStatus::completed;
  std::vector<double> own(n);
  std::vector<std::uint64_t> representative(k, 0);
  std::vector<double> best(k, 1e16);
  {
    parallel::Stop stop(options);
    const RunStatus status = over_bands(
        n, options, stop, [&](Band band, unsigned worker, parallel::Stop& s) {
          member_sums_band(own.data(), labels, pairwise_distances, n, band,
                           worker, s);
        });
    if (status == RunStatus::interrupted) return status;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    if (best[c] > own[i]) {
      best[c] = own[i];
      representative[c] = i;
    }
  }
  // The rows of the output in blocks; each reads the representatives'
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
