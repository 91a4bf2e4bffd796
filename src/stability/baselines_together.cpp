#include "stability/baselines_together.h"

#include <algorithm>
#include <vector>

#include "stability/kernel_blocks.h"
#include "tasks/run_tasks.h"
#include "stability/random_stream.h"
#include "simd/row_max.h"
#include "simd/transpose.h"
#include "stability/shuffle.h"

namespace perturbix {
namespace detail {
namespace {

// A copy per thread starts to matter from 32 MB.
constexpr std::uint64_t kTogetherEntries = std::uint64_t{1} << 22;

// permute_all: the copy of the distances in row order (rewritten over
// blocks of rows on the workers when they are stored column after column),
// then its exchanges on one thread, which must make them in order, in runs
// between which the call can stop.
RunStatus whole_copy(double* values, ConstMatrixView distances,
                     std::uint64_t seed, tasks::Stop& stop, unsigned workers,
                     std::uint64_t step) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const RunStatus status = tasks::run_tasks(
      stop, workers, tasks::block_count(n, step),
      [&](std::uint64_t t, unsigned, tasks::Stop&) {
        const std::uint64_t first = t * step;
        const std::uint64_t end = std::min(first + step, n);
        if (distances.layout == Layout::rows) {
          std::copy(distances.data + first * k, distances.data + end * k,
                    values + first * k);
          return;
        }
        transpose::columns_to_rows(values + first * k, distances.data, n,
                                   first, end - first, k);
      });
  if (status == RunStatus::interrupted) return status;
  // In runs of exchanges, asking between them whether to stop.
  constexpr std::uint64_t kRun = std::uint64_t{1} << 20;
  const std::uint64_t total = n * k;
  RandomStream stream(seed);
  for (std::uint64_t t = 1; t < total; t += kRun) {
    if (stop.requested(0)) return RunStatus::interrupted;
    shuffle_range(values, t, std::min(t + kRun, total), stream);
  }
  return RunStatus::completed;
}

}  // namespace

bool baselines_together(std::uint64_t n_points, std::uint64_t n_clusters,
                        ShuffleScheme scheme, const RunOptions& options) {
  const bool permute = permutes(scheme);
  return permute && options.threads > 1 && n_clusters >= 2 &&
         n_points >= 2 && n_points * n_clusters >= kTogetherEntries;
}

RunStatus together_baseline_means(double* means, ConstMatrixView distances,
                                  ShuffleScheme scheme,
                                  const std::uint64_t* seeds,
                                  std::uint64_t n_baselines, double beta,
                                  double* values, const RunOptions& options) {
  const bool by_column = scheme == permute_by_column;
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const Layout layout = distances.layout;
  if (n == 0 || k == 0) {
    for (std::uint64_t b = 0; b < n_baselines; ++b)
      means[b] = 0.0 / static_cast<double>(n);
    return RunStatus::completed;
  }
  const std::uint64_t draws_per_column = n - 1;
  const std::uint64_t step = kernel_block_rows(k);
  const std::uint64_t blocks = tasks::block_count(n, step);
  const std::uint64_t piece = kernel_piece_rows(k);
  tasks::Stop stop(options);
  const unsigned column_workers = tasks::worker_count(options, k);
  const unsigned row_workers = tasks::worker_count(options, blocks);
  // A worker's rows; the kernel's runs have a task more than its blocks.
  std::vector<std::vector<double>> scratch(
      tasks::worker_count(options, blocks + 1));
  // The row maxima of two baselines: the one whose kernel runs, and the
  // one before, whose mean a worker sums meanwhile (in index order from
  // 0.0, on one thread, as a lone sum would) instead of every thread
  // waiting for it.
  std::vector<double> maxima_of[2] = {std::vector<double>(n),
                                      std::vector<double>(n)};
  const auto mean_of = [&](std::uint64_t b) {
    const std::vector<double>& maxima = maxima_of[b % 2];
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) sum += maxima[i];
    means[b] = sum / static_cast<double>(n);
  };

  for (std::uint64_t b = 0; b < n_baselines; ++b) {
    RunStatus status =
        by_column ? RunStatus::completed
                  : whole_copy(values, distances, seeds[b], stop, row_workers,
                               step);
    // A matrix stored row after row is first rewritten column after column
    // over blocks of rows on every thread: gathering each column with a
    // stride of K on its own thread reads the whole matrix once per column.
    if (by_column && layout == Layout::rows)
      status = tasks::run_tasks(
          stop, row_workers, blocks,
          [&](std::uint64_t t, unsigned, tasks::Stop&) {
            const std::uint64_t end = std::min(t * step + step, n);
            for (std::uint64_t first = t * step; first < end;
                 first += transpose::kBandRows) {
              const std::uint64_t m =
                  std::min(first + transpose::kBandRows, end) - first;
              transpose::rows_to_columns(values, distances.data + first * k,
                                         n, first, m, k);
            }
          });
    if (status == RunStatus::interrupted) return status;
    if (by_column)
      status = tasks::run_tasks(
        stop, column_workers, k,
        [&](std::uint64_t j, unsigned, tasks::Stop&) {
          double* column = values + j * n;
          RandomStream stream(seeds[b]);
          stream.discard(j * draws_per_column);
          if (layout == Layout::columns) {  // copied as it is shuffled
            shuffle_copy(column, distances.data + j * n, n, stream);
            return;
          }
          shuffle_indices(column, n, stream);
        });
    if (status == RunStatus::interrupted) return status;

    // Task 0 sums the previous baseline's maxima; it goes first, the
    // blocks of rows fill the other workers around it.
    const std::uint64_t summed = b > 0 ? 1 : 0;
    std::vector<double>& maxima = maxima_of[b % 2];
    status = tasks::run_tasks(
        stop, tasks::worker_count(options, blocks + summed), blocks + summed,
        [&](std::uint64_t task, unsigned worker, tasks::Stop&) {
          if (task < summed) {
            mean_of(b - 1);
            return;
          }
          const std::uint64_t t = task - summed;
          const std::uint64_t task_first = t * step;
          const std::uint64_t task_end = std::min(task_first + step, n);
          std::vector<double>& rows = scratch[worker];
          rows.resize(2 * piece * k);
          double* in = rows.data();
          double* out = rows.data() + piece * k;
          for (std::uint64_t first = task_first; first < task_end;
               first += piece) {
            const std::uint64_t m = std::min(piece, task_end - first);
            if (by_column)
              transpose::columns_to_rows(in, values, n, first, m, k);
            RawOut o = out;
            RawIn d = by_column ? in : values + first * k;
            _calc_stability_matrix<RawOut, RawIn>(o, d, m, k, beta);
            for (std::uint64_t i = 0; i < m; ++i)
              maxima[first + i] = detail::row_max(out + i * k, k);
          }
        });
    if (status == RunStatus::interrupted) return status;
  }
  if (n_baselines > 0) mean_of(n_baselines - 1);
  return RunStatus::completed;
}

}  // namespace detail
}  // namespace perturbix
