// Scoring on several threads: the baselines, each whole on one thread
// (baseline_max_mean, with that thread's scratch, the hook polled between
// blocks of a baseline), or for a large call under a permutation scheme
// one at a time over every thread (baselines_together.h); then the kernel of the
// distances over blocks of rows, and each baseline's score from the real
// own-cluster mean.
// A baseline's seed is drawn up front from the call's seed, as the plain
// routine draws it, so no baseline depends on which thread runs it.
#include <algorithm>
#include <vector>

#include "parallel/baselines_together.h"
#include "parallel/kernel_rows.h"
#include "parallel/run_tasks.h"
#include "stability/score_parts.h"
#include "stability/scoring.h"
#include "stability/stability.h"

namespace perturbix {
namespace {

// A worker's view of the call's Stop, as baseline_score asks it.
struct WorkerStop {
  parallel::Stop* stop;
  unsigned worker;
  static bool requested(void* self) {
    WorkerStop* w = static_cast<WorkerStop*>(self);
    return w->stop->requested(w->worker);
  }
};

// Each baseline whole on one thread, with that thread's scratch; the first
// thread's n*K buffer (the permutation schemes' shuffled copy) or the
// resampling schemes' row-ordered source (distances stored by columns) is
// made in `spare`, n*K doubles whose contents are not kept.
RunStatus each_baseline_whole(double* means, const double* distances,
                              bool by_columns, std::uint64_t n,
                              std::uint64_t k,
                              const std::vector<std::uint64_t>& seeds,
                              double beta, bool permute, bool by_column,
                              double* spare, const RunOptions& options) {
  const std::uint64_t n_baselines = seeds.size();
  const bool lend_source = by_columns && !permute;
  const ResampleSource source(distances, n, k, permute, by_column,
                              n_baselines, by_columns,
                              lend_source ? spare : nullptr);
  parallel::Stop stop(options);
  const unsigned workers = parallel::worker_count(options, n_baselines);
  std::vector<BaselineScratch> scratch(workers);
  if (permute) {
    scratch[0].shuffle.lent = spare;
    scratch[0].shuffle.lent_count = n * k;
  }
  return parallel::run_tasks(
      stop, workers, n_baselines,
      [&](std::uint64_t b, unsigned worker, parallel::Stop& s) {
        // Asked between blocks of rows, so that an interrupt stops a long
        // baseline part way.
        WorkerStop check{&s, worker};
        baseline_max_mean(&means[b], source.data(), n, k, seeds[b], beta,
                          permute, by_column, scratch[worker],
                          &WorkerStop::requested, &check,
                          source.by_columns());
      });
}

// `by_columns`: the stability matrix and the distances are both stored
// column after column (R's layout); otherwise both row after row.
// Baselines first_baseline onwards of the call's stream: each baseline's
// seed is the same draw whatever range it is computed in.
RunStatus score(double* scores, double* cluster_stability, double* stability,
                bool by_columns, const double* distances,
                const std::int32_t* labels, std::uint64_t n_points,
                std::uint64_t n_clusters, std::uint64_t seed,
                std::uint64_t first_baseline, std::uint64_t n_baselines,
                double beta, bool permute, bool by_column,
                const RunOptions& requested) {
  const std::uint64_t n = n_points, k = n_clusters;
  const std::uint64_t total = n * k;
  // The baselines' threads, paid for by their work: each is a shuffle and
  // a kernel call, about 10 ns per value on one thread (bench_thread_sizes).
  // The kernel of the real distances pays for its own.
  const RunOptions options = parallel::paid_threads(
      requested, 10.0 * static_cast<double>(n_baselines) *
                     static_cast<double>(total));
  std::vector<double> own_buffer;
  if (stability == nullptr) {
    own_buffer.resize(total);
    stability = own_buffer.data();
  }

  // The baselines run first, while the stability matrix is not yet
  // written, and make their n*K buffer in it: one thread holds no n*K
  // array besides the caller's, and a large call under a permutation
  // scheme on several threads none at all (one baseline at a time over
  // every thread). Each baseline keeps the mean of its points' largest
  // stabilities; its score, the real own-cluster mean minus that mean,
  // follows the real stabilities.
  std::vector<double> means(n_baselines);
  if (n_baselines > 0) {
    const std::vector<std::uint64_t> seeds =
        draw_baseline_seeds(seed, first_baseline, n_baselines);
    const RunStatus status =
        parallel::baselines_together(n, k, permute, options)
            ? parallel::together_baseline_means(
                  means.data(), distances, by_columns, n, k, by_column,
                  seeds.data(), n_baselines, beta, stability, options)
            : each_baseline_whole(means.data(), distances, by_columns, n, k,
                                  seeds, beta, permute, by_column, stability,
                                  options);
    if (status == RunStatus::interrupted) return status;
  }

  double own_mean = 0.0;
  if (by_columns) {
    if (parallel::kernel_to_columns(stability, distances, true, n, k, beta,
                                    requested) ==
        RunStatus::interrupted)
      return RunStatus::interrupted;
    own_mean = detail::own_cluster_mean(stability, labels, n, detail::by_columns(n));
    if (cluster_stability != nullptr)
      detail::per_cluster_means(cluster_stability, stability, labels, n, k,
                                detail::by_columns(n));
  } else {
    if (run::stability_matrix(stability, distances, n, k, beta, requested) ==
        RunStatus::interrupted)
      return RunStatus::interrupted;
    own_mean = detail::own_cluster_mean(stability, labels, n, detail::by_rows(k));
    if (cluster_stability != nullptr)
      detail::per_cluster_means(cluster_stability, stability, labels, n, k,
                                detail::by_rows(k));
  }
  for (std::uint64_t b = 0; b < n_baselines; ++b)
    scores[b] = own_mean - means[b];
  return RunStatus::completed;
}

}  // namespace

namespace run {

RunStatus calculateScores(double* scores, double* cluster_stability,
                          double* stability, const double* distances,
                          const std::int32_t* labels, std::uint64_t n_points,
                          std::uint64_t n_clusters, std::uint64_t seed,
                          std::uint64_t n_baselines, double beta, bool permute,
                          bool by_column, const RunOptions& options) {
  return score(scores, cluster_stability, stability, false, distances, labels,
               n_points, n_clusters, seed, 0, n_baselines, beta, permute,
               by_column, options);
}

RunStatus calculateScores_columns(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t n_baselines, double beta, bool permute, bool by_column,
    const RunOptions& options) {
  return score(scores, cluster_stability, stability, true, distances, labels,
               n_points, n_clusters, seed, 0, n_baselines, beta, permute,
               by_column, options);
}

RunStatus calculateScores_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options) {
  return score(scores, cluster_stability, stability, false, distances, labels,
               n_points, n_clusters, seed, first_baseline, n_baselines, beta,
               permute, by_column, options);
}

RunStatus calculateScores_columns_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options) {
  return score(scores, cluster_stability, stability, true, distances, labels,
               n_points, n_clusters, seed, first_baseline, n_baselines, beta,
               permute, by_column, options);
}

}  // namespace run
}  // namespace perturbix
