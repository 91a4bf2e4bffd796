// Display order of a stability matrix: clusters by size, by mean point index
// or in natural order; points cluster by cluster, most stable first.
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "display/merge_sort.h"
#include "perturbix.h"

namespace perturbix {
namespace {

// How many records ahead the gather of the rows asks for them, and the
// stride of those requests.
constexpr std::uint64_t kPrefetchAhead = 16;
constexpr std::uint64_t kCacheLine = 64;

// cluster_order[p], the cluster at position p: by size (ordering 1), by
// mean point index (2), else natural.
void order_clusters(std::vector<std::uint64_t>& cluster_order,
                    const std::vector<std::uint64_t>& cluster_size,
                    const std::vector<std::uint64_t>& index_sum,
                    std::int32_t ordering, std::uint64_t* scratch) {
  const std::uint64_t K = cluster_order.size();
  std::iota(cluster_order.begin(), cluster_order.end(), std::uint64_t{0});
  // Both comparisons are strict weak orders and the sort is stable: ties
  // (equal sizes, equal mean indices, empty clusters under ordering 2) keep
  // the natural order.
  if (ordering == 1) {
    detail::permutation_sort(cluster_order.data(), K, scratch,
                             KmapSorter_1{cluster_size});
  } else if (ordering == 2) {
    detail::permutation_sort(cluster_order.data(), K, scratch,
                             KmapSorter_2{cluster_size, index_sum});
  }
}

// The records in SortElement order. Its first key, the cluster position,
// takes a counting pass: each cluster's run is laid out at its place, its
// points in index order. Each run is then sorted by the same order, in
// which only the stability still differs. A NaN stability compares false
// both ways, so within a run the order is no strict weak order; the sort
// still leaves a permutation of the run. `run_end` (K entries) and
// `scratch` (n records) are working space. False, the records partly laid
// out, once `poll` says to stop.
template <typename P>
bool lay_out_runs(SortElement* records, ConstMatrixView stability,
                  const std::int32_t* labels,
                  const std::vector<std::uint64_t>& cluster_order,
                  const std::vector<std::uint64_t>& cluster_rank,
                  const std::vector<std::uint64_t>& cluster_size,
                  std::uint64_t* run_end, SortElement* scratch, P& poll) {
  const std::uint64_t n = stability.n_points, K = stability.n_clusters;
  std::uint64_t start = 0;
  for (std::uint64_t p = 0; p < K; ++p) {
    run_end[p] = start;
    start += cluster_size[cluster_order[p]];
  }
  const std::uint64_t point_step = stability.point_step();
  const std::uint64_t cluster_step = stability.cluster_step();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(labels[i]);
    const std::uint64_t rank = cluster_rank[k];
    records[run_end[rank]++] = SortElement{
        rank, stability.data[i * point_step + k * cluster_step], i};
    if ((i & (detail::kPollEvery - 1)) == 0 && poll.tick(detail::kPollEvery))
      return false;
  }
  start = 0;
  for (std::uint64_t p = 0; p < K; ++p) {
    // Within a run every rank is equal, and SortElement's order is the
    // stability comparison alone; written as such it needs no branch.
    if (!detail::permutation_sort(
            records + start, run_end[p] - start, scratch,
            [](const SortElement& a, const SortElement& b) {
              return a.stability > b.stability;
            },
            poll))
      return false;
    start = run_end[p];
  }
  return true;
}

// Output row i is the input row of the i-th record's point, its columns
// moved to the cluster order. Rows are gathered in display order, which is
// random in memory; the rows a few records ahead are requested early so
// that their loads overlap instead of waiting one after another.
void gather_rows(double* sorted_matrix, std::int32_t* point_order,
                 const double* stability, const SortElement* records,
                 std::uint64_t n, std::uint64_t K,
                 const std::vector<std::uint64_t>& cluster_rank) {
  const std::uint64_t row_bytes = K * sizeof(double);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) {
      const char* ahead = reinterpret_cast<const char*>(
          stability + records[i + kPrefetchAhead].index * K);
      for (std::uint64_t b = 0; b < row_bytes; b += kCacheLine)
        __builtin_prefetch(ahead + b);
    }
    const std::uint64_t e = records[i].index;
    point_order[i] = static_cast<std::int32_t>(e);
    const double* in = stability + e * K;
    double* out = sorted_matrix + i * K;
    for (std::uint64_t j = 0; j < K; ++j) out[cluster_rank[j]] = in[j];
  }
}

// The same for matrices stored column after column: each output column is
// one input column gathered in display order, so each pass reads one
// column at random (the entries a few records ahead requested early) and
// writes one in order. False, the outputs partly written, once `poll` says
// to stop.
template <typename P>
bool gather_columns(double* sorted_matrix, std::int32_t* point_order,
                    const double* stability, const SortElement* records,
                    std::uint64_t n, std::uint64_t K,
                    const std::vector<std::uint64_t>& cluster_rank, P& poll) {
  for (std::uint64_t i = 0; i < n; ++i)
    point_order[i] = static_cast<std::int32_t>(records[i].index);
  for (std::uint64_t j = 0; j < K; ++j) {
    const double* in = stability + j * n;
    double* out = sorted_matrix + cluster_rank[j] * n;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n)
        __builtin_prefetch(in + records[i + kPrefetchAhead].index);
      out[i] = in[records[i].index];
      if ((i & (detail::kPollEvery - 1)) == 0 && poll.tick(detail::kPollEvery))
        return false;
    }
  }
  return true;
}

// Either layout: `sorted_matrix` is written in the layout of `stability`.
// `stop`, when given, is asked between the steps; true from it ends the
// call with the outputs partly written.
bool sort_laid_out(double* sorted_matrix, std::int32_t* point_order,
                   std::int32_t* cluster_rank_out, ConstMatrixView stability,
                   const std::int32_t* labels, std::int32_t ordering,
                   const RunOptions* stop) {
  auto stopped = [stop] {
    return stop != nullptr && stop->interrupted != nullptr &&
           stop->interrupted(stop->context);
  };
  detail::Poll<decltype(stopped)> poll(stopped);
  const std::uint64_t n = stability.n_points;
  const std::uint64_t K = stability.n_clusters;

  // Every buffer is made before the first output is written, so a failed
  // allocation leaves the outputs as they were.
  std::vector<std::uint64_t> cluster_rank(K, 0);
  std::vector<std::uint64_t> index_sum(K, 0);
  std::vector<std::uint64_t> cluster_size(K, 0);
  std::vector<std::uint64_t> cluster_order(K, 0);
  std::vector<std::uint64_t> cluster_scratch(ordering == 1 || ordering == 2
                                                 ? K
                                                 : 0);
  std::vector<std::uint64_t> run_end(K, 0);
  // The records are all written before they are read: no initial values.
  std::unique_ptr<SortElement[]> records(new SortElement[n]);
  std::unique_ptr<SortElement[]> record_scratch(
      new SortElement[n > detail::kInsertionRun ? n : 0]);
  if (stopped()) return true;

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(labels[i]);
    cluster_size[k] += 1;
    index_sum[k] += i;
  }
  order_clusters(cluster_order, cluster_size, index_sum, ordering,
                 cluster_scratch.data());
  for (std::uint64_t p = 0; p < K; ++p) cluster_rank[cluster_order[p]] = p;
  for (std::uint64_t k = 0; k < K; ++k)
    cluster_rank_out[k] = static_cast<std::int32_t>(cluster_rank[k]);
  if (n == 0) return false;

  if (!lay_out_runs(records.get(), stability, labels, cluster_order,
                    cluster_rank, cluster_size, run_end.data(),
                    record_scratch.get(), poll) ||
      stopped())
    return true;
  if (stability.layout == Layout::columns)
    return !gather_columns(sorted_matrix, point_order, stability.data,
                           records.get(), n, K, cluster_rank, poll);
  else
    gather_rows(sorted_matrix, point_order, stability.data, records.get(), n,
                K, cluster_rank);
  return false;
}

}  // namespace

void sort_stability_matrix(double* sorted_matrix, std::int32_t* point_order,
                           std::int32_t* cluster_rank,
                           const double* stability,
                           const std::int32_t* labels, std::uint64_t n_points,
                           std::uint64_t n_clusters, std::int32_t ordering) {
  sort_laid_out(sorted_matrix, point_order, cluster_rank,
                ConstMatrixView(stability, n_points, n_clusters, Layout::rows),
                labels, ordering, nullptr);
}

namespace run {

RunStatus sort_stability_matrix_columns(
    double* sorted_matrix, std::int32_t* point_order, std::int32_t* cluster_rank,
    const double* stability, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::int32_t ordering,
    const RunOptions& options) {
  return sort_laid_out(
             sorted_matrix, point_order, cluster_rank,
             ConstMatrixView(stability, n_points, n_clusters, Layout::columns),
             labels, ordering, &options)
             ? RunStatus::interrupted
             : RunStatus::completed;
}

}  // namespace run

}  // namespace perturbix
