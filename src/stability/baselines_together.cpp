#include "stability/baselines_together.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "stability/kernel_blocks.h"
#include "tasks/run_tasks.h"
#include "stability/random_stream.h"
#include "memory/page_buffer.h"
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


// One step of the pipeline under permute_by_column: the kernel's blocks of
// one baseline and the column shuffles of the next, shared out over the
// workers as they come free. The shuffles' exchanges wait on memory, so at
// most `shuffle_slots` of them run at once (more of them side by side push
// each other's columns out of the last-level cache, and each then goes
// slower than all of them one after another); the other workers take
// blocks of the kernel, and once those are all taken, any shuffles left.
// Every task writes its own part of the outputs, so the order in which
// they run changes no bit.
template <typename Shuffle, typename Block>
RunStatus overlapped_step(tasks::Stop& stop, unsigned workers,
                          std::uint64_t n_shuffles, unsigned shuffle_slots,
                          std::uint64_t n_blocks, Shuffle&& shuffle,
                          Block&& block) {
  std::atomic<std::uint64_t> next_shuffle{0}, next_block{0};
  std::atomic<unsigned> shuffling{0};
  const auto shuffle_next = [&](unsigned worker) {
    const std::uint64_t j =
        next_shuffle.fetch_add(1, std::memory_order_relaxed);
    if (j >= n_shuffles) return false;
    shuffle(j, worker);
    return true;
  };
  // One task per worker, each taking work from the two queues until both
  // are empty.
  return tasks::run_tasks(
      stop, workers, workers,
      [&](std::uint64_t, unsigned worker, tasks::Stop& s) {
        while (!s.requested(worker)) {
          unsigned running = shuffling.load(std::memory_order_relaxed);
          if (running < shuffle_slots &&
              next_shuffle.load(std::memory_order_relaxed) < n_shuffles &&
              shuffling.compare_exchange_weak(running, running + 1,
                                              std::memory_order_relaxed)) {
            shuffle_next(worker);
            shuffling.fetch_sub(1, std::memory_order_relaxed);
            continue;
          }
          const std::uint64_t t =
              next_block.fetch_add(1, std::memory_order_relaxed);
          if (t < n_blocks) {
            block(t, worker);
            continue;
          }
          if (!shuffle_next(worker)) return;
        }
      });
}

}  // namespace

bool baselines_together(std::uint64_t n_points, std::uint64_t n_clusters,
                        ShuffleScheme scheme, const RunOptions& options) {
  const bool permute = permutes(scheme);
  return permute && options.threads > 1 && n_clusters >= 2 &&
         n_points >= 2 && n_points * n_clusters >= kTogetherEntries;
}

bool pipelines_baselines(ShuffleScheme scheme, std::uint64_t n_baselines) {
  return scheme == permute_by_column && n_baselines >= 2;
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
  const unsigned kernel_workers = tasks::worker_count(options, blocks + 1);
  std::vector<std::vector<double>> scratch(kernel_workers);
  for (std::vector<double>& rows : scratch) rows.resize(2 * piece * k);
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
  // Column j of baseline b's copy, from the caller's columns or shuffled in
  // place where the columns already stand in `copy`.
  const auto shuffle_column = [&](double* copy, std::uint64_t b,
                                  std::uint64_t j) {
    double* column = copy + j * n;
    RandomStream stream(seeds[b]);
    stream.discard(j * draws_per_column);
    if (layout == Layout::columns) {  // copied as it is shuffled
      shuffle_copy(column, distances.data + j * n, n, stream);
      return;
    }
    shuffle_indices(column, n, stream);
  };
  // Task `task` of baseline b's kernel on its copy: task 0 sums the
  // previous baseline's maxima when there is one (`summed`), the others
  // are blocks of rows.
  const auto kernel_task = [&](const double* copy, std::uint64_t b,
                               std::uint64_t summed, std::uint64_t task,
                               unsigned worker) {
    if (task < summed) {
      mean_of(b - 1);
      return;
    }
    std::vector<double>& maxima = maxima_of[b % 2];
    const std::uint64_t t = task - summed;
    const std::uint64_t task_first = t * step;
    const std::uint64_t task_end = std::min(task_first + step, n);
    double* in = scratch[worker].data();
    double* out = in + piece * k;
    for (std::uint64_t first = task_first; first < task_end; first += piece) {
      const std::uint64_t m = std::min(piece, task_end - first);
      if (by_column) transpose::columns_to_rows(in, copy, n, first, m, k);
      RawOut o = out;
      RawIn d = by_column ? in : copy + first * k;
      _calc_stability_matrix<RawOut, RawIn>(o, d, m, k, beta);
      for (std::uint64_t i = 0; i < m; ++i)
        maxima[first + i] = detail::row_max(out + i * k, k);
    }
  };

  // permute_by_column on the caller's columns, two baselines or more: the
  // copies of two baselines in turn, the second on a buffer of the call's
  // own (counted by plan_score), so that the next baseline's columns are
  // shuffled while this one's kernel runs.
  if (layout == Layout::columns && pipelines_baselines(scheme, n_baselines)) {
    PageBuffer second;
    double* copies[2] = {values, second.hold(n * k)};
    // Two of eight workers shuffle at a time: their columns (16 MB at
    // n = 10^6) stay in the last-level cache beside the kernel's reads.
    const unsigned slots = std::max(1u, kernel_workers / 4);
    RunStatus status = tasks::run_tasks(
        stop, column_workers, k,
        [&](std::uint64_t j, unsigned, tasks::Stop&) {
          shuffle_column(copies[0], 0, j);
        });
    if (status == RunStatus::interrupted) return status;
    for (std::uint64_t b = 0; b < n_baselines; ++b) {
      const double* copy = copies[b % 2];
      double* next = copies[(b + 1) % 2];
      const std::uint64_t summed = b > 0 ? 1 : 0;
      const std::uint64_t shuffles = b + 1 < n_baselines ? k : 0;
      status = overlapped_step(
          stop, kernel_workers, shuffles, slots, blocks + summed,
          [&](std::uint64_t j, unsigned) { shuffle_column(next, b + 1, j); },
          [&](std::uint64_t task, unsigned worker) {
            kernel_task(copy, b, summed, task, worker);
          });
      if (status == RunStatus::interrupted) return status;
    }
    mean_of(n_baselines - 1);
    return RunStatus::completed;
  }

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
            shuffle_column(values, b, j);
          });
    if (status == RunStatus::interrupted) return status;

    const std::uint64_t summed = b > 0 ? 1 : 0;
    status = tasks::run_tasks(
        stop, tasks::worker_count(options, blocks + summed), blocks + summed,
        [&](std::uint64_t task, unsigned worker, tasks::Stop&) {
          kernel_task(values, b, summed, task, worker);
        });
    if (status == RunStatus::interrupted) return status;
  }
  if (n_baselines > 0) mean_of(n_baselines - 1);
  return RunStatus::completed;
}

}  // namespace detail
}  // namespace perturbix
