// Scoring a clustering: its own-cluster mean stability against the most-stable
// mean of shuffled copies of its distances, one copy per baseline.
#include <vector>

#include "stability/row_max.h"
#include "stability/score_parts.h"
#include "stability/stability.h"
#include "stability/storage.h"

namespace perturbix {

double log_score(const std::vector<double>& matrix, std::uint64_t n_points,
                 std::uint64_t n_clusters) {
  const double* row = matrix.data();
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n_points; ++i, row += n_clusters)
    sum += detail::row_max(row, n_clusters);
  return sum / static_cast<double>(n_points);
}

namespace detail {

double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n, std::uint64_t k) {
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i)
    sum += stability[i * k + static_cast<std::uint64_t>(labels[i])];
  return sum / static_cast<double>(n);
}

void per_cluster_means(double* cluster_stability, const double* stability,
                       const std::int32_t* labels, std::uint64_t n,
                       std::uint64_t k) {
  std::vector<std::uint64_t> counts(k, 0);
  for (std::uint64_t e = 0; e < k * k; ++e) cluster_stability[e] = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    ++counts[c];
    double* row = cluster_stability + c * k;
    const double* s = stability + i * k;
    for (std::uint64_t j = 0; j < k; ++j) row[j] += s[j];
  }
  for (std::uint64_t c = 0; c < k; ++c) {
    const double d = static_cast<double>(counts[c]) + 1e-32;
    double* row = cluster_stability + c * k;
    for (std::uint64_t j = 0; j < k; ++j) row[j] /= d;
  }
}

}  // namespace detail

using detail::own_cluster_mean;
using detail::per_cluster_means;

template <typename Handle>
void calculateScores(double* scores, double* cluster_stability,
                     double* stability, const Handle& distances,
                     const std::int32_t* labels, std::uint64_t n_points,
                     std::uint64_t n_clusters, std::uint64_t seed,
                     std::uint64_t n_baselines, double beta, bool permute,
                     bool by_column) {
  const std::uint64_t total = n_points * n_clusters;
  std::vector<double> shuffled(total, 0.0);

  std::vector<double> own_buffer;
  if (stability == nullptr) {
    own_buffer.assign(total, 0.0);
    stability = own_buffer.data();
  }
  const double* dist = detail::data_of(distances);
  {
    double* out = stability;
    const double* in = dist;
    _calc_stability_matrix<RawOut, RawIn>(out, in, n_points, n_clusters, beta);
  }

  const double own_mean =
      own_cluster_mean(stability, labels, n_points, n_clusters);
  if (cluster_stability != nullptr)
    per_cluster_means(cluster_stability, stability, labels, n_points,
                      n_clusters);

  const std::vector<std::uint64_t> seeds =
      draw_baseline_seeds(seed, n_baselines);
  std::vector<double> baseline(total, 0.0);
  ShuffleScratch scratch;
  for (std::uint64_t b = 0; b < n_baselines; ++b) {
    shuffle_distances(shuffled.data(), dist, n_points, n_clusters, permute,
                      by_column, seeds[b], scratch);
    _calc_stability_matrix<Growable, Growable>(baseline, shuffled, n_points,
                                               n_clusters, beta);
    scores[b] = own_mean - log_score(baseline, n_points, n_clusters);
  }
}

template void calculateScores<RawIn>(double*, double*, double*, const RawIn&,
                                     const std::int32_t*, std::uint64_t,
                                     std::uint64_t, std::uint64_t,
                                     std::uint64_t, double, bool, bool);

}  // namespace perturbix
