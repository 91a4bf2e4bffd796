// The kernel over blocks of rows on several threads.
#include <algorithm>
#include <vector>

#include "parallel/kernel_rows.h"
#include "parallel/run_tasks.h"

namespace perturbix {
namespace parallel {

// Works on rows first to first + count - 1 of row-major arrays, asking for a stop before each
// block. On false, the blocks already done stay written and the rest are untouched.
bool kernel_rows(double* stability, const double* distances,
                 std::uint64_t first, std::uint64_t count,
                 std::uint64_t n_clusters, double beta, unsigned worker,
                 Stop& stop) {
  const std::uint64_t step = kernel_block_rows(n_clusters);
  const std::uint64_t end = first + count;
  for (std::uint64_t r = first; r < end; r += step) {
    if (stop.requested(worker)) return false;
    const std::uint64_t m = std::min(step, end - r);
    // r counts from the start of the whole arrays, so callers pass the array bases and not
    // pointers to row `first`.
    RawOut out = stability + r * n_clusters;
    RawIn in = distances + r * n_clusters;
    _calc_stability_matrix<RawOut, RawIn>(out, in, m, n_clusters, beta);
  }
  return true;
}

// The output is column-major, while the kernel works on rows. Each block is therefore computed in
// a row-major scratch array and then spread over the columns; column-major input is first gathered
// into rows the same way.
RunStatus kernel_to_columns(double* stability, const double* distances,
                            bool distances_by_columns, std::uint64_t n,
                            std::uint64_t n_clusters, double beta,
                            const RunOptions& options) {
  const std::uint64_t k = n_clusters;
  if (k == 0) return RunStatus::completed;
  const std::uint64_t step = kernel_block_rows(k);
  const std::uint64_t blocks = block_count(n, step);
  Stop stop(options);
  const unsigned workers = worker_count(options, blocks);
  // One buffer per worker, so blocks running at once never share scratch space.
  std::vector<std::vector<double>> scratch(workers);
  return run_tasks(
      stop, workers, blocks, [&](std::uint64_t t, unsigned worker, Stop&) {
        const std::uint64_t first = t * step;
        const std::uint64_t m = std::min(step, n - first);
        std::vector<double>& rows = scratch[worker];
        // Sized by the full step even for a short last block, so a worker's buffer keeps one size
        // after its first block. The first step * k doubles take the kernel's output, the second
        // half, if present, the gathered input.
        rows.resize((distances_by_columns ? 2 : 1) * step * k);
        double* out = rows.data();
        // Row-major input is read in place; for column-major input this pointer is replaced below.
        const double* in = distances + first * k;
        if (distances_by_columns) {
          double* gathered = rows.data() + step * k;
          for (std::uint64_t c = 0; c < k; ++c) {
            // With n = 5, k = 2 and first = 0, row 3 of column 1 is read from distances[8] and
            // lands in gathered[7].
            const double* column = distances + c * n + first;
            for (std::uint64_t i = 0; i < m; ++i) gathered[i * k + c] = column[i];
          }
          in = gathered;
        }
        RawOut o = out;
        RawIn d = in;
        _calc_stability_matrix<RawOut, RawIn>(o, d, m, k, beta);
        // Blocks cover separate rows, so workers write to the same columns but never to the same
        // entry.
        for (std::uint64_t c = 0; c < k; ++c) {
          double* column = stability + c * n + first;
          for (std::uint64_t i = 0; i < m; ++i) column[i] = out[i * k + c];
        }
      });
}

}  // namespace parallel

namespace run {

// Row-major in and out, so the kernel writes straight to the output without scratch. Tasks are cut
// to the kernel's own block size, which makes kernel_rows do one block, and one stop check, per
// task.
RunStatus stability_matrix(double* stability, const double* distances,
                           std::uint64_t n_points, std::uint64_t n_clusters,
                           double beta, const RunOptions& options) {
  if (n_clusters == 0) return RunStatus::completed;
  const std::uint64_t step = parallel::kernel_block_rows(n_clusters);
  const std::uint64_t blocks = parallel::block_count(n_points, step);
  parallel::Stop stop(options);
  const unsigned workers = parallel::worker_count(options, blocks);
  return parallel::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, parallel::Stop& s) {
        const std::uint64_t first = t * step;
        // The returned bool is not needed here, as the status comes from run_tasks.
        parallel::kernel_rows(stability, distances, first,
                              std::min(step, n_points - first), n_clusters,
                              beta, worker, s);
      });
}

// Both arrays are column-major, with entry (i, c) at c * n_points + i.
RunStatus stability_matrix_columns(double* stability, const double* distances,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters, double beta,
                                   const RunOptions& options) {
  return parallel::kernel_to_columns(stability, distances, true, n_points,
                                     n_clusters, beta, options);
}

}  // namespace run
}  // namespace perturbix
