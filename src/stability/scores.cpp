// Scoring a clustering: its own-cluster mean stability against the most-stable
// mean of shuffled copies of its distances, one copy per baseline.
//
// One body serves every caller (score_baselines below): the plain routine
// runs it on the calling thread, the routines of perturbix::run on their
// options' threads. The baselines run whole, one per thread (with that
// thread's scratch, the hook polled between blocks of a baseline), or, for
// a large call under a permutation scheme, one at a time over every thread
// (baselines_together.h); then the kernel of the distances over blocks of
// rows, and each baseline's score from the real own-cluster mean. A
// baseline's seed is drawn up front from the call's seed, so no baseline
// depends on which thread runs it.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "simd/row_max.h"
#include "stability/baselines_together.h"
#include "stability/kernel_blocks.h"
#include "stability/score_parts.h"
#include "stability/scoring.h"
#include "stability/stability.h"
#include "stability/storage.h"
#include "tasks/run_tasks.h"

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
  return detail::own_cluster_mean(
      ConstMatrixView(stability, n_points, n_clusters, Layout::rows), labels);
}

namespace detail {

double own_cluster_mean(ConstMatrixView stability,
                        const std::int32_t* labels) {
  const std::uint64_t n = stability.n_points;
  const std::uint64_t point_step = stability.point_step();
  const std::uint64_t cluster_step = stability.cluster_step();
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i)
    sum += stability.data[i * point_step +
                          static_cast<std::uint64_t>(labels[i]) * cluster_step];
  return sum / static_cast<double>(n);
}

void per_cluster_sums(double* sums, ConstMatrixView stability,
                      const std::int32_t* labels, std::uint64_t j_first,
                      std::uint64_t j_end, std::uint64_t* counts) {
  const std::uint64_t n = stability.n_points, k = stability.n_clusters;
  const std::uint64_t point_step = stability.point_step();
  const std::uint64_t cluster_step = stability.cluster_step();
  for (std::uint64_t e = 0; e < (j_end - j_first) * k; ++e) sums[e] = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    if (counts != nullptr) ++counts[c];
    const double* s = stability.data + i * point_step;
    for (std::uint64_t j = j_first; j < j_end; ++j)
      sums[(j - j_first) * k + c] += s[j * cluster_step];
  }
}

void means_from_sums(MatrixView cluster_stability, const double* sums,
                     const std::uint64_t* counts) {
  const std::uint64_t k = cluster_stability.n_clusters;
  for (std::uint64_t c = 0; c < k; ++c) {
    const double d = static_cast<double>(counts[c]) + 1e-32;
    for (std::uint64_t j = 0; j < k; ++j)
      cluster_stability.at(c, j) = sums[j * k + c] / d;
  }
}

void per_cluster_means(MatrixView cluster_stability, ConstMatrixView stability,
                       const std::int32_t* labels) {
  const std::uint64_t k = stability.n_clusters;
  std::vector<double> sums(k * k);
  std::vector<std::uint64_t> counts(k, 0);
  per_cluster_sums(sums.data(), stability, labels, 0, k, counts.data());
  means_from_sums(cluster_stability, sums.data(), counts.data());
}

}  // namespace detail

using detail::per_cluster_means;

namespace {

// Rows per block of a baseline: about 32 KB of distances.
constexpr std::uint64_t kBlockEntries = 4096;

}  // namespace

bool baseline_max_mean(double* mean, ConstMatrixView distances,
                       std::uint64_t baseline_seed, double beta,
                       ShuffleScheme scheme, BaselineScratch& scratch,
                       bool (*stop)(void*), void* context) {
  const std::uint64_t n_points = distances.n_points;
  const std::uint64_t k = distances.n_clusters;
  std::uint64_t block = k == 0 || k >= kBlockEntries ? 1 : kBlockEntries / k;
  if (block > n_points) block = n_points;
  scratch.copy.resize(block * k);
  scratch.stability.resize(block * k);
  BaselineCopy copy(distances, scheme, baseline_seed, scratch.shuffle);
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

namespace {

// The baselines' work, in nanoseconds of one thread, for paid_threads: each
// is a shuffle and a kernel call, at the work model's nanoseconds per value
// on one thread (the rate bench_thread_sizes checks). The kernel of the
// real distances pays for its own.
double baselines_work(std::uint64_t n, std::uint64_t k,
                      std::uint64_t n_baselines) {
  return 10.0 * static_cast<double>(n_baselines) *
         static_cast<double>(n * k);
}

// Each baseline whole on one thread, with that thread's scratch. `spare`
// (n*K doubles whose contents are not kept) holds what the call's one n*K
// array is for: the resampling schemes' row-ordered source of a matrix
// stored by columns; with a buffer of the call's own, permute_by_column's
// column-ordered source of a matrix stored by rows; without one, the first
// thread's shuffled copy under the permutation schemes.
RunStatus each_baseline_whole(double* means, ConstMatrixView distances,
                              const ScoreRun& how,
                              const std::vector<std::uint64_t>& seeds,
                              double beta, ShuffleScheme scheme,
                              double* spare, const RunOptions& options) {
  const std::uint64_t n_baselines = seeds.size();
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const bool permute = permutes(scheme);
  const bool lend_source =
      how.own_buffer || (distances.layout == Layout::columns && !permute);
  const ResampleSource source(distances, scheme, n_baselines,
                              lend_source ? spare : nullptr);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, n_baselines);
  std::vector<BaselineScratch> scratch(workers);
  if (permute && !how.own_buffer) {
    scratch[0].shuffle.lent = spare;
    scratch[0].shuffle.lent_count = n * k;
  }
  // Asked between blocks of rows, so that an interrupt stops a long
  // baseline part way; one worker without a hook asks nothing.
  const bool ask = workers > 1 || options.interrupted != nullptr;
  return tasks::run_tasks(
      stop, workers, n_baselines,
      [&](std::uint64_t b, unsigned worker, tasks::Stop& s) {
        tasks::WorkerStop check{&s, worker};
        baseline_max_mean(&means[b], source.matrix(), seeds[b], beta,
                          scheme, scratch[worker],
                          ask ? &tasks::WorkerStop::requested : nullptr,
                          ask ? &check : nullptr);
      });
}

// The work of the cluster means, in nanoseconds of one thread, for
// paid_threads: about 3 ns per stability on one thread (bench_threads'
// large score spends it after the real kernel).
double cluster_means_work(std::uint64_t n, std::uint64_t k) {
  return 3.0 * static_cast<double>(n) * static_cast<double>(k);
}

// The own-cluster mean and, with `cluster_stability`, the K*K per-cluster
// means in the stabilities' layout. On one thread, or where their work
// pays for no more, the one-thread routines above. Else over the threads:
// entry (c, j) sums column j over the points labelled c, so each of the K
// columns is a task summing its K entries (the first also counts the
// points of each cluster); beside them (alone without the K*K means),
// blocks of rows gather each point's stability in its own cluster into an
// array of n (that gather reads a line of every column for nearly every
// point, the whole matrix, and costs more than the sum), which the calling
// thread then sums in point order from 0.0. Each sum makes the additions
// of the one-thread routines in their order, and the divisions are theirs:
// the same bits. At n = 10^6, K = 8 they took 22 ms on one thread after a
// kernel of 8 ms on eight.
RunStatus cluster_means(double* own_mean, double* cluster_stability,
                        ConstMatrixView stabilities,
                        const std::int32_t* labels,
                        const RunOptions& requested) {
  const std::uint64_t n = stabilities.n_points, k = stabilities.n_clusters;
  const RunOptions options =
      tasks::paid_threads(requested, cluster_means_work(n, k));
  // Not zeroed: each entry is written by its block, and a fresh array's
  // pages are then first touched on the workers, not all on this thread.
  // Without the memory for it, the one-thread routines, with the same bits.
  std::unique_ptr<double[]> own;
  if (options.threads > 1 && k > 0)
    own.reset(new (std::nothrow) double[n]);
  if (own == nullptr) {
    *own_mean = detail::own_cluster_mean(stabilities, labels);
    if (cluster_stability != nullptr)
      detail::per_cluster_means(
          MatrixView{cluster_stability, k, k, stabilities.layout},
          stabilities, labels);
    return RunStatus::completed;
  }
  const std::uint64_t point_step = stabilities.point_step();
  const std::uint64_t cluster_step = stabilities.cluster_step();
  const auto label = [labels](std::uint64_t i) {
    return static_cast<std::uint64_t>(labels[i]);
  };
  // Column j's sums at j*K + c, each written once its task is done (a
  // task sums into its own K doubles: tasks side by side would share
  // cache lines on every point).
  const std::uint64_t columns = cluster_stability != nullptr ? k : 0;
  std::vector<double> sums(columns * k);
  std::vector<std::uint64_t> counts(k, 0);
  const std::uint64_t step = detail::kernel_block_rows(k);
  const std::uint64_t blocks = tasks::block_count(n, step);
  tasks::Stop stop(options);
  const RunStatus status = tasks::run_tasks(
      stop, tasks::worker_count(options, columns + blocks), columns + blocks,
      [&](std::uint64_t task, unsigned, tasks::Stop&) {
        if (task >= columns) {
          const std::uint64_t first = (task - columns) * step;
          const std::uint64_t end = std::min(first + step, n);
          for (std::uint64_t i = first; i < end; ++i)
            own[i] =
                stabilities.data[i * point_step + label(i) * cluster_step];
          return;
        }
        std::vector<double> sum(k);
        detail::per_cluster_sums(sum.data(), stabilities, labels, task,
                                 task + 1, task == 0 ? counts.data() : nullptr);
        std::copy(sum.begin(), sum.end(), sums.begin() + task * k);
      });
  if (status == RunStatus::interrupted) return status;
  double total = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) total += own[i];
  *own_mean = total / static_cast<double>(n);
  if (cluster_stability == nullptr) return RunStatus::completed;
  detail::means_from_sums(
      MatrixView{cluster_stability, k, k, stabilities.layout}, sums.data(),
      counts.data());
  return RunStatus::completed;
}

}  // namespace

RunStatus score_baselines(double* scores, double* cluster_stability,
                          MatrixView stability, ConstMatrixView distances,
                          const std::int32_t* labels, std::uint64_t seed,
                          std::uint64_t first_baseline,
                          std::uint64_t n_baselines, double beta,
                          ShuffleScheme scheme, const ScoreRun& how) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const std::uint64_t total = n * k;
  // The baselines' threads, paid for by their work.
  const RunOptions options =
      tasks::paid_threads(how.options, baselines_work(n, k, n_baselines));
  std::vector<double> own_buffer;
  if (stability.data == nullptr) {
    own_buffer.resize(total);
    stability.data = own_buffer.data();
  }

  // The baselines run first, while the stability matrix is not yet
  // written, and make their n*K array in it: without a buffer of the
  // call's own, one thread holds no n*K array besides the caller's, and a
  // large call under a permutation scheme on several threads none at all
  // (one baseline at a time over every thread). Each baseline keeps the
  // mean of its points' largest stabilities; its score, the real
  // own-cluster mean minus that mean, follows the real stabilities.
  std::vector<double> means(n_baselines);
  if (n_baselines > 0) {
    const std::vector<std::uint64_t> seeds =
        draw_baseline_seeds(seed, first_baseline, n_baselines);
    const RunStatus status =
        detail::baselines_together(n, k, scheme, options)
            ? detail::together_baseline_means(
                  means.data(), distances, scheme, seeds.data(), n_baselines,
                  beta, stability.data, options)
            : each_baseline_whole(means.data(), distances, how, seeds, beta,
                                  scheme, stability.data, options);
    if (status == RunStatus::interrupted) return status;
  }

  const RunStatus kernel =
      detail::kernel_matrix(stability, distances, beta, how.options);
  if (kernel == RunStatus::interrupted) return kernel;
  // The cluster means in the layout of the stabilities: R's for the
  // column routines, whose callers take both as they come.
  const ConstMatrixView stabilities = stability;
  double own_mean = 0.0;
  const RunStatus summed = cluster_means(&own_mean, cluster_stability,
                                         stabilities, labels, how.options);
  if (summed == RunStatus::interrupted) return summed;
  for (std::uint64_t b = 0; b < n_baselines; ++b)
    scores[b] = own_mean - means[b];
  return RunStatus::completed;
}

ScorePlan plan_score(std::uint64_t n_points, std::uint64_t n_clusters,
                     std::uint64_t n_baselines, ShuffleScheme scheme,
                     const RunOptions& options) {
  const bool permute = permutes(scheme);
  const double n = static_cast<double>(n_points);
  const double k = static_cast<double>(n_clusters);
  const double b = static_cast<double>(n_baselines);
  // The threads score_baselines pays for decide whether the baselines run
  // together; the copies are counted on the threads asked for, a bound.
  const RunOptions paid = tasks::paid_threads(
      options, baselines_work(n_points, n_clusters, n_baselines));
  ScorePlan plan;
  plan.baselines_together =
      detail::baselines_together(n_points, n_clusters, scheme, paid);
  const std::uint64_t threads = options.threads == 0 ? 1 : options.threads;
  const std::uint64_t whole = threads < n_baselines ? threads : n_baselines;
  plan.extra_matrices =
      permute && !plan.baselines_together && whole > 1 ? whole - 1 : 0;
  // Together, permute_by_column shuffles the next baseline's columns into
  // a copy of its own while this one's kernel runs (on a matrix stored by
  // columns; stored by rows it holds none, which the bound covers).
  if (plan.baselines_together &&
      detail::pipelines_baselines(scheme, n_baselines))
    plan.extra_matrices = 1;
  plan.peak_bytes =
      8 * (3 * b + k * k + n * k + static_cast<double>(plan.extra_matrices) *
                                       (n * k));
  return plan;
}

namespace {

// The routines of perturbix::run: the caller's options, the call's n*K
// array the caller's `stability`.
ScoreRun on_threads(const RunOptions& options) {
  return ScoreRun{options, false};
}

}  // namespace

template <typename Handle>
void calculateScores(double* scores, double* cluster_stability,
                     double* stability, const Handle& distances,
                     const std::int32_t* labels, std::uint64_t n_points,
                     std::uint64_t n_clusters, std::uint64_t seed,
                     std::uint64_t n_baselines, double beta, bool permute,
                     bool by_column) {
  score_baselines(scores, cluster_stability,
                  MatrixView(stability, n_points, n_clusters, Layout::rows),
                  ConstMatrixView(detail::data_of(distances), n_points,
                                  n_clusters, Layout::rows),
                  labels, seed, 0, n_baselines, beta,
                  shuffle_scheme(permute, by_column),
                  ScoreRun{RunOptions{}, true});
}

template void calculateScores<RawIn>(double*, double*, double*, const RawIn&,
                                     const std::int32_t*, std::uint64_t,
                                     std::uint64_t, std::uint64_t,
                                     std::uint64_t, double, bool, bool);

namespace run {

// The whole score is the range of its baselines from the first.
RunStatus calculateScores(double* scores, double* cluster_stability,
                          double* stability, const double* distances,
                          const std::int32_t* labels, std::uint64_t n_points,
                          std::uint64_t n_clusters, std::uint64_t seed,
                          std::uint64_t n_baselines, double beta, bool permute,
                          bool by_column, const RunOptions& options) {
  return calculateScores_range(scores, cluster_stability, stability,
                               distances, labels, n_points, n_clusters, seed,
                               0, n_baselines, beta, permute, by_column,
                               options);
}

RunStatus calculateScores_columns(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t n_baselines, double beta, bool permute, bool by_column,
    const RunOptions& options) {
  return calculateScores_columns_range(
      scores, cluster_stability, stability, distances, labels, n_points,
      n_clusters, seed, 0, n_baselines, beta, permute, by_column, options);
}

namespace {

// A range of a score's baselines with both matrices in one layout: the
// row routines' and the column routines' one body.
RunStatus range_in(Layout layout, double* scores, double* cluster_stability,
                   double* stability, const double* distances,
                   const std::int32_t* labels, std::uint64_t n_points,
                   std::uint64_t n_clusters, std::uint64_t seed,
                   std::uint64_t first_baseline, std::uint64_t n_baselines,
                   double beta, bool permute, bool by_column,
                   const RunOptions& options) {
  return score_baselines(
      scores, cluster_stability,
      MatrixView(stability, n_points, n_clusters, layout),
      ConstMatrixView(distances, n_points, n_clusters, layout), labels, seed,
      first_baseline, n_baselines, beta, shuffle_scheme(permute, by_column),
      on_threads(options));
}

}  // namespace

RunStatus calculateScores_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options) {
  return range_in(Layout::rows, scores, cluster_stability, stability,
                  distances, labels, n_points, n_clusters, seed,
                  first_baseline, n_baselines, beta, permute, by_column,
                  options);
}

RunStatus calculateScores_columns_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options) {
  return range_in(Layout::columns, scores, cluster_stability, stability,
                  distances, labels, n_points, n_clusters, seed,
                  first_baseline, n_baselines, beta, permute, by_column,
                  options);
}

}  // namespace run
}  // namespace perturbix
