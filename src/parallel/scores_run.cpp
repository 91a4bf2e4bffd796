// Scoring on several threads: the kernel of the distances over blocks of
// rows, then the baselines, each whole on one thread with its own buffers.
// A baseline's seed is drawn up front from the call's seed, as the plain
// routine draws it, so no baseline depends on which thread runs it.
#include <algorithm>
#include <vector>

#include "parallel/kernel_rows.h"
#include "parallel/run_tasks.h"
#include "stability/score_parts.h"
#include "stability/stability.h"

namespace perturbix {
namespace {

// What one thread needs for a baseline, made on its first baseline.
struct BaselineBuffers {
  std::vector<double> shuffled;
  std::vector<double> baseline;
  ShuffleScratch scratch;
};

}  // namespace

namespace run {

RunStatus calculateScores(double* scores, double* cluster_stability,
                          double* stability, const double* distances,
                          const std::int32_t* labels, std::uint64_t n_points,
                          std::uint64_t n_clusters, std::uint64_t seed,
                          std::uint64_t n_baselines, double beta, bool permute,
                          bool by_column, const RunOptions& options) {
  const std::uint64_t n = n_points, k = n_clusters;
  const std::uint64_t total = n * k;
  std::vector<double> own_buffer;
  if (stability == nullptr) {
    own_buffer.resize(total);
    stability = own_buffer.data();
  }
  if (stability_matrix(stability, distances, n, k, beta, options) ==
      RunStatus::interrupted)
    return RunStatus::interrupted;

  const double own_mean = detail::own_cluster_mean(stability, labels, n, k);
  if (cluster_stability != nullptr)
    detail::per_cluster_means(cluster_stability, stability, labels, n, k);

  const std::vector<std::uint64_t> seeds = draw_baseline_seeds(seed, n_baselines);
  parallel::Stop stop(options);
  const unsigned workers = parallel::worker_count(options, n_baselines);
  std::vector<BaselineBuffers> buffers(workers);
  return parallel::run_tasks(
      stop, workers, n_baselines,
      [&](std::uint64_t b, unsigned worker, parallel::Stop& s) {
        BaselineBuffers& own = buffers[worker];
        if (own.shuffled.size() != total) {
          own.shuffled.resize(total);
          own.baseline.resize(total);
        }
        shuffle_distances(own.shuffled.data(), distances, n, k, permute,
                          by_column, seeds[b], own.scratch);
        if (!parallel::kernel_rows(own.baseline.data(), own.shuffled.data(), 0,
                                   n, k, beta, worker, s))
          return;
        scores[b] = own_mean - log_score(own.baseline, n, k);
      });
}

}  // namespace run
}  // namespace perturbix
