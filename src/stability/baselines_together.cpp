#include "stability/baselines_together.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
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


// The baselines of permute_by_column as one stream of work over the
// workers, with no wait between one baseline and the next: the columns of
// baseline b are shuffled into copy b % 2 once the kernel of baseline
// b - 2 has read it, and the kernel's blocks of rows of baseline b run once
// all its columns stand and the maxima of baseline b - 2 are summed (the
// worker that ends a baseline's last block sums them, in row order from
// 0.0, on its thread alone). A shuffle's exchanges wait on memory, so at
// most `shuffle_slots` run at once while blocks of the kernel are there to
// take (more of them side by side push each other's columns out of the
// last-level cache, and each then goes slower); a worker that finds no
// block ready takes any shuffle that is. Every task writes its own part of
// the copies and the maxima, and the order in which they run changes no
// bit. shuffle(b, j), block(b, t, worker), mean(b).
template <typename Shuffle, typename Block, typename Mean>
RunStatus pipelined_baselines(tasks::Stop& stop, unsigned workers,
                              std::uint64_t n_baselines,
                              std::uint64_t n_columns, std::uint64_t n_blocks,
                              unsigned shuffle_slots, Shuffle&& shuffle,
                              Block&& block, Mean&& mean) {
  using Count = std::atomic<std::uint64_t>;
  constexpr auto relaxed = std::memory_order_relaxed;
  constexpr auto acquire = std::memory_order_acquire;
  constexpr auto release = std::memory_order_release;
  // Per baseline: its columns shuffled, its blocks done, its mean summed.
  std::vector<Count> shuffled(n_baselines), done(n_baselines),
      summed(n_baselines);
  for (std::uint64_t b = 0; b < n_baselines; ++b) {
    shuffled[b].store(0, relaxed);
    done[b].store(0, relaxed);
    summed[b].store(0, relaxed);
  }
  // The next shuffle (b * n_columns + j) and block (b * n_blocks + t) to
  // hand out, the shuffles running, the baselines whose means are summed.
  Count next_shuffle{0}, next_block{0}, means{0};
  std::atomic<unsigned> shuffling{0};
  const auto shuffle_ready = [&](std::uint64_t b) {
    return b < 2 || done[b - 2].load(acquire) == n_blocks;
  };
  const auto block_ready = [&](std::uint64_t b) {
    return shuffled[b].load(acquire) == n_columns &&
           (b < 2 || summed[b - 2].load(acquire) != 0);
  };
  // Takes the next task of `next` (`per` to a baseline) when its baseline
  // is ready.
  const auto take = [&](Count& next, std::uint64_t per, auto&& ready,
                        std::uint64_t* task) {
    std::uint64_t g = next.load(relaxed);
    for (;;) {
      const std::uint64_t b = g / per;
      if (b >= n_baselines || !ready(b)) return false;
      if (next.compare_exchange_weak(g, g + 1, relaxed)) {
        *task = g;
        return true;
      }
    }
  };
  const auto run_shuffle = [&](std::uint64_t g) {
    const std::uint64_t b = g / n_columns;
    shuffle(b, g % n_columns);
    shuffled[b].fetch_add(1, release);
  };
  const auto run_block = [&](std::uint64_t g, unsigned worker) {
    const std::uint64_t b = g / n_blocks;
    block(b, g % n_blocks, worker);
    if (done[b].fetch_add(1, std::memory_order_acq_rel) + 1 == n_blocks) {
      mean(b);
      summed[b].store(1, release);
      means.fetch_add(1, release);
    }
  };
  // One task per worker, each taking work until every mean is summed.
  return tasks::run_tasks(
      stop, workers, workers,
      [&](std::uint64_t, unsigned worker, tasks::Stop& s) {
        std::uint64_t g = 0;
        while (!s.requested(worker)) {
          const bool slot = shuffling.fetch_add(1, relaxed) < shuffle_slots;
          if (slot && take(next_shuffle, n_columns, shuffle_ready, &g)) {
            run_shuffle(g);
            shuffling.fetch_sub(1, relaxed);
            continue;
          }
          shuffling.fetch_sub(1, relaxed);
          if (take(next_block, n_blocks, block_ready, &g)) {
            run_block(g, worker);
            continue;
          }
          if (take(next_shuffle, n_columns, shuffle_ready, &g)) {
            shuffling.fetch_add(1, relaxed);
            run_shuffle(g);
            shuffling.fetch_sub(1, relaxed);
            continue;
          }
          if (means.load(acquire) == n_baselines) return;
          // What is left waits on tasks running on other workers.
          std::this_thread::yield();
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
  // waiting for it. Not zeroed: every entry is written by its block before
  // it is summed, and the arrays' pages are first touched by the blocks on
  // every worker (zeroing 16 MB at n = 10^6 took 5 ms on this thread alone
  // before any worker started).
  const std::unique_ptr<double[]> maxima_of[2] = {
      std::unique_ptr<double[]>(new double[n]),
      std::unique_ptr<double[]>(new double[n])};
  const auto mean_of = [&](std::uint64_t b) {
    const double* maxima = maxima_of[b % 2].get();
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
    double* maxima = maxima_of[b % 2].get();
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
  // Without the memory for it, the baselines run one after another in
  // `values` alone, with the same bits.
  PageBuffer second;
  double* second_copy = nullptr;
  if (layout == Layout::columns && pipelines_baselines(scheme, n_baselines)) {
    try {
      second_copy = second.hold(n * k);
    } catch (const std::bad_alloc&) {
      second_copy = nullptr;
    }
  }
  if (second_copy != nullptr) {
    double* copies[2] = {values, second_copy};
    // Two of eight workers shuffle at a time: their columns (16 MB at
    // n = 10^6) stay in the last-level cache beside the kernel's reads.
    const unsigned slots = std::max(1u, kernel_workers / 4);
    return pipelined_baselines(
        stop, kernel_workers, n_baselines, k, blocks, slots,
        [&](std::uint64_t b, std::uint64_t j) {
          shuffle_column(copies[b % 2], b, j);
        },
        [&](std::uint64_t b, std::uint64_t t, unsigned worker) {
          kernel_task(copies[b % 2], b, 0, t, worker);
        },
        mean_of);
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
