// Scoring on several threads: the kernel of the distances over blocks of
// rows, then the baselines, each whole on one thread with its own buffers
// (the shuffled copy, n*K, and one block of stabilities).
// A baseline's seed is drawn up front from the call's seed, as the plain
// routine draws it, so no baseline depends on which thread runs it.
#include <algorithm>
#include <vector>

#include "parallel/kernel_rows.h"
#include "parallel/run_tasks.h"
#include "stability/row_max.h"
#include "stability/score_parts.h"
#include "stability/stability.h"

namespace perturbix {
namespace {

// What one thread needs for a baseline, made on its first baseline: the
// shuffled copy, and one block of the baseline's stabilities (only each
// row's largest value is kept).
struct BaselineBuffers {
  std::vector<double> shuffled;
  std::vector<double> block;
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
        const std::uint64_t step = parallel::kernel_block_rows(k);
        if (own.shuffled.size() != total) {
          own.shuffled.resize(total);
          own.block.resize(std::min(step, n) * k);
        }
        shuffle_distances(own.shuffled.data(), distances, n, k, permute,
                          by_column, seeds[b], own.scratch);
        // log_score of the baseline, block by block: the row maxima summed
        // in row order from 0.0, divided by n.
        double sum = 0.0;
        for (std::uint64_t r = 0; r < n; r += step) {
          if (s.requested(worker)) return;
          const std::uint64_t m = std::min(step, n - r);
          RawOut out = own.block.data();
          RawIn in = own.shuffled.data() + r * k;
          _calc_stability_matrix<RawOut, RawIn>(out, in, m, k, beta);
          for (std::uint64_t i = 0; i < m; ++i)
            sum += detail::row_max(own.block.data() + i * k, k);
        }
        scores[b] = own_mean - sum / static_cast<double>(n);
      });
}

}  // namespace run
}  // namespace perturbix
