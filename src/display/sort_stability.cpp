// Display order of a stability matrix: clusters by size, by mean point index
// or in natural order; points cluster by cluster, most stable first.
#include <cstdint>
#include <numeric>
#include <vector>

#include "display/display.h"
#include "perturbix.h"

namespace perturbix {

void sort_stability_matrix(double* sorted_matrix, std::int32_t* point_order,
                           std::int32_t* cluster_rank_out,
                           const double* stability,
                           const std::int32_t* labels, std::uint64_t n_points,
                           std::uint64_t n_clusters, std::int32_t ordering) {
  const std::uint64_t n = n_points;
  const std::uint64_t K = n_clusters;

  // Every buffer is made before the first output is written, so a failed
  // allocation leaves the outputs as they were.
  std::vector<std::uint64_t> cluster_rank(K, 0);
  std::vector<std::uint64_t> index_sum(K, 0);
  std::vector<std::uint64_t> cluster_size(K, 0);
  std::vector<std::uint64_t> cluster_order(K, 0);
  std::vector<std::uint64_t> cluster_scratch(ordering == 1 || ordering == 2
                                                 ? K
                                                 : 0);
  std::vector<SortElement> records(n);
  std::vector<SortElement> record_scratch(n > detail::kInsertionRun ? n : 0);

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(labels[i]);
    cluster_size[k] += 1;
    index_sum[k] += i;
  }
  std::iota(cluster_order.begin(), cluster_order.end(), std::uint64_t{0});

  // An empty cluster under ordering 2 compares equal to every cluster, so
  // the comparison is not a strict weak order; the sort still yields a
  // permutation of the cluster ids.
  if (ordering == 1) {
    detail::permutation_sort(cluster_order.data(), K, cluster_scratch.data(),
                             KmapSorter_1{cluster_size});
  } else if (ordering == 2) {
    detail::permutation_sort(cluster_order.data(), K, cluster_scratch.data(),
                             KmapSorter_2{cluster_size, index_sum});
  }

  for (std::uint64_t p = 0; p < K; ++p) cluster_rank[cluster_order[p]] = p;
  for (std::uint64_t k = 0; k < K; ++k)
    cluster_rank_out[k] = static_cast<std::int32_t>(cluster_rank[k]);
  if (n == 0) return;

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(labels[i]);
    records[i] = SortElement{cluster_rank[k], stability[i * K + k], i};
  }
  // A NaN stability compares false both ways, again not a strict weak
  // order; the records still come out a permutation.
  detail::permutation_sort(records.data(), n, record_scratch.data(),
                           [](const SortElement& a, const SortElement& b) {
                             return a < b;
                           });

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t e = records[i].index;
    point_order[i] = static_cast<std::int32_t>(e);
    const double* in = stability + e * K;
    double* out = sorted_matrix + i * K;
    for (std::uint64_t j = 0; j < K; ++j) out[cluster_rank[j]] = in[j];
  }
}

}  // namespace perturbix
