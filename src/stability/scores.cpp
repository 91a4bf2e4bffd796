// Scoring a clustering: its own-cluster mean stability against the most-stable
// mean of shuffled copies of its distances, one copy per baseline.
#include <vector>

#include "stability/row_max.h"
#include "stability/score_parts.h"
#include "stability/scoring.h"
#include "stability/stability.h"
#include "stability/storage.h"

namespace perturbix {

double add_row_maxima(double sum, const double* matrix, std::uint64_t rows,
                      std::uint64_t n_clusters) {
  const double* row = matrix;
  for (std::uint64_t i = 0; i < rows; ++i, row += n_clusters)
    sum += detail::row_max(row, n_clusters);
  return sum;
}

double log_score(const std::vector<double>& matrix, std::uint64_t n_points,
                 std::uint64_t n_clusters) {
  return add_row_maxima(0.0, matrix.data(), n_points, n_clusters) /
         static_cast<double>(n_points);
}

double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n_points, std::uint64_t n_clusters) {
  return detail::own_cluster_mean(stability, labels, n_points,
                                  detail::by_rows(n_clusters));
}

namespace detail {

double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n, Layout layout) {
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i)
    sum += stability[i * layout.point_step +
                     static_cast<std::uint64_t>(labels[i]) * layout.cluster_step];
  return sum / static_cast<double>(n);
}

void per_cluster_means(double* cluster_stability, const double* stability,
                       const std::int32_t* labels, std::uint64_t n,
                       std::uint64_t k, Layout layout) {
  std::vector<std::uint64_t> counts(k, 0);
  for (std::uint64_t e = 0; e < k * k; ++e) cluster_stability[e] = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    ++counts[c];
    double* row = cluster_stability + c * k;
    const double* s = stability + i * layout.point_step;
    for (std::uint64_t j = 0; j < k; ++j) row[j] += s[j * layout.cluster_step];
  }
  for (std::uint64_t c = 0; c < k; ++c) {
    const double d = static_cast<double>(counts[c]) + 1e-32;
    double* row = cluster_stability + c * k;
    for (std::uint64_t j = 0; j < k; ++j) row[j] /= d;
  }
}

}  // namespace detail

using detail::per_cluster_means;

namespace {

// Rows per block of a baseline: about 32 KB of distances.
constexpr std::uint64_t kBlockEntries = 4096;

}  // namespace

bool baseline_max_mean(double* mean, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       std::uint64_t baseline_seed, double beta, bool permute,
                       bool by_column, BaselineScratch& scratch,
                       bool (*stop)(void*), void* context,
                       bool distances_by_columns) {
  const std::uint64_t k = n_clusters;
  std::uint64_t block = k == 0 || k >= kBlockEntries ? 1 : kBlockEntries / k;
  if (block > n_points) block = n_points;
  scratch.copy.resize(block * k);
  scratch.stability.resize(block * k);
  BaselineCopy copy(distances, n_points, k, permute, by_column,
                    baseline_seed, scratch.shuffle, distances_by_columns);
  double sum = 0.0;
  for (std::uint64_t first = 0; first < n_points; first += block) {
    if (stop != nullptr && stop(context)) return false;
    const std::uint64_t count =
        n_points - first < block ? n_points - first : block;
    const double* in = copy.rows(first, count, scratch.copy.data());
    double* out = scratch.stability.data();
    _calc_stability_matrix<RawOut, RawIn>(out, in, count, k, beta);
    sum = add_row_maxima(sum, out, count, k);
  }
  *mean = sum / static_cast<double>(n_points);
  return true;
}

template <typename Handle>
void calculateScores(double* scores, double* cluster_stability,
                     double* stability, const Handle& distances,
                     const std::int32_t* labels, std::uint64_t n_points,
                     std::uint64_t n_clusters, std::uint64_t seed,
                     std::uint64_t n_baselines, double beta, bool permute,
                     bool by_column) {
  const std::uint64_t total = n_points * n_clusters;
  std::vector<double> own_buffer;
  if (stability == nullptr) {
    own_buffer.resize(total);
    stability = own_buffer.data();
  }
  const double* dist = detail::data_of(distances);

  // The baselines run first, while `stability` is not yet written, so that
  // it can hold permute_by_column's column-ordered copy of the distances.
  // Each baseline keeps the mean of its points' largest stabilities; its
  // score, the own-cluster mean minus that mean, follows the stabilities.
  std::vector<double> means(n_baselines);
  if (n_baselines > 0) {
    const std::vector<std::uint64_t> seeds =
        draw_baseline_seeds(seed, n_baselines);
    const ResampleSource source(dist, n_points, n_clusters, permute,
                                by_column, n_baselines, false, stability);
    BaselineScratch scratch;
    for (std::uint64_t b = 0; b < n_baselines; ++b)
      baseline_max_mean(&means[b], source.data(), n_points, n_clusters,
                        seeds[b], beta, permute, by_column, scratch, nullptr,
                        nullptr, source.by_columns());
  }

  {
    double* out = stability;
    const double* in = dist;
    _calc_stability_matrix<RawOut, RawIn>(out, in, n_points, n_clusters, beta);
  }
  const double own_mean =
      own_cluster_mean(stability, labels, n_points, n_clusters);
  if (cluster_stability != nullptr)
    per_cluster_means(cluster_stability, stability, labels, n_points,
                      n_clusters, detail::by_rows(n_clusters));
  for (std::uint64_t b = 0; b < n_baselines; ++b)
    scores[b] = own_mean - means[b];
}

template void calculateScores<RawIn>(double*, double*, double*, const RawIn&,
                                     const std::int32_t*, std::uint64_t,
                                     std::uint64_t, std::uint64_t,
                                     std::uint64_t, double, bool, bool);

}  // namespace perturbix
