// The kernel over blocks of rows on several threads.
#include <algorithm>
#include <vector>

#include "simd/transpose.h"
#include "stability/kernel_blocks.h"
#include "tasks/run_tasks.h"

namespace perturbix {
namespace detail {

namespace {

// Whether any of the `count` values is NaN: one comparison each, no branch.
bool any_nan(const double* x, std::uint64_t count) {
  bool any = false;
  for (std::uint64_t i = 0; i < count; ++i) any |= x[i] != x[i];
  return any;
}

// Rows first..first+m-1 of the kernel, from `in` into `out` (m rows of K
// each, row after row), looked over for NaN when `seen` is given.
void kernel_piece(double* out, const double* in, std::uint64_t m,
                  std::uint64_t k, double beta, NanSeen* seen) {
  RawOut o = out;
  RawIn d = in;
  _calc_stability_matrix<RawOut, RawIn>(o, d, m, k, beta);
  if (seen != nullptr) {
    seen->distances = seen->distances || any_nan(in, m * k);
    seen->stability = seen->stability || any_nan(out, m * k);
  }
}

}  // namespace

RunStatus kernel_matrix(MatrixView stability, ConstMatrixView distances,
                        double beta, const RunOptions& requested,
                        NanSeen* seen) {
  const std::uint64_t n = distances.n_points, k = distances.n_clusters;
  const bool gather = distances.layout == Layout::columns;
  const bool scatter = stability.layout == Layout::columns;
  const RunOptions options =
      tasks::paid_threads(requested, kernel_work(n, k));
  if (seen != nullptr) *seen = NanSeen{};
  if (k == 0) return RunStatus::completed;
  const std::uint64_t step = kernel_block_rows(k);
  const std::uint64_t blocks = tasks::block_count(n, step);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, blocks);
  // A task's rows are transposed in pieces of about 4 K values, so that
  // the gathered distances and their stabilities stay in the first-level
  // cache between the transposes and the kernel; with nothing to
  // transpose, the task's rows are one piece.
  const std::uint64_t piece = gather || scatter ? kernel_piece_rows(k) : step;
  std::vector<std::vector<double>> scratch(workers);
  std::vector<NanSeen> seen_by(workers);
  const RunStatus status = tasks::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, tasks::Stop&) {
        const std::uint64_t task_first = t * step;
        const std::uint64_t task_end = std::min(task_first + step, n);
        std::vector<double>& rows = scratch[worker];
        rows.resize((std::uint64_t{gather} + std::uint64_t{scatter}) * piece *
                    k);
        double* gathered = rows.data();
        double* kernel_out = rows.data() + (gather ? piece * k : 0);
        for (std::uint64_t first = task_first; first < task_end;
             first += piece) {
          const std::uint64_t m = std::min(piece, task_end - first);
          const double* in = distances.data + first * k;
          if (gather) {
            transpose::columns_to_rows(gathered, distances.data, n, first, m,
                                       k);
            in = gathered;
          }
          double* out = scatter ? kernel_out : stability.data + first * k;
          kernel_piece(out, in, m, k, beta,
                       seen != nullptr ? &seen_by[worker] : nullptr);
          if (scatter)
            transpose::rows_to_columns(stability.data, out, n, first, m, k);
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
namespace {

// Both layouts of a call the same, as the routines of perturbix.h take it.
RunStatus kernel_of(double* stability, const double* distances,
                    std::uint64_t n, std::uint64_t k, Layout layout,
                    double beta, const RunOptions& options,
                    detail::NanSeen* seen) {
  return detail::kernel_matrix(MatrixView(stability, n, k, layout),
                               ConstMatrixView(distances, n, k, layout), beta,
                               options, seen);
}

}  // namespace

RunStatus stability_matrix(double* stability, const double* distances,
                           std::uint64_t n_points, std::uint64_t n_clusters,
                           double beta, const RunOptions& options) {
  return kernel_of(stability, distances, n_points, n_clusters, Layout::rows,
                   beta, options, nullptr);
}

RunStatus stability_matrix_columns(double* stability, const double* distances,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters, double beta,
                                   const RunOptions& options) {
  return kernel_of(stability, distances, n_points, n_clusters,
                   Layout::columns, beta, options, nullptr);
}

RunStatus stability_matrix_columns(double* stability, const double* distances,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters, double beta,
                                   const RunOptions& options,
                                   bool* distances_nan, bool* stability_nan) {
  detail::NanSeen seen;
  const RunStatus status =
      kernel_of(stability, distances, n_points, n_clusters, Layout::columns,
                beta, options, &seen);
  *distances_nan = seen.distances;
  *stability_nan = seen.stability;
  return status;
}

}  // namespace run
}  // namespace perturbix
