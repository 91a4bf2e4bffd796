// The kernel over blocks of rows on several threads.
#include <algorithm>
#include <vector>

#include "simd/transpose.h"
#include "stability/kernel_blocks.h"
#include "tasks/run_tasks.h"

namespace perturbix {
namespace detail {

bool kernel_rows(double* stability, const double* distances,
                 std::uint64_t first, std::uint64_t count,
                 std::uint64_t n_clusters, double beta, unsigned worker,
                 tasks::Stop& stop) {
  const std::uint64_t step = kernel_block_rows(n_clusters);
  const std::uint64_t end = first + count;
  for (std::uint64_t r = first; r < end; r += step) {
    if (stop.requested(worker)) return false;
    const std::uint64_t m = std::min(step, end - r);
    RawOut out = stability + r * n_clusters;
    RawIn in = distances + r * n_clusters;
    _calc_stability_matrix<RawOut, RawIn>(out, in, m, n_clusters, beta);
  }
  return true;
}

namespace {

// Whether any of the `count` values is NaN: one comparison each, no branch.
bool any_nan(const double* x, std::uint64_t count) {
  bool any = false;
  for (std::uint64_t i = 0; i < count; ++i) any |= x[i] != x[i];
  return any;
}

}  // namespace

RunStatus kernel_to_columns(double* stability, ConstMatrixView distances,
                            double beta, const RunOptions& requested,
                            NanSeen* seen) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const bool gather = distances.layout == Layout::columns;
  const RunOptions options =
      tasks::paid_threads(requested, kernel_work(n, k));
  if (seen != nullptr) *seen = NanSeen{};
  if (k == 0) return RunStatus::completed;
  const std::uint64_t step = kernel_block_rows(k);
  const std::uint64_t blocks = tasks::block_count(n, step);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, blocks);
  // Each task's rows are transposed in pieces of about 4 K values, so that
  // the gathered distances and their stabilities stay in the first-level
  // cache between the transposes and the kernel.
  const std::uint64_t piece = kernel_piece_rows(k);
  std::vector<std::vector<double>> scratch(workers);
  std::vector<NanSeen> seen_by(workers);
  const RunStatus status = tasks::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, tasks::Stop&) {
        const std::uint64_t task_first = t * step;
        const std::uint64_t task_end = std::min(task_first + step, n);
        std::vector<double>& rows = scratch[worker];
        rows.resize((gather ? 2 : 1) * piece * k);
        double* out = rows.data();
        for (std::uint64_t first = task_first; first < task_end;
             first += piece) {
          const std::uint64_t m = std::min(piece, task_end - first);
          const double* in = distances.data + first * k;
          if (gather) {
            double* gathered = rows.data() + piece * k;
            transpose::columns_to_rows(gathered, distances.data, n, first, m,
                                       k);
            in = gathered;
          }
          RawOut o = out;
          RawIn d = in;
          _calc_stability_matrix<RawOut, RawIn>(o, d, m, k, beta);
          if (seen != nullptr) {
            NanSeen& s = seen_by[worker];
            s.distances = s.distances || any_nan(in, m * k);
            s.stability = s.stability || any_nan(out, m * k);
          }
          transpose::rows_to_columns(stability, out, n, first, m, k);
        }
      });
  if (seen != nullptr)
    for (const NanSeen& s : seen_by) {
      seen->distances = seen->distances || s.distances;
      seen->stability = seen->stability || s.stability;
    }
  return status;
}

}  // namespace detail

namespace run {

RunStatus stability_matrix(double* stability, const double* distances,
                           std::uint64_t n_points, std::uint64_t n_clusters,
                           double beta, const RunOptions& requested) {
  if (n_clusters == 0) return RunStatus::completed;
  const RunOptions options = tasks::paid_threads(
      requested, detail::kernel_work(n_points, n_clusters));
  const std::uint64_t step = detail::kernel_block_rows(n_clusters);
  const std::uint64_t blocks = tasks::block_count(n_points, step);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, blocks);
  return tasks::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, tasks::Stop& s) {
        const std::uint64_t first = t * step;
        detail::kernel_rows(stability, distances, first,
                              std::min(step, n_points - first), n_clusters,
                              beta, worker, s);
      });
}

RunStatus stability_matrix_columns(double* stability, const double* distances,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters, double beta,
                                   const RunOptions& options) {
  return detail::kernel_to_columns(
      stability,
      ConstMatrixView(distances, n_points, n_clusters, Layout::columns), beta,
      options);
}

RunStatus stability_matrix_columns(double* stability, const double* distances,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters, double beta,
                                   const RunOptions& options,
                                   bool* distances_nan, bool* stability_nan) {
  detail::NanSeen seen;
  const RunStatus status = detail::kernel_to_columns(
      stability,
      ConstMatrixView(distances, n_points, n_clusters, Layout::columns), beta,
      options, &seen);
  *distances_nan = seen.distances;
  *stability_nan = seen.stability;
  return status;
}

}  // namespace run
}  // namespace perturbix
